// The books of one sample company as the generator builds them in memory: what the Klipboard
// tables will hold, in typed records, so that the invariants can be checked before anything is
// written.
//
// Money is held in whole cents and exchange rates in hundred-millionths, so that every sum is
// exact and the same on every machine. Ledger amounts are debit-positive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar.h"

namespace lumeo::sampledata {

using Cents = int64_t;
// Rates are home currency per unit of the line's currency, with 8 decimals.
inline constexpr int64_t kRateOne = 100000000;

// a × b / c rounded half away from zero.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c);
// A foreign amount in home currency at a rate, and back.
inline Cents ToHome(Cents foreign, int64_t rate) { return MulDivRound(foreign, rate, kRateOne); }
inline Cents ToForeign(Cents home, int64_t rate) { return MulDivRound(home, kRateOne, rate); }

// Klipboard account types.
enum AccType { kAsset = 1, kLiability = 2, kEquity = 3, kIncome = 4, kExpense = 5 };

struct Currency {
  std::string code, name;
  bool home = false;
};

struct Department {
  int number = 0;
  std::string name;
};

struct AccountClass {
  int id = 0;
  std::string defaultLabel, customLabel;
};

struct Account {
  int code = 0;
  std::string name;
  int type = kAsset;
  int cls = 0;
  std::string currency;  // the account's own currency
  bool inactive = false;
};

// No department on a line or an opening.
inline constexpr int kNoDept = 0;

struct Line {
  int account = 0;
  int dept = kNoDept;
  std::string currency;
  Cents debit = 0, credit = 0;    // home currency
  Cents debitF = 0, creditF = 0;  // the line's own currency
  int64_t rate = kRateOne;
  std::string comment;
};

struct Journal {
  int64_t id = 0;
  Day date = 0;
  int year = 0;  // index into Books::years
  std::string source, ref, comment, user;
  std::vector<Line> lines;
};

struct FinYear {
  Day start = 0, end = 0;  // end: last day of the year (it may lie after the books end)
  std::string uid;         // uidYearID of the history tables
};

// A balance as stored for an opening: debit-positive home amount and, for accounts kept in another
// currency, the amount in that currency.
struct Amount {
  Cents home = 0, foreign = 0;
  bool operator==(const Amount&) const = default;
};
using Openings = std::map<std::pair<int, int>, Amount>;  // (account, department)

struct User {
  std::string name;
  std::optional<std::string> password;  // as stored: a digest, or nothing
  std::optional<bool> inactive;
  std::string plain;                    // the password typed at sign-in (not stored)
};

struct Party {  // a customer or a supplier
  std::string id, name, email, phone, contact, currency;
  std::string address[4];
  int terms = 30;
  bool inactive = false;
  Day inactiveFrom = 0;  // no new documents from this day when inactive
  std::string rep;
  std::string location;  // the branch that serves it
  bool cash = false;     // the walk-in account
  bool vatRegistered = true;
};

// One row of a customer or supplier transaction table.
enum TransType { kInvoice = 1, kCreditNote = 2, kPayment = 3 };
struct OpenItem {
  std::string party, doc, ref;
  Day date = 0;
  std::optional<Day> due;
  int type = kInvoice;
  Cents amount = 0, amountF = 0;    // signed: credits negative
  Cents balance = 0, balanceF = 0;  // what is still open, signed
  std::string currency;
  int64_t rate = kRateOne;
  bool isVoid = false;
};

struct SalesLine {
  std::string item;
  int64_t qty = 0;        // whole units; negative on credit notes
  Cents lineTotal = 0;    // home currency, excluding VAT
  Cents unitCost = 0;     // home currency; 0 when the item has no cost
  std::string location;
};

struct SalesDoc {
  std::string id, customer, reference, currency, status, cnReason, location, rep;
  Day date = 0;
  Day vatDate = 0;  // the day whose VAT rate applies (the invoice's, for a credit note)
  int docType = 1;
  Cents sub = 0, vat = 0, total = 0;     // home currency
  Cents subF = 0, vatF = 0, totalF = 0;  // document currency
  std::vector<SalesLine> lines;
};

struct PurchDoc {
  std::string id, supplier, supplierId, suppInvNo, currency, cnReason;
  Day date = 0;
  Cents sub = 0, vat = 0, total = 0;
  Cents subF = 0, vatF = 0, totalF = 0;
};

// A sales order or quotation (never posted).
struct OrderDoc {
  std::string id, customer, customerName, currency, rep, email, phone, contact, notes;
  std::vector<std::string> soldTo, shipTo;  // lines of the address blocks
  Day date = 0;
  std::optional<Day> expiry;
  int docType = 1;  // 1 sales order, 2 quotation
  Cents total = 0;
  bool closed = false, isVoid = false;
  int status = 0;  // quotations: 0 open, 1 accepted, 2 lost
};

struct Item {
  std::string code, desc, category, unit;
  bool service = false, inactive = false;
  Cents cost = 0;      // average cost; 0 when Klipboard holds none
  Cents lastCost = 0;
  Cents price = 0;     // selling price excluding VAT, home currency
  int typicalQty = 1;
  int supplier = -1;   // index into suppliers
};

struct StockLevel {
  int64_t onHand = 0, onOrder = 0;
};

struct Books {
  std::string db, name;
  std::string address[4], phone, email, vatNo;
  std::string home;
  int yearStartMonth = 1;
  std::vector<Currency> currencies;
  std::vector<Department> departments;
  std::vector<std::string> locations;
  std::vector<AccountClass> classes;
  std::vector<Account> accounts;
  std::vector<FinYear> years;  // oldest first; back() is the current year
  Day until = 0;               // the last day of the books
  bool histKeepsLastYear = false;  // the history tables also hold last year
  bool ownQuoteTable = false;      // quotations in a table of their own, not among the orders
  // The field's variety, in the extra companies: no sister company (loan, fees), no table of
  // openings by department, foreign expense lines that leave their own amounts out (the home
  // amount divided by the rate gives them), and revaluations above 100,000,000.
  bool intercompany = true;
  bool accountsDept = true;
  bool ownAmountsByDivision = false;
  bool hugeAmounts = false;
  bool charCurrency = false;  // currency codes in char(10) columns, padded with blanks (padded.h)
  bool strictColumns = false;  // only the columns the program reads (strict.h)
  Openings openCurrent, openLast;  // openings of the current and of the last year
  std::vector<Journal> journals;   // in date order
  std::vector<User> users;
  std::vector<Party> customers, suppliers;
  std::vector<OpenItem> receivables, payables;
  std::vector<SalesDoc> sales;
  std::vector<PurchDoc> purchases;
  std::vector<OrderDoc> orders;  // sales orders and (in the shared table) quotations
  std::vector<OrderDoc> quotes;  // the own quotation table
  std::vector<Item> items;
  std::map<std::pair<std::string, std::string>, StockLevel> stock;  // (item, location)

  const Account* FindAccount(int code) const;
  // The accounts of one category.
  std::vector<int> AccountsOfClass(int cls) const;
  int CurrentYear() const { return int(years.size()) - 1; }
};

}  // namespace lumeo::sampledata
