/*
 * Builds an XLSX workbook in memory and hands it back as the bytes of a zip package. Cell writes
 * go through one function, which records each cell in its sheet's rows and keeps texts in a string
 * table and looks in a style list shared by the whole workbook. Rows can be turned into compressed
 * XML early to free their memory; after that they take no more cells. Producing the bytes closes
 * the workbook and works once: it first reports errors noted during the writes, since the write
 * calls return nothing, then adds the parts. Parts refer to each other by numbers worked out
 * separately in several places, so those places must count in the same order.
 */
#include "xlsx/workbook.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "pdf/image.h"
#include "xlsx/chart_part.h"
#include "xlsx/zip_writer.h"

namespace lumeo::xlsx {
namespace {

constexpr size_t kMaxCellChars = 32767;
// An inch is 914400 EMU and 96 pixels, which gives 9525 EMU a pixel.
constexpr int kEmuPerPixel = 9525;
// These have to agree with what headXml declares: its default row height of 15 points is 20 pixels
// at 96 pixels per inch. Drawing positions are worked out from them.
constexpr int kDefaultColPx = 64, kDefaultRowPx = 20;
// What primes the compression of rows written out after others: the window of deflate.
constexpr size_t kDictBytes = 32u << 10;

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used for the r: attributes and as the beginning of relationship types; kPackageRelNs is the
// namespace of the .rels parts themselves. The two are not interchangeable.
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// Error comes from WriteNumber when the value is NaN or infinite, which the file has no number
// for.
enum class Kind : uint8_t { Number, Text, Bool, Formula, Blank, Error };

struct CellRec {
  uint16_t col = 0;  // 1-based
  Kind kind = Kind::Blank;
  // Index into the workbook's styles, written to the file unchanged as the cell's s attribute.
  Format style = 0;
  uint32_t ref = 0, len = 0;  // text: its shared string; formula: its place in the sheet's arena
  double num = 0;             // number, flag, formula result
};

struct RowRec {
  std::vector<CellRec> cells;
  // False once a cell came at or before the column of the cell written just before it; sortRow
  // then puts the row in order and drops overwritten cells.
  bool sorted = true;
};

// Columns are 1-based and both ends belong to the range; the width is in characters. Ranges may
// overlap, and the one set later wins.
struct ColRange {
  int first, last;
  double width;
};

// 1-based rows and columns, both corners included.
struct Range {
  int r1, c1, r2, c2;
};

struct RowProps {
  double height = 0;  // points; 0 for the default
  int level = 0;
  bool hidden = false;
};

enum class Orientation : uint8_t { Default, Portrait, Landscape };

struct Picture {
  int row, col;
  ImageOptions opt;
  // Zero-based index into the workbook's media; the file in the package carries this number plus
  // one.
  size_t media;
  int widthPx, heightPx;
};

struct PlacedChart {
  int row, col;
  Chart chart;
};

// A cell has at most one link, because WriteLink removes an earlier one first.
struct Link {
  int row, col;
  std::string location;
};

struct Media {
  std::string bytes;
  // Serves as the file extension in the package and picks the content type that Bytes declares for
  // it.
  std::string ext;  // "png" or "jpeg"
};

// Appends XML text with the markup characters escaped. Control characters that XML cannot hold
// take the spreadsheet's _xHHHH_ form, and bytes that are not UTF-8 become U+FFFD, so no text can
// make the part unreadable.
void appendEscaped(std::string& out, std::string_view v, bool attr) {
  // The bytes from run up to i need no change and are not copied yet; copying whole stretches
  // avoids appending byte by byte.
  size_t i = 0, run = 0, n = v.size();
  // Leaves run where it is, so whoever calls this must set run past the replaced bytes or they are
  // copied as well.
  auto flush = [&] {
    if (i > run) out.append(v.data() + run, i - run);
  };
  while (i < n) {
    auto b = static_cast<unsigned char>(v[i]);
    const char* rep = nullptr;
    char ctl[8];
    if (b >= 0x80) {
      // NextRune moves i past the character. A replacement character that took only one byte marks
      // a broken byte, while a genuine U+FFFD in the text takes three and is kept.
      size_t at = i;
      char32_t c = base::NextRune(v, i);
      bool bad = (c == base::kReplacementChar && i - at == 1) || c == 0xFFFE || c == 0xFFFF;
      if (!bad) continue;
      // Goes back to the start of the bad bytes so that flush copies only what precedes them. Then
      // one byte is skipped for broken input, or the three bytes that U+FFFE and U+FFFF take in
      // UTF-8.
      i = at;
      flush();
      base::AppendRune(out, base::kReplacementChar);
      i = at + (c == base::kReplacementChar ? 1 : 3);
      run = i;
      continue;
    }
    if (b == '&') rep = "&amp;";
    else if (b == '<') rep = "&lt;";
    else if (b == '>') rep = "&gt;";
    else if (attr && b == '"') rep = "&quot;";
    else if (b < 0x20 && (attr || (b != '\t' && b != '\n' && b != '\r'))) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // An XML parser turns a raw tab or line break in an attribute into a space, so these are
      // written as references: a tab becomes &#09; and a newline &#10;.
      if (attr && (b == '\t' || b == '\n' || b == '\r')) {
        ctl[0] = '&', ctl[1] = '#', ctl[2] = char('0' + b / 10), ctl[3] = char('0' + b % 10);
        ctl[4] = ';', ctl[5] = 0;
      } else {
        // The byte is below 0x20, so the first two hex digits are zero: 0x1B becomes _x001B_. With
        // the closing zero that fills the eight bytes of ctl exactly.
        ctl[0] = '_', ctl[1] = 'x', ctl[2] = '0', ctl[3] = '0', ctl[4] = kHex[b >> 4];
        ctl[5] = kHex[b & 15], ctl[6] = '_', ctl[7] = 0;
      }
      rep = ctl;
    }
    if (!rep) {
      i++;
      continue;
    }
    flush();
    out.append(rep);
    i++;
    run = i;
  }
  flush();
}

void appendInt(std::string& out, long long v) {
  char b[24];
  // to_chars ignores the locale, so no grouping marks can slip into the XML.
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

void appendDouble(std::string& out, double v) {
  char b[32];
  // Gives the shortest digits that read back as the same double, with a point whatever the locale.
  // The longest such text has 24 characters, so the buffer suffices.
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

std::string escaped(std::string_view v, bool attr = true) {
  std::string s;
  appendEscaped(s, v, attr);
  return s;
}

// A sheet name inside a formula or defined name: always quoted, apostrophes doubled.
std::string quotedSheet(std::string_view name) {
  // A sheet called Bob's becomes 'Bob''s'. The result still needs XML escaping, which the callers
  // in Bytes do.
  return "'" + base::ReplaceAll(name, "'", "''") + "'";
}

// Rows 1 to 9 of columns 1 to 3 give $A$1:$C$9, the form defined names need; rangeName gives A1:C9
// for ref attributes.
std::string absRange(const Range& r) {
  return fmt::format("${}${}:${}${}", ColumnName(r.c1), r.r1, ColumnName(r.c2), r.r2);
}

std::string rangeName(const Range& r) {
  return CellName(r.c1, r.r1) + ":" + CellName(r.c2, r.r2);
}

// Column width in the file: characters of the default font (7 pixels each) with the cell padding
// of 5 pixels counted in, to whole 1/256 of a character.
double fileWidth(double chars) {
  if (chars <= 0) return 0;
  // Ten characters give 75 pixels, and 75 / 7 cut to whole 1/256 is 10.7109375. Below one
  // character the scale is 12 pixels per character, which meets the other formula at 1, where 7 +
  // 5 is also 12.
  double px = chars < 1 ? std::floor(chars * 12 + 0.5) : std::floor(chars * 7 + 0.5) + 5;
  return std::floor(px / 7 * 256) / 256;
}

// Rounds to pixels as fileWidth does, so pictures and charts are placed by the same column widths
// the file states.
int widthPixels(double chars) {
  if (chars <= 0) return 0;
  return chars < 1 ? int(chars * 12 + 0.5) : int(chars * 7 + 0.5) + 5;
}

bool overlaps(const Range& a, const Range& b) {
  // Both ends count, so ranges that share a single cell overlap.
  return a.r1 <= b.r2 && b.r1 <= a.r2 && a.c1 <= b.c2 && b.c1 <= a.c2;
}

// Number formats that the format knows by number.
int builtinFormat(std::string_view code) {
  static const std::pair<std::string_view, int> known[] = {
      {"General", 0}, {"0", 1}, {"0.00", 2}, {"#,##0", 3}, {"#,##0.00", 4}, {"0%", 9},
      {"0.00%", 10}, {"0.00E+00", 11}, {"d-mmm-yy", 15}, {"d-mmm", 16}, {"mmm-yy", 17},
      {"h:mm", 20}, {"h:mm:ss", 21}, {"m/d/yy h:mm", 22}, {"@", 49}};
  if (code.empty()) return 0;
  for (const auto& [c, id] : known) {
    if (c == code) return id;
  }
  // Tells stylesXml that the code needs a numbered entry of its own.
  return -1;
}

const char* edgeName(Edge e) {
  switch (e) {
    case Edge::Thin: return "thin";
    case Edge::Medium: return "medium";
    case Edge::Thick: return "thick";
    case Edge::Double: return "double";
    case Edge::Dotted: return "dotted";
    case Edge::Dashed: return "dashed";
    case Edge::None: break;
  }
  // No name makes stylesXml write the side as an empty element, which means no line.
  return nullptr;
}

// The file wants alpha first, here always opaque: 0x1F4E79 becomes FF1F4E79. The mask keeps stray
// high bits from making the text longer than eight digits.
std::string argb(uint32_t rgb) { return fmt::format("FF{:06X}", rgb & 0xFFFFFF); }

int rowPixelsOf(double points) {
  // 15 points become 20 pixels; zero stands for a row without a height of its own.
  return points > 0 ? int(points * 96 / 72 + 0.5) : kDefaultRowPx;
}

// Spreadsheet programs refuse a page header or footer longer than 255 characters. A cut that
// leaves a lone "&" at the end would start a code with nothing after it, so that goes too.
std::string headerFooterText(std::string_view text) {
  constexpr size_t kMax = 255;
  if (base::RuneCount(text) <= kMax) return std::string(text);
  std::string cut(base::RunePrefix(text, kMax));
  // A doubled && is a literal ampersand, so an even run at the end is complete and stays; of three
  // in a row the last one starts a code and is dropped.
  size_t amps = 0;
  while (amps < cut.size() && cut[cut.size() - 1 - amps] == '&') amps++;
  if (amps % 2) cut.pop_back();
  return cut;
}

}  // namespace

// What the sheets share. Each sheet holds a plain pointer to this object, so it has to outlive
// them and stay at one address.
struct Workbook::State {
  // Held by pointer so that the Sheet* given out by Get and AddSheet stays valid when the list
  // grows.
  std::vector<std::unique_ptr<Sheet>> sheets;
  // Set by Bytes; from then on cell writes are dropped without an error.
  bool closed = false;
  // The write calls return nothing, so the first mistake is kept here, and in the two fields
  // below, until Bytes can report it.
  std::optional<std::pair<int, int>> outside;  // the first cell written outside its sheet
  std::optional<std::pair<int, int>> late;     // the first cell written to a row written out already
  std::optional<base::Error> failed;          // writing rows out failed
  // Entry 0 is the default look, and entries are only appended, so a Format handed out earlier
  // keeps its meaning.
  std::vector<Style> styles{Style{}};
  // A deque because stringIndex holds views into these texts: appending to it leaves existing
  // strings where they are, while a growing vector would move them and leave the views dangling.
  std::deque<std::string> strings;
  std::unordered_map<std::string_view, uint32_t> stringIndex;
  uint64_t stringUses = 0;
  std::vector<Media> media;

  // Returns the text's place in the string table, adding it on first use. Sharing A, B, A gives 0,
  // 1, 0 with three uses and two entries.
  uint32_t share(std::string_view s) {
    stringUses++;
    auto it = stringIndex.find(s);
    if (it != stringIndex.end()) return it->second;
    uint32_t id = uint32_t(strings.size());
    strings.emplace_back(s);
    // The key has to view the stored copy, not s, whose memory belongs to the caller.
    stringIndex.emplace(strings.back(), id);
    return id;
  }
};

// A sheet as it is being built. rows[i] is sheet row i + 1, and a row written out keeps its empty
// place so that this stays true.
struct Sheet::State {
  std::string name;
  Workbook::State* book = nullptr;
  std::vector<RowRec> rows;
  // The formula texts one after another. It only grows, so the offsets kept in the cells stay
  // right.
  std::string formulas;
  size_t rowWidth = 0;  // cells of the last row begun, to size the next one
  std::vector<ColRange> cols;
  // The first row and column that scroll; 0 or 1 means nothing is frozen in that direction.
  int freezeRow = 0, freezeCol = 0;
  std::optional<Range> filter;
  std::vector<Range> merges;
  // Ordered by row, which rowsXml relies on to walk it in step with the rows and rowCount to find
  // the last entry.
  std::map<int, RowProps> rowProps;
  bool summaryAbove = false;
  bool gridlines = true;
  int zoom = 0;
  Orientation orientation = Orientation::Default;
  int paper = 0;
  std::optional<std::pair<int, int>> fit;         // pages wide, pages tall
  std::optional<std::pair<int, int>> repeatRows;  // first and last row
  std::string header, footer;
  std::vector<Picture> pictures;
  std::vector<PlacedChart> charts;
  std::vector<Link> links;
  // Set by the first cell accepted; after that RenameSheet refuses.
  bool touched = false;

  // The one way cells get in. Returns null when the write is refused, otherwise a new record that
  // the caller must fill at once, because the next write to the row may move it. An earlier cell
  // at the same place is not looked up here: sortRow later keeps the last one.
  CellRec* put(int row, int col, Kind kind, Format f) {
    if (book->closed) return nullptr;
    if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) {
      if (!book->outside) book->outside = {row, col};
      return nullptr;
    }
    // A row already compressed cannot be changed, so the write is noted as an error for Bytes.
    if (size_t(row) <= written) {
      if (!book->late) book->late = {row, col};
      return nullptr;
    }
    touched = true;
    if (rows.size() < size_t(row)) rows.resize(size_t(row));
    RowRec& r = rows[size_t(row - 1)];
    // A new row reserves as many cells as the largest row so far, and at least four, so tables of
    // even width seldom reallocate.
    if (r.cells.empty()) r.cells.reserve(std::max<size_t>(rowWidth, 4));
    else if (r.cells.back().col >= col) r.sorted = false;
    CellRec& c = r.cells.emplace_back();
    rowWidth = std::max(rowWidth, r.cells.size());
    c.col = uint16_t(col);
    c.kind = kind;
    // A format number this workbook never gave out falls back to the default, since the file must
    // not point past its style list.
    c.style = f < book->styles.size() ? f : 0;
    return &c;
  }

  // Searches from the newest setting back, which gives the same winner as the column pieces in
  // headXml.
  int colPixels(int col) const {
    for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
      if (col >= it->first && col <= it->last) return widthPixels(it->width);
    }
    return kDefaultColPx;
  }

