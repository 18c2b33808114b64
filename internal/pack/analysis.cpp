// The analysis sheets of the pack: the 12-month trend, the Ratios as live formulas over the Data
// sheet, and the Dashboard's tiles and charts. Every figure but the trend values is a formula, so
// a number corrected on the Data sheet carries through.
#include <algorithm>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "pack/book.h"

namespace lumeo::pack {
namespace {

// Trend values are written as plain doubles, and adding three of them for OPEX can leave a binary
// tail; rounding to two places keeps the stored cell equal to the amount shown.
double cents(double v) { return base::RoundHalfAway(v, 2); }

// The statement procedure's words for a balance sheet before the books' last year.
bool unavailable(std::string_view warning) { return warning.find("balance sheet dates before") != std::string_view::npos; }

// Where a trend line's monthly figure comes from: the month's income statement, its balance sheet,
// or a formula over other rows of the same sheet.
enum class From { IS, BS, Formula };

struct TrendLine {
  const char* label;
  // Key of the line in b.trendRow, by which the margins and the Dashboard charts find its row. For
  // IS and BS lines other than OPEX it is also the code asked of the statement.
  const char* code;
  From from;
};

// Rows follow the order here, so the thirteen lines fill rows 4 to 16. The notes in writeTrend
// start at a fixed row 18: one more line closes the gap, and a second would run into them.
constexpr TrendLine kTrend[] = {
    {"Revenue", "REV", From::IS},
    {"Cost of sales", "COS", From::IS},
    {"Gross profit", "GP", From::IS},
    {"Other income", "OI", From::IS},
    {"Operating expenses", "OPEX", From::IS},
    {"Operating profit", "OP", From::IS},
    {"Finance costs", "FIN", From::IS},
    {"Profit for the period", "PFY", From::IS},
    {"Cash and cash equivalents (month end)", "CASH", From::BS},
    {"Trade and other receivables", "TOR", From::BS},
    {"Trade and other payables", "TOP", From::BS},
    {"Gross margin %", "GPM", From::Formula},
    {"Net margin %", "NPM", From::Formula},
};
constexpr int kTrendFirstRow = 4;

enum class Cell { Percent, Ratio, Whole, Num };

// One row of the Ratios sheet. A name in braces in the formula is a Data sheet code, which expand
// turns into a cell of the current or the prior column; the PRI: prefix means the prior cell
// whichever column is being written.
struct Ratio {
  // Set only on the first ratio of a group, where it adds a heading row above; empty on the
  // others.
  const char* section;
  // Also the key in b.ratioRow. expand, blankInPrior and the Dashboard tiles look ratios up by
  // this exact text, so a rename has to be made there too.
  const char* name;
  const char* formula;
  Cell format;
  const char* how;
  const char* tells;
};

// Costs and cash paid out carry a minus sign, hence the negations: inventories of 50 against cost
// of sales of -600 over 365 days give 50/600*365, about 30 days. Free cash flow adds CF_PPE for
// the same reason: 900 + (-250) = 650. IFERROR turns a zero divisor into a blank. Payable days
// fall back on overheads when cost of sales is zero.
constexpr Ratio kRatios[] = {
    {"Profitability", "Gross margin", "IFERROR({IS_GP}/{IS_REV},\"\")", Cell::Percent, "Gross profit / revenue",
     "Share of each sale left after direct costs."},
    {"", "Operating margin", "IFERROR({IS_OP}/{IS_REV},\"\")", Cell::Percent, "Operating profit / revenue",
     "Profit from trading before finance costs and tax."},
    {"", "Net margin", "IFERROR({IS_PFY}/{IS_REV},\"\")", Cell::Percent, "Profit for the period / revenue",
     "Bottom-line profit per unit of sales."},
    {"", "Operating expenses to revenue", "IFERROR(-({IS_DIST}+{IS_ADM}+{IS_OEX})/{IS_REV},\"\")", Cell::Percent,
     "(Distribution + admin + other expenses) / revenue",
     "Overhead load on sales; rising means costs grow faster than sales."},
    {"", "Return on assets (annualised)", "IFERROR({IS_PFY}*365/{DAYS}/{BS_TA},\"\")", Cell::Percent,
     "Profit x 365 / days / total assets", "Profit earned on everything the business owns."},
    {"", "Return on equity (annualised)", "IFERROR({IS_PFY}*365/{DAYS}/{BS_TE},\"\")", Cell::Percent,
     "Profit x 365 / days / total equity", "Return to the owners on their investment."},
    {"", "Revenue growth", "IFERROR({IS_REV}/{PRI:IS_REV}-1,\"\")", Cell::Percent,
     "Revenue / prior-period revenue - 1", "How fast sales are growing (or shrinking) against the prior period."},
    {"Liquidity", "Current ratio", "IFERROR({BS_TCA}/{BS_TCL},\"\")", Cell::Ratio,
     "Current assets / current liabilities", "Above 1.0 means short-term assets cover short-term debts."},
    {"", "Quick (acid-test) ratio", "IFERROR(({BS_TCA}-{BS_INV})/{BS_TCL},\"\")", Cell::Ratio,
     "(Current assets - inventories) / current liabilities", "Cover without relying on selling stock."},
    {"", "Cash ratio", "IFERROR({BS_CASH}/{BS_TCL},\"\")", Cell::Ratio, "Cash / current liabilities",
     "Immediate ability to pay current liabilities."},
    {"", "Working capital", "{BS_NCAS}", Cell::Num, "Current assets - current liabilities",
     "Funds available for day-to-day operations."},
    {"Efficiency", "Receivable days", "IFERROR({BS_TOR}/{IS_REV}*{DAYS},\"\")", Cell::Whole,
     "Trade receivables / revenue x days", "Average days customers take to pay."},
    {"", "Payable days", "IFERROR({BS_TOP}/-IF({IS_COS}<>0,{IS_COS},{IS_ADM}+{IS_DIST}+{IS_OEX})*{DAYS},\"\")",
     Cell::Whole, "Trade payables / cost of sales x days", "Average days taken to pay suppliers."},
    {"", "Inventory days", "IFERROR({BS_INV}/-{IS_COS}*{DAYS},\"\")", Cell::Whole,
     "Inventories / cost of sales x days", "Days of stock held."},
    {"", "Inventory turnover (times, annualised)", "IFERROR(-{IS_COS}*365/{DAYS}/{BS_INV},\"\")", Cell::Ratio,
     "Cost of sales x 365 / days / inventories", "How many times a year stock is sold and replaced."},
    {"", "Asset turnover (annualised)", "IFERROR({IS_REV}*365/{DAYS}/{BS_TA},\"\")", Cell::Ratio,
     "Revenue x 365 / days / total assets", "Sales generated for each dollar of assets."},
    {"", "Cash conversion cycle (days)", "IFERROR(B{ROW_RD}+B{ROW_ID}-B{ROW_PD},\"\")", Cell::Whole,
     "Receivable days + inventory days - payable days", "Days cash is tied up in trading; lower is better."},
    {"Solvency", "Debt to equity", "IFERROR(({BS_BORC}+{BS_BORNC})/{BS_TE},\"\")", Cell::Ratio,
     "Borrowings / total equity", "How much the business relies on lenders."},
    {"", "Gearing", "IFERROR(({BS_BORC}+{BS_BORNC})/({BS_BORC}+{BS_BORNC}+{BS_TE}),\"\")", Cell::Percent,
     "Borrowings / (borrowings + equity)", "Share of long-term funding from debt."},
    {"", "Debt ratio", "IFERROR({BS_TL}/{BS_TA},\"\")", Cell::Percent, "Total liabilities / total assets",
     "Share of everything the business owns that is funded by what it owes."},
    {"", "Equity ratio", "IFERROR({BS_TE}/{BS_TA},\"\")", Cell::Percent, "Total equity / total assets",
     "Share of assets funded by the owners."},
    {"", "Interest cover (times)", "IFERROR({IS_OP}/-{IS_FIN},\"\")", Cell::Ratio,
     "Operating profit / finance costs", "How easily profits pay interest; below 2 is a warning."},
    {"Cash flow", "Operating cash flow ratio", "IFERROR({CF_TOPS}/{BS_TCL},\"\")", Cell::Ratio,
     "Net cash from operations / current liabilities", "Whether trading cash covers short-term debts."},
    {"", "Cash conversion of profit", "IFERROR({CF_TOPS}/{IS_PFY},\"\")", Cell::Ratio,
     "Net cash from operations / profit", "Below 1 means profit is not turning into cash."},
    {"", "Free cash flow", "{CF_TOPS}+{CF_PPE}", Cell::Num, "Operating cash flow + capital expenditure",
     "Cash left after investing in assets."},
};

// The prior column compares with the period before the prior one, which the pack does not read.
bool blankInPrior(std::string_view name) {
  // Revenue growth would be worse than unknown in the prior column: both of its placeholders would
  // resolve to the prior cell, and the sheet would show a growth of 0%.
  return name == "Revenue growth" || name == "Free cash flow" || name.starts_with("Operating cash flow") ||
         name.starts_with("Cash conversion of");
}

// Fills in a formula's placeholders for column B (current) or C (prior). A code that has no row in
// b.rows is left in the text as it stands, so each code used in kRatios needs a Data row.
std::string expand(const Book& b, std::string formula, char column) {
  auto at = [&](const char* name) {
    auto it = b.ratioRow.find(name);
    return std::string(1, column) + std::to_string(it == b.ratioRow.end() ? 0 : it->second);
  };
  // The letter B belongs to the placeholder, so the whole reference moves with the column: the
  // cash conversion cycle becomes B19+B21-B20 in the current column and C19+C21-C20 in the prior.
  // If one of the three is blank text, the sum is an error and IFERROR blanks the cycle as well.
  formula = base::ReplaceAll(formula, "B{ROW_RD}", at("Receivable days"));
  formula = base::ReplaceAll(formula, "B{ROW_ID}", at("Inventory days"));
  formula = base::ReplaceAll(formula, "B{ROW_PD}", at("Payable days"));
  for (const DataRow& d : b.rows) formula = base::ReplaceAll(formula, "{PRI:" + d.code + "}", b.priCell(d.code));
  for (const DataRow& d : b.rows) {
    // The closing brace is part of the search, so a code that is the beginning of a longer one
    // cannot replace part of it.
    formula = base::ReplaceAll(formula, "{" + d.code + "}", column == 'B' ? b.curCell(d.code) : b.priCell(d.code));
  }
  return formula;
}

}  // namespace

// Writes the trend sheet and fills b.trendRow, which writeDashboard reads for its charts; this has
// to run first.
void writeTrend(Book& b) {
  xlsx::Sheet& ws = b.sheet(kTrendSheet);
  ws.WriteString(1, 1, "12-month trend (" + b.currency + ")", b.st.Title);
  ws.WriteString(3, 1, "", b.st.Head);
  const int months = int(b.f.months.size());
  for (int m = 0; m < months; m++) ws.WriteString(3, 2 + m, b.f.months[size_t(m)].label, b.st.HeadNum);
  // The column after the last month: 2 + 12 = 14, which is N. The months then stand in B to M, the
  // range the Dashboard charts name outright.
  const int total = 2 + months;  // N with twelve months
  ws.WriteString(3, total, "12 months", b.st.HeadNum);
  ws.SetColumn(1, 1, 38);
  ws.SetColumn(2, total, 13);

  int row = kTrendFirstRow;
  // Rows are settled before any cell is written, so a margin can refer to another line wherever it
  // stands in the table.
  for (const TrendLine& t : kTrend) b.trendRow[t.code] = row++;
  auto cellOf = [&](const char* code, int col) { return xlsx::CellName(col, b.trendRow[code]); };
  // A margin line's cell: gross profit (GPM) or profit (NPM) over revenue of the same column.
  auto margin = [&](const std::string& code, int col) {
    // Every code but GPM is taken as the net margin, so a further formula line needs a case of its
    // own. GPM in the first month gives IFERROR(B6/B4,""), blank in a month without revenue.
    return fmt::format("IFERROR({}/{},\"\")", cellOf(code == "GPM" ? "GP" : "PFY", col), cellOf("REV", col));
  };
  const std::string last = xlsx::ColumnName(total - 1);
  for (const TrendLine& t : kTrend) {
    const std::string code = t.code;
    const int r = b.trendRow[code];
    const bool bold = code == "GP" || code == "OP" || code == "PFY";
    const xlsx::Format f = bold ? b.st.Total : (t.from == From::Formula ? b.own.percent : b.st.Num);
    ws.WriteString(r, 1, t.label, bold ? b.st.Bold : 0);
    for (int m = 0; m < months; m++) {
      const Month& mo = b.f.months[size_t(m)];
      const int col = 2 + m;
      if (t.from == From::Formula) {
        ws.WriteFormula(r, col, margin(code, col), f);
      } else if (code == "OPEX") {
        // Operating expenses are put together from three statement lines; the sum is rounded once,
        // at the end, not line by line.
        double v = mo.is.LineValue("DIST").ToDouble() + mo.is.LineValue("ADM").ToDouble() +
                   mo.is.LineValue("OEX").ToDouble();
        ws.WriteNumber(r, col, cents(v), f);
      } else {
        const stmt::Statement& s = t.from == From::IS ? mo.is : mo.bs;
        ws.WriteNumber(r, col, cents(s.LineValue(code).ToDouble()), f);
      }
    }
    if (code == "CASH" || code == "TOR" || code == "TOP") {
      // These are balances at a month end, and adding them up would mean nothing. The total column
      // repeats the last month instead: N12 shows M12.
      ws.WriteFormula(r, total, last + std::to_string(r), f);
    } else if (t.from == From::Formula) {
      // The year's margin is worked out from the summed columns, not as an average of the monthly
      // margins. With revenue of 100 and 300 and gross profit of 50 and 60 it is 110/400 = 27.5%,
      // where the average would be 35%.
      ws.WriteFormula(r, total, margin(code, total), f);
    } else {
      // For revenue in row 4 this gives SUM(B4:M4).
      ws.WriteFormula(r, total, fmt::format("SUM(B{0}:{1}{0})", r, last), f);
    }
  }

  // Months before the books' last year have no balance sheet; any other warning is its own note.
  std::vector<std::string> missing, notes;
  for (const Month& m : b.f.months) {
    if (m.bs.Warning.empty()) continue;
    if (unavailable(m.bs.Warning)) missing.push_back(m.label);
    else if (std::find(notes.begin(), notes.end(), m.bs.Warning) == notes.end()) notes.push_back(m.bs.Warning);
  }
  // Leaves row 17 empty below the table. When both kinds of note occur, the second moves down to
  // row 19.
  int noteRow = 18;
  if (!missing.empty()) {
    ws.WriteString(noteRow++, 1,
                   "Balance sheet figures are not available for: " + base::Join(missing, ", ") +
                       " (older than last financial year).",
                   b.st.Note);
  }
  if (!notes.empty()) ws.WriteString(noteRow, 1, "Note: " + base::Join(notes, " "), b.st.Note);
  ws.FreezePanes(4, 2);
}

// Writes the ratios in two passes, rows first and formulas after, and leaves b.ratioRow filled for
// the Dashboard's tiles, so it has to run before writeDashboard.
void writeRatios(Book& b) {
  xlsx::Sheet& ws = b.sheet("Ratios");
  ws.WriteString(1, 1, "Key ratios", b.st.Title);
  ws.WriteString(2, 1,
                 fmt::format("Formulas use the Data sheet; prior = same period last year / last year end. Period "
                             "days: current {}, prior {}.",
                             (long long)b.f.days, (long long)b.f.priorDays),
                 b.st.Note);
  ws.WriteString(4, 1, "Ratio", b.st.Head);
  ws.WriteString(4, 2, "Current", b.st.HeadNum);
  ws.WriteString(4, 3, "Prior", b.st.HeadNum);
  ws.WriteString(4, 4, "How it is worked out", b.st.Head);
  ws.WriteString(4, 5, "What it tells you", b.st.Head);
  ws.SetColumn(1, 1, 30);
  ws.SetColumn(2, 3, 13);
  ws.SetColumn(4, 4, 44);
  ws.SetColumn(5, 5, 58);

  // Every row first: a formula may name the rows of ratios below it.
  int row = 5;
  // The sheet row of each ratio, by its index in kRatios.
  std::vector<int> at;
  for (const Ratio& r : kRatios) {
    // A heading uses up a row: Profitability takes row 5 and Gross margin row 6, and Liquidity
    // takes row 13 and Current ratio row 14.
    if (*r.section) ws.WriteString(row++, 1, r.section, b.st.Sub);
    b.ratioRow[r.name] = row;
    at.push_back(row++);
  }
  for (size_t i = 0; i < std::size(kRatios); i++) {
    const Ratio& r = kRatios[i];
    const xlsx::Format f = r.format == Cell::Percent ? b.own.percent
                           : r.format == Cell::Ratio ? b.own.ratio
                           : r.format == Cell::Whole ? b.own.whole
                                                     : b.st.Num;
    ws.WriteString(at[i], 1, r.name);
    ws.WriteFormula(at[i], 2, expand(b, r.formula, 'B'), f);
    // A formula giving empty text, the same blank that IFERROR leaves in other cells of the
    // column.
    if (blankInPrior(r.name)) ws.WriteFormula(at[i], 3, "\"\"", f);
    else ws.WriteFormula(at[i], 3, expand(b, r.formula, 'C'), f);
    ws.WriteString(at[i], 4, r.how, b.own.wrapped);
    ws.WriteString(at[i], 5, r.tells, b.own.wrapped);
  }
  ws.WriteString(at.back() + 2, 1,
                 "Prior-period cash-flow ratios and revenue growth are blank because they compare with the period "
                 "before. Each ratio is explained in full on the Ratio guide sheet.",
                 b.st.Note);
}

// Takes its figures by reference from the Data, Ratios and trend sheets. The row maps must already
// be filled by writeTrend and writeRatios: a name they lack is looked up as row 0, which is no
// cell.
void writeDashboard(Book& b) {
  xlsx::Sheet& ws = b.sheet("Dashboard");
  ws.WriteString(1, 1, b.f.is.CompanyLabel + " - management dashboard", b.st.Title);
  ws.WriteString(2, 1, b.period + "   \u00b7   amounts in " + b.currency, b.st.Note);
  ws.SetColumn(1, 16, 11);

  auto ratio = [&](char col, const char* name) { return fmt::format("Ratios!{}{}", col, b.ratioRow[name]); };
  struct Tile {
    const char* label;
    // Formula text for the two periods. An empty pri means there is no comparison, and the tile
    // says "This period".
    std::string cur, pri;
    xlsx::Format style;
    // The Excel number format for the prior figure inside its sentence, chosen to match the tile's
    // style. It is placed between double quotes in a formula, so it must not contain one.
    const char* text;
  };
  // A Data sheet line in whole amounts, or a ratio of the Ratios sheet, this period and the prior.
  auto amountTile = [&](const char* label, const char* code) {
    return Tile{label, b.curCell(code), b.priCell(code), b.own.tileAmount, "#,##0;(#,##0)"};
  };
  auto ratioTile = [&](const char* name, xlsx::Format style, const char* text) {
    return Tile{name, ratio('B', name), ratio('C', name), style, text};
  };
  const Tile tiles[] = {
      amountTile("Revenue", "IS_REV"),
      ratioTile("Gross margin", b.own.tilePercent, "0.0%"),
      amountTile("Profit for the period", "IS_PFY"),
      amountTile("Cash", "BS_CASH"),
      ratioTile("Current ratio", b.own.tileRatio, "0.00"),
      ratioTile("Receivable days", b.own.tileRatio, "0.00"),
      ratioTile("Payable days", b.own.tileRatio, "0.00"),
      {"Net cash from operations", b.curCell("CF_TOPS"), "", b.own.tileAmount, ""},
  };
  for (int i = 0; i < 8; i++) {
    const Tile& t = tiles[i];
    // Four tiles to a line, each three columns wide with one column between, and five rows from
    // one line to the next. Tile 5 lands at column 1 + 4*1 = 5, row 4 + 5*1 = 9.
    const int col = 1 + 4 * (i % 4), row = 4 + 5 * (i / 4);
    ws.MergeRange(row, col, row, col + 2, t.label, b.own.tileLabel);
    // The value area is merged with empty text first; the formula then goes into its top-left
    // cell, the one a merged range displays.
    ws.MergeRange(row + 1, col, row + 2, col + 2, "", t.style);
    ws.WriteFormula(row + 1, col, t.cur, t.style);
    if (t.pri.empty()) {
      ws.MergeRange(row + 3, col, row + 3, col + 2, "This period", b.own.tileNote);
    } else {
      ws.MergeRange(row + 3, col, row + 3, col + 2, "", b.own.tileNote);
      // TEXT is needed because a number joined to words loses its cell format: a prior gross
      // margin of 0.423 reads "Prior: 42.3%".
      ws.WriteFormula(row + 3, col, fmt::format("\"Prior: \"&TEXT({},\"{}\")", t.pri, t.text), b.own.tileNote);
    }
  }
  // Rows 5 and 10 are the upper rows of the value areas in the two lines of tiles.
  ws.SetRowHeight(5, 20);
  ws.SetRowHeight(10, 20);

  const std::string sheet(kTrendSheet);
  // The name comes from column A, the months from heading row 3 and the values from the line's own
  // row, so revenue plots B4:M4. The range stops at M to keep the 12-month total in N out of the
  // chart.
  auto series = [&](const char* code, int marker = 0) {
    const int r = b.trendRow[code];
    return xlsx::ChartSeries{fmt::format("'{}'!$A${}", sheet, r), fmt::format("'{}'!$B$3:$M$3", sheet),
                             fmt::format("'{}'!$B${}:$M${}", sheet, r, r), marker};
  };
  // One size for all four charts, fitted to the grid: at Excel's default font, eight columns of
  // width 11 are about 656 pixels, so a chart at column 1 ends before the one at column 9. At the
  // default row height 300 pixels is 15 rows, which clears the second pair at row 31.
  auto chart = [](xlsx::ChartKind kind, std::vector<xlsx::ChartSeries> s, const char* title, xlsx::LegendAt legend) {
    return xlsx::Chart{.kind = kind, .series = std::move(s), .title = title, .legend = legend, .width = 620,
                       .height = 300};
  };
  (void)ws.InsertChart(15, 1, chart(xlsx::ChartKind::Column, {series("REV"), series("GP")},
                                    "Revenue and gross profit by month", xlsx::LegendAt::Bottom));
  (void)ws.InsertChart(15, 9, chart(xlsx::ChartKind::Line, {series("PFY", 5)}, "Profit for the period by month",
                                    xlsx::LegendAt::None));
  (void)ws.InsertChart(31, 1, chart(xlsx::ChartKind::Line, {series("CASH", 5), series("TOR"), series("TOP")},
                                    "Cash, receivables and payables at month end", xlsx::LegendAt::Bottom));
  (void)ws.InsertChart(31, 9, chart(xlsx::ChartKind::Line, {series("GPM"), series("NPM")}, "Margins by month",
                                    xlsx::LegendAt::Bottom));
}

}  // namespace lumeo::pack
