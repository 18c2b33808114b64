// The Treasury Position as a workbook that looks like its PDF and keeps the figures as numbers:
// masthead texts, the KPI block, the report lines with their accounts as collapsed detail rows,
// notes, commentary and basis, set up to print on A4.
#include <cmath>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "export/position_docs.h"
#include "export/styles.h"

namespace lumeo::export_ {
namespace {

constexpr uint32_t kNavy = 0x1F3A5F, kTeal = 0x246E82, kInk = 0x212529, kMuted = 0x6C757D, kBand = 0xEAEFF5,
                   kRule = 0xDEE2E6, kPosFill = 0xE0EEF2, kGood = 0x197D50, kBad = 0xB02A37, kWhite = 0xFFFFFF,
                   kTileFill = 0xF3F6FA, kAmber = 0xB45309;
// The three parts serve positive, negative and zero. As figures are rounded before they are
// written, a control total of 0.003 is stored as 0 and shows as "Nil".
constexpr const char* kNilFormat = "#,##0.00;(#,##0.00);\"Nil\"";
// Rows above are taken by the masthead (1 to 4) and the tiles (6 to 8). Their row numbers are
// fixed, so moving the heading up would overwrite them.
constexpr int kHeadRow = 10;

double round2(double x) { return base::RoundHalfAway(x, 2); }

// Collects a style through chained calls and registers it with add(). Borders have no call of
// their own and are set directly on s before chaining.
struct styleOf {
  xlsx::Style s;
  bool aligned = false;