  int rowPixels(int row) const {
    auto it = rowProps.find(row);
    return rowPixelsOf(it == rowProps.end() ? 0 : it->second.height);
  }

  int rowLevel(int row) const {
    auto it = rowProps.find(row);
    return it == rowProps.end() ? 0 : it->second.level;
  }

  // Decides whether the sheet gets a drawing part. Bytes asks it once for the content types and
  // once for the parts, and the drawing numbers agree because nothing changes in between.
  bool drawn() const { return !pictures.empty() || !charts.empty(); }
  std::string drawingXml() const;

  // The sheet's part is its head (known only at the end: the used range, the view, the columns),
  // its rows and its tail. Rows written out early are kept compressed in rowsPart.
  size_t written = 0;  // rows 1 to written are written out
  // Compressed pieces of the sheet's part in row order; addTo puts the head before them and the
  // tail after them.
  Deflated rowsPart;
  std::string rowsDict;  // the end of the rows written out, to prime what follows them
  int minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;  // the used range so far
  // Sorts the cells of rows [from, to) and takes them into the used range.
  void noteRows(size_t from, size_t to);
  // The rows the part holds: with cells, with settings, or showing a collapsed group.
  size_t rowCount() const;
  std::string headXml(bool first) const;
  void rowsXml(std::string& out, size_t from, size_t to);
  std::string tailXml(bool hasDrawing, bool rowsThere) const;
  // Writes rows 1 to before out and lets their cells go.
  base::Status writeOut(size_t before);
  base::Status addTo(ZipWriter& zip, const std::string& name, bool first, bool hasDrawing);
};

