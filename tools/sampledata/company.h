// The two sample companies: their static make-up (chart of accounts, categories, currencies,
// departments, users) and the generated customers, suppliers and stock items.
#pragma once

#include <string>

#include "books.h"
#include "rng.h"

namespace lumeo::sampledata {

// How much business the books hold.
struct Scale {
  std::string name;
  double invoicesPerDay = 0;  // on a full working day
  double quotesPerDay = 0, ordersPerDay = 0;
  double creditNotesPerDay = 0, advancesPerDay = 0;
  int customers = 0, stockSuppliers = 0, items = 0;
  double costFactor = 0;  // scales wages, rent and opening balances to the volume of sales
};
Scale SmallScale();
Scale LargeScale();

// The account codes that the books post to (the same in both companies).
namespace acct {
inline constexpr int kTill = 10100, kPetty = 10110, kBank = 10200, kBank2 = 10210, kBankClosed = 10220,
                     kBankFx1 = 10300, kBankFx2 = 10400;
inline constexpr int kDebtors = 11000, kAdvances = 11500, kPrepaid = 11600, kStock = 12000,
                     kInvest = 13000, kLand = 14000, kVehicles = 14100, kVehiclesDep = 14150,
                     kComputers = 14200, kComputersDep = 14250, kSoftware = 15000, kIcLoanAsset = 16000,
                     kIcCurrentAsset = 16500;
inline constexpr int kCreditors = 20000, kAccruals = 21000, kOtherCreditors = 21500,
                     kIcCurrentLiab = 21600, kDeposits = 22000, kVatOut = 23000, kVatIn = 23100,
                     kPaye = 24000, kNssa = 24100, kTaxPayable = 25000, kShortLoan = 26000,
                     kLongLoan = 27000, kIcLoanLiab = 27100;
inline constexpr int kCapital = 30000, kRevaluation = 30500, kRetained = 31000;
inline constexpr int kSalesLub = 40000, kSalesHardware = 40100, kSalesExport = 40200, kServices = 40300,
                     kInterestIn = 41000, kFxRealised = 41100, kSundryIncome = 41200, kMgmtFeeIn = 41300;
inline constexpr int kCostOfSales = 50000, kSundryPurchases = 50100, kFreight = 50200,
                     kAdvertising = 60000, kSalaries = 61000, kWelfare = 61100, kRent = 62000,
                     kElectricity = 62100, kRepairs = 63000, kStationery = 64000, kTelephone = 64100,
                     kBankCharges = 64200, kEntertainment = 64300, kAudit = 64400, kCourierOld = 64500,
                     kMgmtFeeOut = 64600, kDepreciation = 65000, kFxRevaluation = 65100,
                     kInterestOut = 66000, kTaxExpense = 67000, kDonations = 68000, kBadDebts = 68100;
}  // namespace acct

// Company 1 keeps its books in USD from January, company 2 in ZIG from July.
Books NewCompany(int which, const Scale& scale, Rng& rng);

// Turns a copy of company 1 or 2 into extra company n (1, 2, ...): paldbEX01, ... with a name of
// its own and no sister company. The first has no openings by department (no tblAccountsDept);
// the second (in ZIG) revalues its land by more than 100,000,000 a year and posts its foreign
// bank charges without their own amounts.
void MakeExtra(Books& b, int n);

// The bank account that receives and pays in a currency.
int BankFor(const Books& b, const std::string& currency);

// The digests the sample users' passwords are stored as.
std::string Sha256Hex(const std::string& text);
std::string Md5HexUpper(const std::string& text);

}  // namespace lumeo::sampledata
