// A small company for the Treasury Position documents: seven accounts on six report lines and
// one account on none, balances on Thursday 5 March 2026 against Wednesday 4 March.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "position/position.h"

namespace lumeo::export_::posfix {

inline position::Layout layout() {
  position::Layout l;
  l.Database = "paldbDEMO";
  l.Title = "Demo Treasury";
  l.Lines = {{"Bank accounts", "CASH"}, {"Petty cash", "CASH"}, {"Debtors", "RECV"}, {"Creditors", "LIAB"},
             {"Loans", "SEMI"},         {"Capital", "NONWC"},   {"Reserves", "NONWC"}};
  l.Map = {{"1000", "Bank accounts"}, {"1010", "Petty cash"}, {"1100", "Debtors"}, {"2000", "Creditors"},
           {"2100", "Loans"},         {"3000", "Capital"},    {"3100", "Reserves"}};
  return l;
}

struct Acct {
  const char* code;
  const char* name;
  double today, previous;
};

// Cash 1,500.00 today against 2,000.00; every day adds up to nil.
inline const std::vector<Acct> kAccounts = {
    {"1000", "Bank USD", 1200, 2000},          {"1010", "Petty cash box", 300, 0},
    {"1100", "Trade debtors", 5000, 4000},     {"2000", "Trade creditors", -3000, -2500},
    {"2100", "Shareholder loan", -1000, -1000}, {"3000", "Share capital", -2000, -2000},
    {"3100", "Retained earnings", -500, -500},  {"9999", "Suspense", 0, 0},
};

inline std::vector<position::Balance> balances(bool today, double shift = 0) {
  std::vector<position::Balance> out;
  for (const Acct& a : kAccounts) {
    position::Balance b;
    b.Database = "paldbDEMO";
    b.Company = "Demo Ltd";
    b.HomeCur = "USD";
    b.TypeID = a.code[0] == '1' ? 1 : a.code[0] == '2' ? 2 : 3;
    b.ClassID = 1;
    b.Account = a.code;
    b.Name = a.name;
    b.Amount = today ? a.today : a.previous;
    if (std::string(a.code) == "1000") {
      b.Amount += shift;
      b.FCur = "ZAR";
      b.FOrig = today ? 18000 : 9000;
      b.FHome = today ? 1000 : 500;
      b.FKnown = true;
    }
    out.push_back(b);
  }
  // The shift lands on the bank; the reserves take it back so the day still adds up.
  if (shift != 0) out[6].Amount -= shift;
  return out;
}

inline position::Report daily() {
  base::Civil day{2026, 3, 5}, before{2026, 3, 4};
  return position::Build(layout(), balances(true), balances(false), day, before);
}

// n working days from Monday 2 March 2026 (Sundays left out); the bank gains 10.00 a day.
inline position::MultiReport period(int n) {
  const base::Civil first{2026, 3, 2};
  std::vector<base::Civil> days = position::Days(first, base::AddDays(first, n + n / 6 + 1), false);
  days.resize(size_t(n));
  std::vector<std::vector<position::Balance>> bals;
  for (int i = 0; i < n; i++) bals.push_back(balances(true, 10.0 * i));
  return position::BuildMulti(layout(), days, bals);
}

}  // namespace lumeo::export_::posfix