Sheet::Sheet(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Sheet::~Sheet() = default;

const std::string& Sheet::Name() const { return s_->name; }

void Sheet::WriteString(int row, int col, std::string_view text, Format f) {
  // An empty text makes no cell unless it has a format to show, and so leaves an earlier value in
  // place. It also means the string table never holds an empty text, which Bytes relies on.
  if (text.empty()) {
    if (f != 0) WriteBlank(row, col, f);
    return;
  }
  // The length in bytes is a quick first test, since a text never has more characters than bytes;
  // RunePrefix then cuts by whole characters.
  if (text.size() > kMaxCellChars) text = base::RunePrefix(text, kMaxCellChars);
  // The text is shared only once the cell is accepted, so refused writes add nothing to the table
  // or its use count.
  if (CellRec* c = s_->put(row, col, Kind::Text, f)) c->ref = s_->book->share(text);
}

void Sheet::WriteNumber(int row, int col, double value, Format f) {
  if (CellRec* c = s_->put(row, col, std::isfinite(value) ? Kind::Number : Kind::Error, f)) {
    c->num = value;
  }
}

void Sheet::WriteBool(int row, int col, bool value, Format f) {
  if (CellRec* c = s_->put(row, col, Kind::Bool, f)) c->num = value ? 1 : 0;
}

void Sheet::WriteDate(int row, int col, const base::Civil& when, Format f) {
  // A date is stored as a plain number; only a date format in f makes it show as one.
  WriteNumber(row, col, SerialDate(when), f);
}

void Sheet::WriteFormula(int row, int col, std::string_view formula, Format f, double result) {
  // The file holds formulas without the leading equals sign, so =A1+B1 and A1+B1 are stored alike.
  if (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
  if (CellRec* c = s_->put(row, col, Kind::Formula, f)) {
    // The offset must be taken before the text is appended below.
    c->ref = uint32_t(s_->formulas.size());
    c->len = uint32_t(formula.size());
    // The result is stored as the cached value; NaN and infinity, which a number element cannot
    // hold, become 0.
    c->num = std::isfinite(result) ? result : 0;
    s_->formulas.append(formula);
  }
}

// Being a write like the others, a blank also replaces an earlier value of the cell.
void Sheet::WriteBlank(int row, int col, Format f) { s_->put(row, col, Kind::Blank, f); }

// With before 10, rows 1 to 8 are written out and row 9 stays. Cells, heights, outline levels and
// the side of the summary rows must be set before this call: row 8 can depend on the settings of
// row 9, and XML already compressed does not change.
void Sheet::WriteOutRows(int before) {
  Workbook::State& book = *s_->book;
  // The row just above stays: whether it shows a collapsed group can depend on the row below it.
  if (book.closed || book.failed || before <= 2) return;
  // Nothing is returned to the caller, so a failure is kept for Bytes, and the check above stops
  // further attempts.
  if (auto st = s_->writeOut(size_t(std::min(before, kMaxRows + 1) - 2)); !st) book.failed = st.error();
}

void Sheet::SetColumn(int first, int last, double width) {
  if (first < 1 || last < first || last > kMaxCols || s_->book->closed) return;
  // Only recorded here, with overlaps left to headXml; a width of zero gives a column of no width.
  s_->cols.push_back({first, last, std::max(0.0, width)});
}

void Sheet::SetRowHeight(int row, double points) {
  if (row < 1 || row > kMaxRows || s_->book->closed || !std::isfinite(points)) return;
  // 409 points is the tallest row a sheet holds.
  s_->rowProps[row].height = std::clamp(points, 0.0, 409.0);
}

void Sheet::SetRowOutline(int row, int level, bool hidden) {
  if (row < 1 || row > kMaxRows || s_->book->closed) return;
  // Takes the existing record when there is one, so a height set before is kept.
  RowProps& p = s_->rowProps[row];
  p.level = std::clamp(level, 0, kMaxOutlineLevel);
  p.hidden = hidden;
}

void Sheet::SetOutlineSummaryAbove() { s_->summaryAbove = true; }

void Sheet::FreezePanes(int row, int col) {
  // The cell given is the first that scrolls: FreezePanes(2, 1) keeps row 1 in view and no column.
  s_->freezeRow = std::clamp(row, 1, kMaxRows);
  s_->freezeCol = std::clamp(col, 1, kMaxCols);
}

void Sheet::Autofilter(int firstRow, int firstCol, int lastRow, int lastCol) {
  if (firstRow < 1 || firstCol < 1 || lastRow < firstRow || lastCol < firstCol ||
      lastRow > kMaxRows || lastCol > kMaxCols) {
    return;
  }
  // A sheet has one filter, so a later call replaces it. Besides the element in tailXml, Bytes
  // writes a hidden defined name for it.
  s_->filter = Range{firstRow, firstCol, lastRow, lastCol};
}

void Sheet::MergeRange(int firstRow, int firstCol, int lastRow, int lastCol, std::string_view text,
                       Format f) {
  Range r{firstRow, firstCol, lastRow, lastCol};
  // A range of a single cell is no merge, so it is ignored like one outside the sheet; in both
  // cases the text is not written either.
  if (firstRow < 1 || firstCol < 1 || lastRow < firstRow || lastCol < firstCol ||
      lastRow > kMaxRows || lastCol > kMaxCols || (firstRow == lastRow && firstCol == lastCol)) {
    return;
  }
  // Overlapping merges make a file that spreadsheet programs refuse to open as it is.
  for (const auto& m : s_->merges) {
    if (overlaps(m, r)) return;
  }
  s_->merges.push_back(r);
  // Every cell of the range is written so that borders and fill cover the whole merged area. This
  // costs one record per cell and blanks whatever stood in the cells other than the first.
  for (int row = firstRow; row <= lastRow; row++) {
    for (int col = firstCol; col <= lastCol; col++) {
      if (row == firstRow && col == firstCol && !text.empty()) WriteString(row, col, text, f);
      else WriteBlank(row, col, f);
    }
  }
}

void Sheet::HideGridlines() { s_->gridlines = false; }

// The state's 0 means never set, and the clamp keeps a caller's value from meaning that.
void Sheet::SetZoom(int percent) { s_->zoom = std::clamp(percent, 10, 400); }

void Sheet::SetLandscape() { s_->orientation = Orientation::Landscape; }

void Sheet::SetPortrait() { s_->orientation = Orientation::Portrait; }

void Sheet::SetPaper(int paperSize) {
  if (paperSize >= 1) s_->paper = paperSize;
}

void Sheet::FitToPages(int wide, int tall) {
  // Zero in one direction lets the number of pages there follow from the content: 1 wide and 0
  // tall fits the columns and lets the rows run on.
  s_->fit = std::pair(std::clamp(wide, 0, 32767), std::clamp(tall, 0, 32767));
}

void Sheet::RepeatRows(int first, int last) {
  if (first < 1 || last < first || last > kMaxRows) return;
  s_->repeatRows = std::pair(first, last);
}

void Sheet::SetHeader(std::string_view text) { s_->header = headerFooterText(text); }

void Sheet::SetFooter(std::string_view text) { s_->footer = headerFooterText(text); }

base::Status Sheet::InsertImage(int row, int col, std::string_view bytes, ImageOptions options) {
  if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) {
    return base::Err("the picture's cell lies outside the sheet");
  }
  auto kind = pdf::SniffImage(bytes);
  auto size = pdf::ImageSize(bytes);
  // The pixel size is needed to place the picture, so an image whose size cannot be read is
  // refused here instead of breaking the drawing later.
  if (!kind || !size || size->width <= 0 || size->height <= 0) {
    return base::Err("the picture is not a readable PNG or JPEG image");
  }
  Workbook::State& book = *s_->book;
  // Each insertion stores its own copy, even of the same bytes; the index on the next line is
  // right only because this entry was just appended.
  book.media.push_back({std::string(bytes), *kind == pdf::ImageKind::Png ? "png" : "jpeg"});
  s_->pictures.push_back({row, col, options, book.media.size() - 1, size->width, size->height});
  return {};
}

base::Status Sheet::InsertChart(int row, int col, const Chart& chart) {
  if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) {
    return base::Err("the chart's cell lies outside the sheet");
  }
  if (chart.series.empty()) return base::Err("a chart needs at least one series");
  for (const auto& s : chart.series) {
    if (s.values.empty()) return base::Err("every series of a chart needs its values");
  }
  s_->charts.push_back({row, col, chart});
  return {};
}