  // Sets all four font fields each time, so a second call would reset the colour, bold and italic
  // of the first to their defaults.
  styleOf& font(double size, std::optional<uint32_t> color = std::nullopt, bool bold = false, bool italic = false) {
    s.size = size;
    s.color = color;
    s.bold = bold;
    s.italic = italic;
    return *this;
  }
  styleOf& fill(uint32_t c) { return s.fill = c, *this; }
  styleOf& num(const char* f) { return s.numFormat = f, *this; }
  styleOf& align(xlsx::HAlign h, xlsx::VAlign v, bool wrap = false, int indent = 0) {
    aligned = true;
    s.align = h;
    s.valign = v;
    s.wrap = wrap;
    s.indent = indent;
    return *this;
  }
  // Calibri is the workbook's own face; a style without a size takes 10, one without an
  // alignment is centred vertically.
  xlsx::Format add(xlsx::Workbook& wb) {
    if (s.size == 0) s.size = 10;
    if (!aligned) s.valign = xlsx::VAlign::Center;
    return wb.AddFormat(s);
  }
};

styleOf st() { return {}; }

xlsx::Border edge(xlsx::Edge e, uint32_t c) { return {e, c}; }

// The movement of a tile's sub text, without the day it is measured against.
std::string movementOnly(std::string s) {
  // Turns "Up 12.00 since Mon 02 Mar" into "Up 12.00". The control tile's sentences contain
  // neither word between spaces and pass unchanged, so keep that in mind when rewording them.
  for (const char* cut : {" on ", " since "}) {
    size_t at = s.find(cut);
    if (at != std::string::npos && at > 0) s.resize(at);
  }
  return s;
}

// Rows of 150 bytes of text at 15 points each.
double heightFor(const std::string& text) { return double(text.size() / 150 + 1) * 15; }

}  // namespace

// Registers each format with the given workbook; the handles belong to that workbook and must not
// be used with another. Each helper returns a fresh base with its border or fill, which the later
// calls extend without touching the border.
xs newXS(xlsx::Workbook& wb) {
  using H = xlsx::HAlign;
  using V = xlsx::VAlign;
  using E = xlsx::Edge;
  xs x;
  auto tile = [] {
    styleOf s;
    s.fill(kTileFill);
    s.s.left = edge(E::Thick, kNavy);
    return s;
  };
  auto hair = [] {
    styleOf s;
    s.s.bottom = edge(E::Thin, kRule);
    return s;
  };
  auto topRule = [] {
    styleOf s;
    s.s.top = edge(E::Thin, kInk);
    return s;
  };
  auto posBand = [] {
    styleOf s;
    s.fill(kPosFill);
    s.s.top = s.s.bottom = edge(E::Medium, kTeal);
    return s;
  };
  x.kicker = st().font(9, kTeal, true).add(wb);
  x.title = st().font(18, kNavy, true).add(wb);
  x.period = st().font(11, kInk).add(wb);
  {
    styleOf s = st().font(8.5, kMuted);
    s.s.bottom = edge(E::Thick, kNavy);
    x.letter = s.add(wb);
  }
  x.kLab = tile().font(8, kMuted, true).add(wb);
  // Left alignment is set because this cell holds a number in some tiles and a word in the control
  // tile, and a number would otherwise sit to the right.
  x.kVal = tile().font(12.5, kNavy, true).align(H::Left, V::Center).num(kAmountFormat).add(wb);
  x.kGood = tile().font(8.5, kGood).add(wb);
  x.kBad = tile().font(8.5, kBad).add(wb);
  x.kNeu = tile().font(8.5, kMuted).add(wb);
  x.head = st().font(10, kWhite, true).fill(kNavy).align(H::General, V::Center, true).add(wb);
  x.headNum = st().font(10, kWhite, true).fill(kNavy).align(H::Right, V::Center, true).add(wb);
  x.sec = st().font(9.5, kNavy, true).fill(kBand).add(wb);
  x.line = hair().font(10).align(H::General, V::Center, false, 1).add(wb);
  x.lineNum = hair().font(10).num(kAmountFormat).add(wb);
  // Indent 3 against 1 for a report line makes the accounts read as details of the line above.
  x.acc = st().font(9, kMuted).align(H::General, V::Center, false, 3).add(wb);
  x.accNum = st().font(9, kMuted).num(kAmountFormat).add(wb);
  x.accCode = st().font(9, kMuted).add(wb);
  x.tot = topRule().font(10, std::nullopt, true).add(wb);
  x.totNum = topRule().font(10, std::nullopt, true).num(kAmountFormat).add(wb);
  x.pos = posBand().font(10.5, kNavy, true).add(wb);
  x.posNum = posBand().font(10.5, kNavy, true).num(kAmountFormat).add(wb);
  x.ctl = st().font(9, kMuted, false, true).add(wb);
  x.ctlNil = st().font(9, kGood, false, true).num(kNilFormat).add(wb);
  x.ctlBad = st().font(9, kBad, false, true).num(kNilFormat).add(wb);
  x.cmH = st().font(11, kNavy, true).add(wb);
  x.cmBody = st().font(10).align(H::General, V::Top, true).add(wb);
  x.basis = st().font(8.5, kMuted, false, true).align(H::General, V::Top, true).add(wb);
  x.unm = hair().font(10, kAmber).align(H::General, V::Center, false, 1).add(wb);
  x.unmNum = hair().font(10, kAmber).num(kAmountFormat).add(wb);
  return x;
}

// Writes from top to bottom with one running row number, so the order of the blocks in the code is
// their order on the sheet. The sheet must already exist under this name; otherwise nothing is
// written and no error is reported.
void posSheet(xlsx::Workbook& wb, std::string_view sheet, const posView& v, std::string_view logo,
              const rowAccounts& accounts) {
  xlsx::Sheet* ws = wb.Get(sheet);
  if (!ws) return;
  const xs x = newXS(wb);
  const int k = int(v.cols.size());
  // Three daily columns give d = 5, so the sheet spans A to E; d is also the last column of each
  // merged text.
  const int d = k + 2;  // A account codes, B labels, C onwards the columns

  ws->HideGridlines();
  ws->SetZoom(100);
  ws->SetColumn(1, 1, 13);
  ws->SetColumn(2, 2, 50);
  // Without columns d would be 2 and the range 3 to 2 would run backwards.
  if (k > 0) ws->SetColumn(3, d, 17);
  if (!logo.empty()) AddLogo(wb, sheet, xlsx::CellName(d - 1, 1), logo);

  ws->WriteString(1, 1, upperText(v.kicker), x.kicker);
  ws->WriteString(2, 1, nz(v.title, v.company), x.title);
  ws->SetRowHeight(2, 26);
  ws->WriteString(3, 1, v.period, x.period);
  // Formatting each cell first carries the rule under the letterhead across the full width, even
  // when there is no letterhead text.
  for (int c = 1; c <= d; c++) ws->WriteBlank(4, c, x.letter);
  if (!v.letter.empty()) ws->WriteString(4, 1, base::Join(v.letter, "   \u00b7   "), x.letter);

  for (size_t i = 0; i < v.kpis.size(); i++) {
    const pvKPI& t = v.kpis[i];
    // Tiles start at column B, one to a column, so the four tiles of a daily report fill B to E.
    const int c = 2 + int(i);
    ws->WriteString(6, c, upperText(t.label), x.kLab);
    // The control tile has no figure of its own, only 0 in num, so its word is written instead.
    if (t.value == "Balanced" || t.value == "Check") ws->WriteString(7, c, t.value, x.kVal);
    else ws->WriteNumber(7, c, t.num, x.kVal);
    ws->WriteString(8, c, movementOnly(t.sub), t.tone == 1 ? x.kGood : t.tone == -1 ? x.kBad : x.kNeu);
  }
  ws->SetRowHeight(7, 22);

  ws->WriteString(kHeadRow, 1, "Account", x.head);
  ws->WriteString(kHeadRow, 2, "Amounts in " + v.currency, x.head);
  for (int i = 0; i < k; i++) {
    const auto& [first, second] = v.cols[size_t(i)];
    // Trim removes the line break left over when one half is empty: "Movement" with no second line
    // stays a single line.
    ws->WriteString(kHeadRow, 3 + i, base::Trim(first + "\n" + second), x.headNum);
  }
  ws->SetRowHeight(kHeadRow, 30);
  ws->FreezePanes(kHeadRow + 1, 3);

  auto values = [&](int row, const std::vector<double>& vals, xlsx::Format f) {
    // Values beyond the view's columns are ignored, and a shorter row leaves its last cells
    // unwritten. Rounding here means the cell stores the cents it shows.
    for (size_t i = 0; i < vals.size() && int(i) < k; i++) ws->WriteNumber(row, 3 + int(i), round2(vals[i]), f);
  };

  // Each branch leaves row on the last row it used, and the shared step at the end of the loop
  // moves on. A branch that writes more rows or wants a gap must advance row itself.
  int row = kHeadRow + 1;
  for (size_t i = 0; i < v.rows.size(); i++) {
    const pvRow& r = v.rows[i];
    if (r.kind == "H") {
      // Leaves an empty row above each section, so a section that opens the table lands on row 12.
      row++;
      for (int c = 1; c <= d; c++) ws->WriteBlank(row, c, x.sec);
      ws->WriteString(row, 1, upperText(r.label), x.sec);
    } else if (r.kind == "L" || r.kind == "U") {
      const bool u = r.kind == "U";
      ws->WriteBlank(row, 1, u ? x.unm : x.line);
      ws->WriteString(row, 2, r.label, u ? x.unm : x.line);
      values(row, r.vals, u ? x.unmNum : x.lineNum);
      // The key is the row's position in v.rows, so the rows must not be sorted or filtered
      // between building the view and this loop.
      if (auto it = accounts.find(i); it != accounts.end()) {
        for (const rowAccount& a : it->second) {
          row++;
          ws->WriteString(row, 1, a.account, x.accCode);
          ws->WriteString(row, 2, a.name, x.acc);
          values(row, a.vals, x.accNum);
          // Level 1 and hidden: the accounts start folded away and open with the outline button.
          ws->SetRowOutline(row, 1, true);
        }
      }
    } else if (r.kind == "T") {
      ws->WriteBlank(row, 1, x.tot);
      ws->WriteString(row, 2, r.label, x.tot);
      values(row, r.vals, x.totNum);
    } else if (r.kind == "P") {
      ws->WriteBlank(row, 1, x.pos);
      ws->WriteString(row, 2, r.label, x.pos);
      values(row, r.vals, x.posNum);
      ws->SetRowHeight(row, 20);
      // Together with the step after the branches, this leaves one empty row below a position
      // line.
      row++;
    } else if (r.kind == "C") {
      row++;
      bool nil = true;
      // Each column, the movement included, must be under half a cent for the nil style; one that
      // is not turns the whole row to the bad style.
      for (double val : r.vals) nil = nil && std::fabs(val) < 0.005;
      ws->WriteString(row, 2, "Control - all accounts (proves nothing is left out)", x.ctl);
      values(row, r.vals, nil ? x.ctlNil : x.ctlBad);
    }
    row++;
  }
  // The button of each group of accounts sits on its line, above the accounts it opens.
  ws->SetOutlineSummaryAbove();

  row++;  // one empty row under the table
  // A block of texts merged across, each row sized for 150 bytes a line when asked: the group
  // notes by the note, the commentary by the whole text written.
  enum class Size { None, ByLine, ByText };
  // An empty list writes neither heading nor gap and leaves row alone, so callers need no test of
  // their own. Otherwise row ends one empty row below the block.
  auto block = [&](const std::string& heading, const std::vector<std::string>& lines, bool bulleted, Size size) {
    if (lines.empty()) return;
    ws->WriteString(row++, 1, heading, x.cmH);
    for (const std::string& line : lines) {
      std::string text = bulleted ? "\u2022  " + line : line;
      ws->MergeRange(row, 1, row, d, text, x.cmBody);
      // Excel does not fit row heights to merged cells, so the height is estimated. The bullet and
      // its two spaces take five bytes: a note of 146 bytes gets 15 points by line but 30 by text.
      if (size != Size::None) ws->SetRowHeight(row, heightFor(size == Size::ByLine ? line : text));
      row++;
    }
    row++;
  };
  block("Notes by group", v.groups, true, Size::ByLine);
  block("Foreign currency held (in its own currency; " + v.currency + " value as booked)", v.fx, true, Size::None);
  // The same test as in the PDF, so the heading appears in both documents or in neither.
  if (!v.notes.empty() || !base::TrimView(v.comment).empty()) {
    ws->WriteString(row, 1, "Commentary", x.title);
    row += 2;
    block("Key movements", v.notes, true, Size::ByText);
    block("Treasury comments", commentLines(v.comment), false, Size::ByText);
  }

  // The sentence about the + is added here and not in the view, because the PDF shares the basis
  // text and has nothing to open.
  ws->MergeRange(row, 1, row, d, v.basis + " Click + on the left to open the accounts under each line.", x.basis);
  ws->SetRowHeight(row, 30);
  ws->WriteString(row + 1, 1, "Prepared from the Klipboard general ledger by VORA Lumeo", x.basis);

  ws->SetPaper(xlsx::kPaperA4);
  if (v.landscape || k > 4) ws->SetLandscape();
  else ws->SetPortrait();
  // One page wide and, with 0, as many pages tall as the rows need.
  ws->FitToPages(1, 0);
  ws->RepeatRows(kHeadRow, kHeadRow);
  // An ampersand starts a code in a footer, so one in the name is doubled to print as itself: "A &
  // B" is passed as "A && B".
  ws->SetFooter("&L&8" + base::ReplaceAll(footLeftFor(v.title, v.company), "&", "&&") + "&R&8Page &P of &N");
}

base::Result<std::string> PositionXLSX(const position::Report& r, std::string_view logo) {
  auto wb = TRY(xlsx::Workbook::New());
  auto [view, accounts] = dailyView(r);
  // The rename comes first because posSheet finds its sheet by name and returns without writing
  // when there is none.
  TRY(wb->RenameSheet("Sheet1", "Position"));
  posSheet(*wb, "Position", view, logo, accounts);

  Styles st = NewStyles(*wb);
  xlsx::Sheet* un = TRY(wb->AddSheet("Unmapped"));
  un->SetColumn(1, 1, 14);
  un->SetColumn(2, 2, 52);
  un->SetColumn(3, 4, 16);
  un->SetColumn(5, 5, 52);
  // The two dates are borrowed from r, which outlives this array; the pointers would dangle if
  // taken from temporaries.
  const char* heads[] = {"GL Number", "Description", r.Date.c_str(), r.CompareDate.c_str(),
                         "Report line (fill in, then import on the Mapping tab)"};
  for (int c = 0; c < 5; c++) un->WriteString(1, c + 1, heads[c], st.Head);
  int row = 2;
  // Every unmapped account is listed, including those nil on both days, which the main sheet
  // leaves out. The fifth column gets only its heading, since it is for the user to fill in.
  for (const position::AccRow& a : r.Unmapped) {
    un->WriteString(row, 1, a.Account);
    un->WriteString(row, 2, a.Name);
    un->WriteNumber(row, 3, round2(a.Today), st.Num);
    un->WriteNumber(row, 4, round2(a.Previous), st.Num);
    row++;
  }
  return toBytes(*wb);
}

// There is no separate sheet for unmapped accounts here; they appear only under the unmapped rows
// of the table.
base::Result<std::string> MultiXLSX(const position::MultiReport& r, std::string_view logo) {
  auto wb = TRY(xlsx::Workbook::New());
  auto [view, accounts] = periodView(r);
  TRY(wb->RenameSheet("Sheet1", "Daily position"));
  posSheet(*wb, "Daily position", view, logo, accounts);
  return toBytes(*wb);
}

}  // namespace lumeo::export_
