// The Treasury Position documents: the daily position and the position over a period as the
// executive PDF and as a workbook that keeps every figure a number.
//
//   position::Report r = position::Build(layout, today, before, day, prev);
//   r.MakeNotes(threshold);
//   std::string pdf = TRY(export_::PositionPDF(r, logoDataURL));
//   std::string book = TRY(export_::PositionXLSX(r, logoDataURL));
//
// Both documents are drawn from one view of the report (posView, with the accounts under each
// line kept beside it); the writers never change the report they are given.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "export/exkit.h"
#include "position/position.h"
#include "xlsx/workbook.h"

namespace lumeo::export_ {

// One account under a line of a view: code, name and values in the view's columns.
struct rowAccount {
  std::string account, name;
  std::vector<double> vals;
};
// By index of the row in posView::rows; only line and unmapped rows have entries.
using rowAccounts = std::map<size_t, std::vector<rowAccount>>;

// The view of the daily position (today, previous, movement; portrait) and of a period (one
// column per day and the movement from first to last; landscape, at most ten days per table).
std::pair<posView, rowAccounts> dailyView(const position::Report& r);
std::pair<posView, rowAccounts> periodView(const position::MultiReport& r);

// The executive PDF of a view: masthead, tiles, the table (in chunks of days), group notes,
// foreign currency held, commentary and basis.
base::Result<std::string> renderPos(const posView& v, std::string_view logo, const std::string& footer);

base::Result<std::string> PositionPDF(const position::Report& r, std::string_view logo);
base::Result<std::string> MultiPDF(const position::MultiReport& r, std::string_view logo);

// The workbooks: the daily position on "Position" with the accounts that are on no line on
// "Unmapped", and a period on "Daily position".
base::Result<std::string> PositionXLSX(const position::Report& r, std::string_view logo);
base::Result<std::string> MultiXLSX(const position::MultiReport& r, std::string_view logo);

// ---- The pieces the two documents share ----

// A report row found by kind, section and label prefix (empty: any): its current and earlier
// figure (daily: today and previous; period: last and first day).
struct rowFound {
  bool found = false;
  double current = 0, earlier = 0;
};
using rowLookup = std::function<rowFound(std::string_view kind, std::string_view section,
                                         std::string_view prefix)>;

// The tiles: cash and bank, current assets and liquidity position when their rows are there,
// and always the control check.
std::vector<pvKPI> kpisFrom(const rowLookup& find, std::string_view suffix, bool balanced, int accounts);

// The footer label: the title (or the company) followed by "  ·  Confidential".
std::string footLeftFor(std::string_view title, std::string_view company);
// The two header lines of a day column ("Thu", "05 Mar 2026").
std::pair<std::string, std::string> dayCol(std::string_view date);
// "Thu 05 Mar".
std::string shortDay(std::string_view date);
// "Up 12.00 since Mon 02 Mar", "Down 500.00 on Wed 04 Mar", "Unchanged on ...".
std::string moveSub(std::string_view suffix, double m);
int moveTone(double m);
// One line per currency of each foreign-currency holding of a daily report.
std::vector<std::string> fxLines(const position::Report& r);
// The comment's lines, trimmed, without the empty ones.
std::vector<std::string> commentLines(std::string_view comment);

// The cell styles of the position workbook.
struct xs {
  xlsx::Format kicker = 0, title = 0, period = 0, letter = 0, kLab = 0, kVal = 0, kGood = 0, kBad = 0,
               kNeu = 0, head = 0, headNum = 0, sec = 0, line = 0, lineNum = 0, acc = 0, accNum = 0,
               accCode = 0, tot = 0, totNum = 0, pos = 0, posNum = 0, ctl = 0, ctlNil = 0, ctlBad = 0,
               cmH = 0, cmBody = 0, basis = 0, unm = 0, unmNum = 0;
};
xs newXS(xlsx::Workbook& wb);

// Fills an existing sheet with the view: masthead, tiles, the table with the accounts as hidden
// detail rows under their lines, notes, commentary, basis and the printed page.
void posSheet(xlsx::Workbook& wb, std::string_view sheet, const posView& v, std::string_view logo,
              const rowAccounts& accounts);

}  // namespace lumeo::export_