void Sheet::WriteLink(int row, int col, std::string_view location, std::string_view text, Format f) {
  WriteString(row, col, text, f);
  // WriteString has dealt with the cell itself by now; this check keeps a link without a valid
  // cell name out of the file.
  if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return;
  std::erase_if(s_->links, [&](const Link& l) { return l.row == row && l.col == col; });
  // Written as the location attribute, which names a place inside the workbook and so needs no
  // relationship entry.
  s_->links.push_back({row, col, std::string(location)});
}

// Sorts a row's cells by column, the last write of a cell winning.
static void sortRow(RowRec& r) {
  if (r.sorted) return;
  // Stable, so cells of one column stay in the order they were written and the loop below ends
  // with the newest. Writes to columns 3, 1, 3 sort to 1, 3, 3 and leave 1 and the second 3.
  std::stable_sort(r.cells.begin(), r.cells.end(), [](const CellRec& a, const CellRec& b) { return a.col < b.col; });
  std::vector<CellRec> kept;
  kept.reserve(r.cells.size());
  for (const auto& c : r.cells) {
    if (!kept.empty() && kept.back().col == c.col) kept.back() = c;
    else kept.push_back(c);
  }
  r.cells = std::move(kept);
  r.sorted = true;
}

void Sheet::State::noteRows(size_t from, size_t to) {
  for (size_t i = from; i < to && i < rows.size(); i++) {
    auto& r = rows[i];
    if (r.cells.empty()) continue;
    // Must come before the first and last cell are read as the row's lowest and highest column.
    sortRow(r);
    if (!minRow) minRow = int(i + 1);
    // Ranges are handed in from the top down, so the last row seen is the highest. Taking the same
    // rows in twice, as addTo followed by rowsXml does, ends with the same range.
    maxRow = int(i + 1);
    int lo = r.cells.front().col, hi = r.cells.back().col;
    minCol = minCol ? std::min(minCol, lo) : lo;
    maxCol = std::max(maxCol, hi);
  }
}

// Settings can reach past the last cell. With hidden rows 5 to 8 at level 1 and summaries below,
// row 9 must be written to carry the collapsed mark even if it is empty, so the count is 9.
size_t Sheet::State::rowCount() const {
  size_t n = rows.size();
  if (!rowProps.empty()) n = std::max(n, size_t(rowProps.rbegin()->first));
  for (const auto& [r, p] : rowProps) {
    if (!p.hidden || p.level == 0) continue;
    int summary = summaryAbove ? r - 1 : r + 1;
    if (summary >= 1 && summary <= kMaxRows && rowLevel(summary) < p.level) n = std::max(n, size_t(summary));
  }
  return n;
}

// Everything in the part before the rows. The schema fixes the order of these elements, so a new
// one has to go in its place. The used range must be final, which is why addTo calls noteRows
// first.
std::string Sheet::State::headXml(bool first) const {
  std::string out;
  out += kXmlHead;
  out += "<worksheet xmlns=\"";
  out += kMainNs;
  out += "\" xmlns:r=\"";
  out += kRelNs;
  out += "\">";
  if (summaryAbove || fit) {
    out += "<sheetPr>";
    if (summaryAbove) out += "<outlinePr summaryBelow=\"0\"/>";
    if (fit) out += "<pageSetUpPr fitToPage=\"1\"/>";
    out += "</sheetPr>";
  }
  out += "<dimension ref=\"";
  // minRow is 0 when no cell was written, and A1 stands for an empty sheet; a single cell is named
  // without a colon.
  out += minRow ? (minRow == maxRow && minCol == maxCol
                       ? CellName(minCol, minRow)
                       : CellName(minCol, minRow) + ":" + CellName(maxCol, maxRow))
                : std::string("A1");
  out += "\"/><sheetViews><sheetView ";
  // Only the first sheet is marked, because several selected tabs would be edited together as a
  // group.
  if (first) out += "tabSelected=\"1\" ";
  if (!gridlines) out += "showGridLines=\"0\" ";
  if (zoom) out += fmt::format("zoomScale=\"{0}\" zoomScaleNormal=\"{0}\" ", zoom);
  out += "workbookViewId=\"0\"";
  if (freezeRow > 1 || freezeCol > 1) {
    // The active pane is the part that scrolls. FreezePanes(2, 1) gives ySplit 1, topLeftCell A2
    // and bottomLeft.
    const char* pane = freezeRow > 1 && freezeCol > 1 ? "bottomRight"
                       : freezeRow > 1               ? "bottomLeft"
                                                     : "topRight";
    out += "><pane";
    if (freezeCol > 1) out += fmt::format(" xSplit=\"{}\"", freezeCol - 1);
    if (freezeRow > 1) out += fmt::format(" ySplit=\"{}\"", freezeRow - 1);
    out += fmt::format(" topLeftCell=\"{}\" activePane=\"{}\" state=\"frozen\"/>",
                       CellName(freezeCol, freezeRow), pane);
    out += fmt::format("<selection pane=\"{}\"/></sheetView>", pane);
  } else {
    out += "/>";
  }
  // The deepest level is declared so that programs know how much room the outline buttons need.
  int maxLevel = 0;
  for (const auto& [r, p] : rowProps) maxLevel = std::max(maxLevel, p.level);
  out += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"";
  if (maxLevel) out += fmt::format(" outlineLevelRow=\"{}\"", maxLevel);
  out += "/>";

  if (!cols.empty()) {
    // Later settings win where ranges overlap: cut the columns into pieces at every range edge.
    std::vector<int> edges;
    for (const auto& c : cols) {
      edges.push_back(c.first);
      // One past the end, so that a piece stops before the next one starts. Columns 1 to 5 at
      // width 10 and then column 3 at 20 give edges 1, 3, 4, 6 and the pieces 1-2, 3-3 and 4-5.
      edges.push_back(c.last + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    out += "<cols>";
    for (size_t k = 0; k + 1 < edges.size(); k++) {
      int a = edges[k], b = edges[k + 1] - 1;
      const ColRange* w = nullptr;
      // Each piece lies wholly inside or outside every range, and the last match, the newest
      // setting, wins. Pieces between ranges match nothing and keep the default width.
      for (const auto& c : cols) {
        if (c.first <= a && c.last >= b) w = &c;
      }
      if (!w) continue;
      out += fmt::format("<col min=\"{}\" max=\"{}\" width=\"{}\" customWidth=\"1\"/>", a, b,
                         fileWidth(w->width));
    }
    out += "</cols>";
  }

  return out;
}

// Appends the rows from + 1 to to. Both the early pieces and the final one come through here, so a
// row must look the same whichever way it is written.
void Sheet::State::rowsXml(std::string& out, size_t from, size_t to) {
  noteRows(from, to);
  size_t cells = 0;
  for (size_t i = from; i < to && i < rows.size(); i++) cells += rows[i].cells.size();
  // A rough guess of 40 bytes a cell to save reallocations; longer rows only make the string grow.
  out.reserve(out.size() + 64 + cells * 40);
  // The cell names of the columns in use, made once per piece.
  int widest = 0;
  for (size_t i = from; i < to && i < rows.size(); i++)
    if (!rows[i].cells.empty()) widest = std::max(widest, int(rows[i].cells.back().col));
  std::vector<std::string> names(size_t(widest) + 1);
  for (int c = 1; c <= widest; c++) names[size_t(c)] = ColumnName(c);

  // A group of hidden rows shows as collapsed only when the row that holds its button says so.
  std::set<int> collapsed;
  // The same test as in rowCount, and the two must stay alike or a marked row past the end would
  // be lost. The next row counts as the summary only when its level is lower: inside hidden rows 5
  // to 8 at one level, just row 9 qualifies.
  for (const auto& [r, p] : rowProps) {
    if (!p.hidden || p.level == 0) continue;
    int summary = summaryAbove ? r - 1 : r + 1;
    if (summary >= 1 && summary <= kMaxRows && rowLevel(summary) < p.level) collapsed.insert(summary);
  }

  char rowDigits[16];
  // Both walks start at the first row of this piece and move along with the loop, which saves a
  // lookup per row.
  auto prop = rowProps.lower_bound(int(from + 1));
  auto fold = collapsed.lower_bound(int(from + 1));
  // Runs past the end of rows on purpose, because rows with only settings or a collapsed mark may
  // follow the last cell.
  for (size_t i = from; i < to; i++) {
    const int rn = int(i + 1);
    while (prop != rowProps.end() && prop->first < rn) ++prop;
    while (fold != collapsed.end() && *fold < rn) ++fold;
    const RowProps* p = prop != rowProps.end() && prop->first == rn ? &prop->second : nullptr;
    const bool folded = fold != collapsed.end() && *fold == rn;
    const bool hasCells = i < rows.size() && !rows[i].cells.empty();
    if (!hasCells && !p && !folded) continue;
    auto rd = std::to_chars(rowDigits, rowDigits + sizeof rowDigits, i + 1);
    std::string_view rowNo(rowDigits, size_t(rd.ptr - rowDigits));
    out += "<row r=\"";
    out += rowNo;
    out += '"';
    if (p && p->height > 0) {
      out += " ht=\"";
      appendDouble(out, p->height);
      out += "\" customHeight=\"1\"";
    }
    if (p && p->hidden) out += " hidden=\"1\"";
    if (p && p->level) {
      out += " outlineLevel=\"";
      appendInt(out, p->level);
      out += '"';
    }
    if (folded) out += " collapsed=\"1\"";
    if (!hasCells) {
      out += "/>";
      continue;
    }
    out += '>';
    const auto& r = rows[i];
    for (const auto& c : r.cells) {
      out += "<c r=\"";
      out += names[c.col];
      out += rowNo;
      out += '"';
      // Style 0 is what a cell without the attribute gets, so leaving it out only makes the file
      // smaller.
      if (c.style) {
        out += " s=\"";
        appendInt(out, c.style);
        out += '"';
      }
      switch (c.kind) {
        case Kind::Number:
          out += "><v>";
          appendDouble(out, c.num);
          out += "</v></c>";
          break;
        case Kind::Text:
          out += " t=\"s\"><v>";
          // The number is the text's position in the string table part, which Bytes writes in the
          // same order.
          appendInt(out, c.ref);
          out += "</v></c>";
          break;
        case Kind::Bool:
          out += c.num != 0 ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
          break;
        case Kind::Formula:
          out += "><f>";
          appendEscaped(out, std::string_view(formulas).substr(c.ref, c.len), false);
          out += "</f><v>";
          appendDouble(out, c.num);
          out += "</v></c>";
          break;
        case Kind::Error:
          out += " t=\"e\"><v>#NUM!</v></c>";
          break;
        case Kind::Blank:
          out += "/>";
          break;
      }
    }
    out += "</row>";
  }
}

// The schema fixes the order here as well. rowsThere must match the head: where the head wrote an
// empty sheetData element there is nothing left to close.
std::string Sheet::State::tailXml(bool hasDrawing, bool rowsThere) const {
  std::string out;
  if (rowsThere) out += "</sheetData>";

  if (filter) out += "<autoFilter ref=\"" + rangeName(*filter) + "\"/>";
  if (!merges.empty()) {
    out += fmt::format("<mergeCells count=\"{}\">", merges.size());
    for (const auto& m : merges) out += "<mergeCell ref=\"" + rangeName(m) + "\"/>";
    out += "</mergeCells>";
  }
  if (!links.empty()) {
    out += "<hyperlinks>";
    for (const auto& l : links) {
      out += "<hyperlink ref=\"" + CellName(l.col, l.row) + "\" location=\"" + escaped(l.location) + "\"/>";
    }
    out += "</hyperlinks>";
  }
  out += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
         "footer=\"0.3\"/>";
  if (paper || fit || orientation != Orientation::Default) {
    out += "<pageSetup";
    if (paper) out += fmt::format(" paperSize=\"{}\"", paper);
    if (fit) out += fmt::format(" fitToWidth=\"{}\" fitToHeight=\"{}\"", fit->first, fit->second);
    if (orientation == Orientation::Landscape) out += " orientation=\"landscape\"";
    if (orientation == Orientation::Portrait) out += " orientation=\"portrait\"";
    out += "/>";
  }
  if (!header.empty() || !footer.empty()) {
    out += "<headerFooter>";
    if (!header.empty()) out += "<oddHeader>" + escaped(header, false) + "</oddHeader>";
    if (!footer.empty()) out += "<oddFooter>" + escaped(footer, false) + "</oddFooter>";
    out += "</headerFooter>";
  }
  // rId1 is the single relationship Bytes writes for a sheet with a drawing.
  if (hasDrawing) out += "<drawing r:id=\"rId1\"/>";
  out += "</worksheet>";
  return out;
}

// Here before is the last row to write, counted from 1. Rows go out strictly in order, and a call
// that reaches no further than an earlier one does nothing.
base::Status Sheet::State::writeOut(size_t before) {
  if (before <= written) return {};
  std::string xml;
  rowsXml(xml, written, before);
  // Assigning an empty record frees the cells but keeps the entry, so later rows keep their index.
  for (size_t i = written; i < before && i < rows.size(); i++) rows[i] = RowRec{};
  // Moved on before compressing because the cells are gone either way; after a failure the
  // workbook cannot be finished, and Bytes returns the error.
  written = before;
  if (!Deflate(rowsDict, xml, false, rowsPart)) return base::Err("the workbook could not be compressed");
  // Must be the bytes directly before the next piece, since the compressed data refers back to
  // them by distance. A piece shorter than the window serves whole.
  rowsDict = xml.size() > kDictBytes ? xml.substr(xml.size() - kDictBytes) : xml;
  return {};
}

base::Status Sheet::State::addTo(ZipWriter& zip, const std::string& name, bool first, bool hasDrawing) {
  // Rows written out may have been empty, so written can exceed the count; the larger of the two
  // keeps the ranges below from running backwards.
  size_t count = std::max(rowCount(), written);
  noteRows(written, count);  // the used range, which the head names
  std::string head = headXml(first);
  head += count == 0 ? "<sheetData/>" : "<sheetData>";
  // Nothing was written out early, so the part is built as one text and added whole.
  if (written == 0) {
    rowsXml(head, 0, count);
    head += tailXml(hasDrawing, count > 0);
    return zip.Add(name, head);
  }
  // The rows written out already sit between the head, known only now, and the rest.
  std::string rest;
  rowsXml(rest, written, count);
  rest += tailXml(hasDrawing, true);
  Deflated top, bottom;
  // Three pieces form one compressed stream, and only the last is passed true. The early rows
  // began with an empty dictionary and so never refer back to the head, while the bottom continues
  // from rowsDict.
  if (!Deflate({}, head, false, top) || !Deflate(rowsDict, rest, true, bottom))
    return base::Err("the workbook could not be compressed");
  return zip.AddDeflated(name, {&top, &rowsPart, &bottom});
}

std::string Sheet::State::drawingXml() const {
  std::string out(kXmlHead);
  out += "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\""
         " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
  auto rowPx = [this](int r) { return rowPixels(r); };
  auto colPx = [this](int c) { return colPixels(c); };
  // Rounds half a unit up to the whole EMU the file needs: 1.5 pixels give 14288.
  auto emu = [](double px) { return (long long)(px * kEmuPerPixel + 0.5); };
  // The corner: the cell, moved on by the offset; the far corner where the object ends.
  auto locate = [](int start, double offset, auto pixels) {
    // With default columns an offset of 100 pixels from column 1 passes its 64 pixels and ends in
    // column 2 at 36. The bound on at ends the walk for huge offsets.
    int at = start;
    while (offset >= pixels(at) && pixels(at) > 0 && at < kMaxCols * 64) offset -= pixels(at++);
    return std::pair(at, offset);
  };
  auto corner = [&](const char* tag, int col, double x, int row, double y) {
    // Anchors count rows and columns from 0, the rest of the code from 1.
    return fmt::format("<xdr:{0}><xdr:col>{1}</xdr:col><xdr:colOff>{2}</xdr:colOff><xdr:row>{3}"
                       "</xdr:row><xdr:rowOff>{4}</xdr:rowOff></xdr:{0}>",
                       tag, col - 1, emu(x), row - 1, emu(y));
  };
  struct Place {
    std::string from, to;
    double absX, absY;
  };
  auto place = [&](int row, int col, double xOff, double yOff, double w, double h) {
    auto [c1, x1] = locate(col, xOff, colPx);
    auto [r1, y1] = locate(row, yOff, rowPx);
    // Goes on from the near corner: a picture 100 pixels wide that starts 36 into column 2 ends 8
    // into column 4.
    auto [c2, x2] = locate(c1, x1 + w, colPx);
    auto [r2, y2] = locate(r1, y1 + h, rowPx);
    // The shape's own frame wants its distance from the sheet's corner, so the sizes of all
    // columns and rows before it are added up.
    double absX = x1, absY = y1;
    for (int c = 1; c < c1; c++) absX += colPixels(c);
    for (int r = 1; r < r1; r++) absY += rowPixels(r);
    return Place{corner("from", c1, x1, r1, y1), corner("to", c2, x2, r2, y2), absX, absY};
  };
  int id = 1;
  for (const auto& p : pictures) {
    double w = p.widthPx * p.opt.xScale, h = p.heightPx * p.opt.yScale;
    Place at = place(p.row, p.col, p.opt.xOffset, p.opt.yOffset, w, h);
    // Shape ids must be unique in the drawing and run on through the charts. The first picture
    // gets id 2, so id - 1 is both its number and its relationship, rId1.
    id++;
    out += "<xdr:twoCellAnchor editAs=\"oneCell\">";
    out += at.from + at.to;
    out += fmt::format(
        "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"{0}\" name=\"Picture {1}\"/><xdr:cNvPicPr>"
        "<a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr><xdr:blipFill><a:blip "
        "xmlns:r=\"{2}\" r:embed=\"rId{1}\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
        "<xdr:spPr><a:xfrm><a:off x=\"{3}\" y=\"{4}\"/><a:ext cx=\"{5}\" cy=\"{6}\"/></a:xfrm>"
        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/>"
        "</xdr:twoCellAnchor>",
        id, id - 1, kRelNs, emu(at.absX), emu(at.absY), emu(w), emu(h));
  }
  // Charts follow the pictures in the drawing's relationships.
  for (size_t k = 0; k < charts.size(); k++) {
    const auto& c = charts[k];
    // A chart starts exactly at its cell's corner, and its width and height are in pixels like a
    // picture's.
    Place at = place(c.row, c.col, 0, 0, c.chart.width, c.chart.height);
    id++;
    out += "<xdr:twoCellAnchor>";
    out += at.from + at.to;
    out += fmt::format(
        "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"{0}\" name=\"Chart {1}\"/>"
        "<xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"{3}\" y=\"{4}\"/>"
        "<a:ext cx=\"{5}\" cy=\"{6}\"/></xdr:xfrm><a:graphic><a:graphicData "
        "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
        "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" xmlns:r=\"{2}\" r:id=\"rId{7}\"/>"
        "</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>",
        id, k + 1, kRelNs, emu(at.absX), emu(at.absY), emu(c.chart.width), emu(c.chart.height),
        pictures.size() + k + 1);
  }
  out += "</xdr:wsDr>";
  return out;
}

Workbook::Workbook() : s_(std::make_unique<State>()) {}
Workbook::~Workbook() = default;

// A workbook starts with one sheet, so front() in RenameSheet always finds one.
base::Result<std::unique_ptr<Workbook>> Workbook::New() {
  std::unique_ptr<Workbook> w(new Workbook());
  auto st = std::make_unique<Sheet::State>();
  st->name = "Sheet1";
  st->book = w->s_.get();
  w->s_->sheets.push_back(std::make_unique<Sheet>(std::move(st)));
  return w;
}

Sheet* Workbook::Get(std::string_view name) {
  if (s_->closed) return nullptr;
  for (auto& sh : s_->sheets) {
    // Compares exactly, unlike AddSheet, which takes names that differ only in letter case as the
    // same.
    if (sh->Name() == name) return sh.get();
  }
  return nullptr;
}

namespace {

// These are the rules of spreadsheet programs, which would call a file with such a name damaged.
// Length is counted in characters, not bytes.
base::Status checkSheetName(std::string_view n) {
  auto bad = [&](std::string_view why) {
    return base::Fail("\"{}\" cannot be used as a sheet name: {}", n, why);
  };
  if (n.empty()) return bad("it is empty");
  if (base::RuneCount(n) > 31) return bad("it is longer than 31 characters");
  if (n.find_first_of("[]:*?/\\") != std::string_view::npos) {
    return bad("it holds one of the characters [ ] : * ? / \\");
  }
  if (n.front() == '\'' || n.back() == '\'') return bad("it begins or ends with an apostrophe");
  return {};
}

}  // namespace

base::Result<Sheet*> Workbook::AddSheet(std::string_view name) {
  if (s_->closed) return base::Err("the workbook is already closed");
  std::string n(name);
  for (const auto& have : s_->sheets) {
    if (base::EqualFold(have->Name(), n)) {
      return base::Fail("the workbook already has a sheet named \"{}\"", n);
    }
  }
  TRY(checkSheetName(n));
  auto st = std::make_unique<Sheet::State>();
  st->name = n;
  st->book = s_.get();
  s_->sheets.push_back(std::make_unique<Sheet>(std::move(st)));
  return s_->sheets.back().get();
}

base::Status Workbook::RenameSheet(std::string_view from, std::string_view to) {
  if (s_->closed) return base::Err("the workbook is already closed");
  Sheet& first = *s_->sheets.front();
  // Only the lone sheet the workbook began with can be renamed, and only before it has cells.
  // Column widths or other settings do not count as touched.
  if (s_->sheets.size() > 1 || first.Name() != from || first.s_->touched) {
    return base::Fail("the sheet \"{}\" can no longer be renamed", from);
  }
  TRY(checkSheetName(to));
  first.s_->name.assign(to);
  return {};
}

std::vector<std::string> Workbook::SheetNames() const {
  std::vector<std::string> out;
  for (const auto& sh : s_->sheets) out.push_back(sh->Name());
  return out;
}

Format Workbook::AddFormat(const Style& style) {
  auto& all = s_->styles;
  // Equal styles share one number, so asking again for the same look does not lengthen the file's
  // list.
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i] == style) return Format(i);
  }
  // A full list gives the default look rather than an error: the data is kept and only the
  // appearance is lost.
  if (all.size() >= 0xFFFF) return 0;
  all.push_back(style);
  return Format(all.size() - 1);
}

namespace {

// Writes one xf per style in list order, so a cell's style number is its index in cellXfs. Fonts,
// fills, borders and number formats are gathered into lists of their own, and each xf points into
// them.
std::string stylesXml(const std::vector<Style>& styles) {
  struct FontKey {
    bool bold, italic, underline;
    double size;
    std::optional<uint32_t> color;
    bool operator==(const FontKey&) const = default;
  };
  struct BorderKey {
    Border left, right, top, bottom;
    bool operator==(const BorderKey&) const = default;
  };
  // Entry 0 of each list is the plain look, which the Normal style at the end refers to.
  std::vector<FontKey> fonts{{false, false, false, 11, std::nullopt}};
  // The format reserves the first two fills, so colours start at index 2 and the search for them
  // does too.
  std::vector<std::optional<uint32_t>> fills{std::nullopt, std::nullopt};  // none, gray125
  std::vector<BorderKey> borders{{}};
  std::vector<std::string> numFmts;
  auto indexOf = [](auto& list, const auto& key, size_t from = 0) {
    for (size_t i = from; i < list.size(); i++) {
      if (list[i] == key) return i;
    }
    list.push_back(key);
    return list.size() - 1;
  };

  std::string xfs;
  for (const auto& s : styles) {
    size_t font = indexOf(fonts, FontKey{s.bold, s.italic, s.underline, s.size > 0 ? s.size : 11, s.color});
    size_t fill = s.fill ? indexOf(fills, s.fill, 2) : 0;
    size_t border = indexOf(borders, BorderKey{s.left, s.right, s.top, s.bottom});
    int num = builtinFormat(s.numFormat);
    if (num < 0) {
      auto it = std::find(numFmts.begin(), numFmts.end(), s.numFormat);
      // Ids below 164 belong to the built-in formats. The first own code gets 164 and the second
      // 165; a code not found yet takes the next number because it is appended right after.
      num = 164 + int(it - numFmts.begin());
      if (it == numFmts.end()) numFmts.push_back(s.numFormat);
    }
    HAlign h = s.align;
    // An indent needs a side to count from.
    if (s.indent > 0 && h != HAlign::Left && h != HAlign::Right) h = HAlign::Left;
    // General and bottom are the defaults, so styles that keep them and neither wrap nor indent
    // need no alignment element.
    bool aligned = h != HAlign::General || s.valign != VAlign::Bottom || s.wrap || s.indent > 0;
    xfs += fmt::format("<xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"{}\" borderId=\"{}\" xfId=\"0\"",
                       num, font, fill, border);
    if (num) xfs += " applyNumberFormat=\"1\"";
    if (font) xfs += " applyFont=\"1\"";
    if (fill) xfs += " applyFill=\"1\"";
    if (border) xfs += " applyBorder=\"1\"";
    if (!aligned) {
      xfs += "/>";
      continue;
    }
    xfs += " applyAlignment=\"1\"><alignment";
    if (h == HAlign::Left) xfs += " horizontal=\"left\"";
    if (h == HAlign::Center) xfs += " horizontal=\"center\"";
    if (h == HAlign::Right) xfs += " horizontal=\"right\"";
    if (s.valign == VAlign::Top) xfs += " vertical=\"top\"";
    if (s.valign == VAlign::Center) xfs += " vertical=\"center\"";
    if (s.wrap) xfs += " wrapText=\"1\"";
    if (s.indent > 0) xfs += fmt::format(" indent=\"{}\"", std::min(s.indent, 250));
    xfs += "/></xf>";
  }

  std::string out(kXmlHead);
  out += fmt::format("<styleSheet xmlns=\"{}\">", kMainNs);
  if (!numFmts.empty()) {
    out += fmt::format("<numFmts count=\"{}\">", numFmts.size());
    for (size_t i = 0; i < numFmts.size(); i++) {
      out += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", 164 + i, escaped(numFmts[i]));
    }
    out += "</numFmts>";
  }
  out += fmt::format("<fonts count=\"{}\">", fonts.size());
  for (const auto& f : fonts) {
    out += "<font>";
    if (f.bold) out += "<b/>";
    if (f.italic) out += "<i/>";
    if (f.underline) out += "<u/>";
    out += fmt::format("<sz val=\"{}\"/>", f.size);
    if (f.color) out += fmt::format("<color rgb=\"{}\"/>", argb(*f.color));
    out += "<name val=\"Calibri\"/><family val=\"2\"/></font>";
  }
  out += fmt::format("</fonts><fills count=\"{}\">", fills.size());
  // Stand for the first two entries of fills, which the loop below skips.
  out += "<fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill>";
  for (size_t i = 2; i < fills.size(); i++) {
    out += fmt::format("<fill><patternFill patternType=\"solid\"><fgColor rgb=\"{}\"/>"
                       "<bgColor indexed=\"64\"/></patternFill></fill>",
                       argb(*fills[i]));
  }
  out += fmt::format("</fills><borders count=\"{}\">", borders.size());
  for (const auto& b : borders) {
    out += "<border>";
    // The order of the sides is the schema's, and a side without a line still appears as an empty
    // element.
    for (auto [tag, e] : {std::pair{"left", b.left}, std::pair{"right", b.right},
                          std::pair{"top", b.top}, std::pair{"bottom", b.bottom}}) {
      if (const char* name = edgeName(e.line)) {
        out += fmt::format("<{0} style=\"{1}\"><color rgb=\"{2}\"/></{0}>", tag, name, argb(e.color));
      } else {
        out += fmt::format("<{}/>", tag);
      }
    }
    out += "<diagonal/></border>";
  }
  out += "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
         "borderId=\"0\"/></cellStyleXfs>";
  out += fmt::format("<cellXfs count=\"{}\">", styles.size());
  out += xfs;
  out += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
         "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
  return out;
}

}  // namespace

base::Result<std::string> Workbook::Bytes() {
  if (s_->closed) return base::Err("the workbook is already closed");
  // Set before the checks, so a call that fails closes the workbook as well and a second call
  // cannot return half of it.
  s_->closed = true;
  if (s_->outside) {
    return base::Fail("the workbook could not be written: row {}, column {} lies outside a worksheet ({} rows, {} "
                      "columns)",
                      s_->outside->first, s_->outside->second, kMaxRows, kMaxCols);
  }
  if (s_->late) {
    return base::Fail("the workbook could not be written: row {}, column {} was written after its row was written out",
                      s_->late->first, s_->late->second);
  }
  if (s_->failed) return std::unexpected(*s_->failed);
  State& b = *s_;
  ZipWriter zip;
  std::string types(kXmlHead);
  types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
           "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  bool png = false, jpeg = false;
  // An extension is declared once, however many pictures use it.
  for (const auto& m : b.media) (m.ext == "png" ? png : jpeg) = true;
  if (png) types += "<Default Extension=\"png\" ContentType=\"image/png\"/>";
  if (jpeg) types += "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>";
  types += "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-"
           "officedocument.spreadsheetml.sheet.main+xml\"/>";
  for (size_t i = 0; i < b.sheets.size(); i++) {
    types += fmt::format("<Override PartName=\"/xl/worksheets/sheet{}.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>", i + 1);
  }
  // Numbers drawings and charts across the whole workbook. The loop that adds the parts counts
  // again from the start and has to visit them in the same order.
  int drawings = 0, charts = 0;
  for (const auto& sh : b.sheets) {
    if (!sh->s_->drawn()) continue;
    types += fmt::format("<Override PartName=\"/xl/drawings/drawing{}.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.drawing+xml\"/>", ++drawings);
    for (size_t k = 0; k < sh->s_->charts.size(); k++) {
      types += fmt::format("<Override PartName=\"/xl/charts/chart{}.xml\" ContentType=\"application/"
                           "vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>", ++charts);
    }
  }
  types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-"
           "officedocument.spreadsheetml.styles+xml\"/>";
  // The string table is left out when no text was written. The same test guards its content type,
  // its relationship and its part, and all three must agree.
  if (!b.strings.empty()) {
    types += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd."
             "openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  }
  types += "</Types>";
  TRY(zip.Add("[Content_Types].xml", types));
  TRY(zip.Add("_rels/.rels",
              fmt::format("{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/"
                          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>",
                          kXmlHead, kPackageRelNs, kRelNs)));

  std::string wb = fmt::format("{}<workbook xmlns=\"{}\" xmlns:r=\"{}\"><workbookPr/><bookViews>"
                               "<workbookView/></bookViews><sheets>",
                               kXmlHead, kMainNs, kRelNs);
  std::string names;
  for (size_t i = 0; i < b.sheets.size(); i++) {
    const auto& st = *b.sheets[i]->s_;
    wb += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", escaped(st.name), i + 1,
                      i + 1);
    // Spreadsheet programs keep a hidden name beside the filter element. Its localSheetId counts
    // sheets from 0, although sheetId counts from 1.
    if (st.filter) {
      names += fmt::format("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"{}\" "
                           "hidden=\"1\">{}</definedName>",
                           i, escaped(quotedSheet(st.name) + "!" + absRange(*st.filter), false));
    }
    if (st.repeatRows) {
      // Rows 1 to 3 of a sheet Sales give 'Sales'!$1:$3.
      names += fmt::format("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"{}\">{}</definedName>",
                           i, escaped(fmt::format("{}!${}:${}", quotedSheet(st.name), st.repeatRows->first,
                                                  st.repeatRows->second), false));
    }
  }
  wb += "</sheets>";
  if (!names.empty()) wb += "<definedNames>" + names + "</definedNames>";
  // Asks programs to calculate all formulas on opening, so the stored results matter mainly to
  // readers that do not calculate.
  wb += "<calcPr fullCalcOnLoad=\"1\"/></workbook>";
  TRY(zip.Add("xl/workbook.xml", wb));

  std::string rels = fmt::format("{}<Relationships xmlns=\"{}\">", kXmlHead, kPackageRelNs);
  size_t n = b.sheets.size();
  for (size_t i = 0; i < n; i++) {
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" "
                        "Target=\"worksheets/sheet{}.xml\"/>", i + 1, kRelNs, i + 1);
  }
  // The sheets use rId1 to rIdn, as the workbook part states, so with three sheets the styles are
  // rId4 and the strings rId5.
  rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/styles\" Target=\"styles.xml\"/>", n + 1,
                      kRelNs);
  if (!b.strings.empty()) {
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/sharedStrings\" "
                        "Target=\"sharedStrings.xml\"/>", n + 2, kRelNs);
  }
  rels += "</Relationships>";
  TRY(zip.Add("xl/_rels/workbook.xml.rels", rels));

  int drawing = 0, chart = 0;
  for (size_t i = 0; i < n; i++) {
    auto& st = *b.sheets[i]->s_;
    bool pics = st.drawn();
    TRY(st.addTo(zip, fmt::format("xl/worksheets/sheet{}.xml", i + 1), i == 0, pics));
    if (!pics) continue;
    drawing++;
    TRY(zip.Add(fmt::format("xl/worksheets/_rels/sheet{}.xml.rels", i + 1),
                fmt::format("{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/"
                            "drawing\" Target=\"../drawings/drawing{}.xml\"/></Relationships>",
                            kXmlHead, kPackageRelNs, kRelNs, drawing)));
    TRY(zip.Add(fmt::format("xl/drawings/drawing{}.xml", drawing), st.drawingXml()));
    std::string drels = fmt::format("{}<Relationships xmlns=\"{}\">", kXmlHead, kPackageRelNs);
    for (size_t k = 0; k < st.pictures.size(); k++) {
      const auto& p = st.pictures[k];
      // The relationship number starts over in each drawing, while the image number runs through
      // the whole workbook.
      drels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/image\" "
                           "Target=\"../media/image{}.{}\"/>",
                           k + 1, kRelNs, p.media + 1, b.media[p.media].ext);
    }
    for (size_t k = 0; k < st.charts.size(); k++) {
      chart++;
      // Charts go on after the pictures, the numbering drawingXml uses: with two pictures the
      // first chart is rId3.
      drels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/chart\" Target=\"../charts/chart{}.xml\"/>",
                           st.pictures.size() + k + 1, kRelNs, chart);
      TRY(zip.Add(fmt::format("xl/charts/chart{}.xml", chart), chartPartXml(st.charts[k].chart)));
    }
    drels += "</Relationships>";
    TRY(zip.Add(fmt::format("xl/drawings/_rels/drawing{}.xml.rels", drawing), drels));
  }

  TRY(zip.Add("xl/styles.xml", stylesXml(b.styles)));
  if (!b.strings.empty()) {
    std::string sst;
    size_t bytes = 0;
    // 16 is the length of the tags around a plain text, 7 before it and 9 after.
    for (const auto& s : b.strings) bytes += s.size() + 16;
    sst.reserve(bytes + 256);
    sst += kXmlHead;
    sst += fmt::format("<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">", kMainNs, b.stringUses,
                       b.strings.size());
    // In order of their numbers, as the cells refer to them by position. front() and back() below
    // need a text that is not empty, which WriteString ensures.
    for (const auto& s : b.strings) {
      // Blanks at either end are kept only when the text says so.
      bool keep = s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t' ||
                  s.front() == '\n' || s.back() == '\n';
      sst += keep ? "<si><t xml:space=\"preserve\">" : "<si><t>";
      appendEscaped(sst, s, false);
      sst += "</t></si>";
    }
    sst += "</sst>";
    TRY(zip.Add("xl/sharedStrings.xml", sst));
  }
  for (size_t i = 0; i < b.media.size(); i++) {
    TRY(zip.Add(fmt::format("xl/media/image{}.{}", i + 1, b.media[i].ext), b.media[i].bytes));
  }
  return zip.Finish();
}

std::string ColumnName(int col) {
  std::string s;
  // Counts from A to Z without a zero digit, hence the col - 1. Column 28 gives remainder 1, B,
  // then column 1, A, so AB. Zero or less gives an empty name.
  while (col > 0) {
    int r = (col - 1) % 26;
    s.insert(s.begin(), char('A' + r));
    col = (col - 1) / 26;
  }
  return s;
}

std::string CellName(int col, int row) { return ColumnName(col) + std::to_string(row); }

// Takes letters in either case and gives the column first: ab12 is column 28, row 12. Dollar signs
// are not accepted.
std::optional<std::pair<int, int>> ParseCellName(std::string_view name) {
  size_t i = 0;
  long long col = 0, row = 0;
  while (i < name.size() && ((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z'))) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(name[i])) - 'A' + 1);
    // Checked after each letter, and likewise for digits below, so a long input ends here before
    // the number can overflow.
    if (col > kMaxCols) return std::nullopt;
    i++;
  }
  size_t digits = i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    row = row * 10 + (name[i] - '0');
    if (row > kMaxRows) return std::nullopt;
    i++;
  }
  // Needs at least one letter and one digit with nothing after them; A0 is refused, while A007 is
  // row 7.
  if (digits == 0 || i == digits || i != name.size() || row < 1) return std::nullopt;
  return std::pair(int(col), int(row));
}

double SerialDate(const base::Civil& when) {
  // Days since 1899-12-30 (the spreadsheet's day 0 once its false 29 February 1900 is passed).
  auto days = [](int y, int m, int d) {
    // January and February count towards the year before, which puts the leap day at the end of
    // the year, where it shifts no other date.
    y -= m <= 2;
    // Rounds down for negative years too, so the year within the 400-year era stays between 0 and
    // 399.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // The day of a year that starts in March: 1 March is 0, and the division spreads months of 30
    // and 31 days.
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years always have 146097 days, and 719468 lie between 1 March of year 0 and 1970-01-01.
    return era * 146097 + doe - 719468;  // days since 1970-01-01
  };
  double serial = days(when.year, when.month, when.day) - days(1899, 12, 30);
  // Dates before March 1900 come before the false leap day and move down by one: 1 January 1900
  // goes from 2 to 1 and 28 February from 60 to 59, while 1 March stays 61. Day 0 is left alone so
  // that it does not turn negative.
  if (serial < 61 && serial > 0) serial -= 1;
  // The time is the fraction of a day, so noon adds 0.5 and 18:00 adds 0.75.
  return serial + (when.hour * 3600 + when.minute * 60 + when.second + when.micro / 1e6) / 86400.0;
}

}  // namespace lumeo::xlsx
