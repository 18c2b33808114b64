// Writing XLSX workbooks in memory: sheets of cells (texts, numbers, flags, dates, formulas with
// their cached results), cell styles, column widths, row heights and outline levels, merged
// ranges, frozen panes, autofilters, the sheet view (grid lines, zoom), the printed page (paper,
// orientation, fit to pages, repeated rows, page header and footer), pictures, charts over cell
// ranges and links to places in the workbook, put together as
// the workbook file's bytes.
//
// Rows and columns are numbered from 1, as in the sheet's own cell names (A1 is row 1, column 1).
// Cells may be written in any order; writing a cell again replaces it.
//
// A new workbook has one sheet, "Sheet1", as a new workbook of a spreadsheet program does; it can
// be renamed until something is written to it or another sheet is added.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace lumeo::xlsx {

// The size of a sheet.
inline constexpr int kMaxRows = 1048576, kMaxCols = 16384;
// The deepest outline level of a row.
inline constexpr int kMaxOutlineLevel = 7;
// Paper size codes of the printed page.
inline constexpr int kPaperA4 = 9;

// Colours are 0xRRGGBB.
enum class HAlign : uint8_t { General, Left, Center, Right };
enum class VAlign : uint8_t { Bottom, Top, Center };
enum class Edge : uint8_t { None, Thin, Medium, Thick, Double, Dotted, Dashed };

struct Border {
  Edge line = Edge::None;
  uint32_t color = 0;
  bool operator==(const Border&) const = default;
};

// A cell style. What it leaves at its default keeps the workbook's default (Calibri 11, no fill,
// no borders, the General number format, bottom-aligned).
struct Style {
  bool bold = false, italic = false;
  bool underline = false;  // single
  double size = 0;  // points; 0 for the default
  std::optional<uint32_t> color;
  std::optional<uint32_t> fill;  // solid fill
  Border top, bottom, left, right;
  std::string numFormat;  // empty for General
  HAlign align = HAlign::General;
  VAlign valign = VAlign::Bottom;
  bool wrap = false;
  int indent = 0;
  bool operator==(const Style&) const = default;
};

// A style registered in a workbook; 0 is the default style. Equal styles share one id.
using Format = uint16_t;

// A chart drawn over cells: clustered horizontal bars, clustered columns or lines.
enum class ChartKind : uint8_t { Bar, Column, Line };
enum class LegendAt : uint8_t { Bottom, None };

// One series: its name from a cell and its categories and values from ranges, each a reference
// that may name another sheet ("'Trend'!$A$4", "'Trend'!$B$3:$M$3").
struct ChartSeries {
  std::string name, categories, values;
  int marker = 0;  // circle markers of that size on a line; 0 for none
};

struct Chart {
  ChartKind kind = ChartKind::Column;
  std::vector<ChartSeries> series;
  std::string title;
  LegendAt legend = LegendAt::Bottom;
  int width = 480, height = 288;  // pixels
};

struct ImageOptions {
  double xScale = 1, yScale = 1;
  // Offset of the picture's corner inside its cell, in pixels.
  int xOffset = 0, yOffset = 0;
};

class Workbook;

class Sheet {
 public:
  const std::string& Name() const;

  // An empty text leaves the cell without a value (with its style, when it has one). A text longer
  // than a cell can hold (32,767 characters) is cut to that length.
  void WriteString(int row, int col, std::string_view text, Format f = 0);
  void WriteNumber(int row, int col, double value, Format f = 0);
  void WriteBool(int row, int col, bool value, Format f = 0);
  // A date and time as the spreadsheet's day number; shown as a date by the style's format.
  void WriteDate(int row, int col, const base::Civil& when, Format f = 0);
  // A formula without its leading "="; the result is stored with it for viewers that do not
  // recalculate.
  void WriteFormula(int row, int col, std::string_view formula, Format f = 0, double result = 0);
  // A cell with a style and no value.
  void WriteBlank(int row, int col, Format f);
  // Rows above row before are complete: they are written out now and their cells let go, so a
  // long sheet is never held whole. A cell written to one of them afterwards makes Bytes fail.
  void WriteOutRows(int before);

  // Width of columns first..last in characters of the default font.
  void SetColumn(int first, int last, double width);
  // Height of a row in points; 0 goes back to the default height.
  void SetRowHeight(int row, double points);
  // Puts a row at an outline level (0 to kMaxOutlineLevel; 0 is outside every group), hidden or
  // shown. A group of hidden rows is shown collapsed, with its button on the row that sums it up.
  void SetRowOutline(int row, int level, bool hidden = false);
  // The summing-up row of each group, and with it the group's button, is the row above the group
  // (a line with its details under it) instead of the row below it.
  void SetOutlineSummaryAbove();
  // Rows above row and columns left of col stay in view; (h + 1, 1) freezes rows 1 to h. With
  // both rows and columns frozen the scrolling pane at the bottom right is the active one.
  void FreezePanes(int row, int col);
  void Autofilter(int firstRow, int firstCol, int lastRow, int lastCol);
  // The text goes into the range's first cell; the other cells take the style.
  void MergeRange(int firstRow, int firstCol, int lastRow, int lastCol, std::string_view text,
                  Format f = 0);
  void HideGridlines();
  // The view's zoom in percent (10 to 400).
  void SetZoom(int percent);

  // The printed page.
  void SetLandscape();
  void SetPortrait();
  void SetPaper(int paperSize);
  // Scales the print to at most wide pages across and tall pages down; 0 leaves that direction
  // to as many pages as it needs (FitToPages(1, 0): one page wide, any number of pages tall).
  void FitToPages(int wide, int tall);
  // Rows first..last are printed at the top of every page (the sheet's print titles).
  void RepeatRows(int first, int last);
  // The page header and footer in the format's own codes ("&L" left, "&C" centre, "&R" right
  // section, "&8" a size, "&P" page, "&N" pages; a literal "&" is written "&&"). A text longer
  // than the 255 characters a spreadsheet program accepts is cut to that length.
  void SetHeader(std::string_view text);
  void SetFooter(std::string_view text);
  // A PNG or JPEG placed with its top-left corner in a cell; it moves with the cell and keeps its
  // size and proportions. Pictures whose kind or size cannot be read are refused.
  base::Status InsertImage(int row, int col, std::string_view bytes, ImageOptions options = {});

  // A chart with its top-left corner in a cell, moving with the cells under it. A chart without
  // series is refused.
  base::Status InsertChart(int row, int col, const Chart& chart);
  // A text that links to a place in the workbook ("'Data'!A1").
  void WriteLink(int row, int col, std::string_view location, std::string_view text, Format f = 0);

  struct State;
  explicit Sheet(std::unique_ptr<State> s);
  ~Sheet();

 private:
  friend class Workbook;
  std::unique_ptr<State> s_;
};

class Workbook {
 public:
  static base::Result<std::unique_ptr<Workbook>> New();
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // The sheet of that name (exactly as written), or null.
  Sheet* Get(std::string_view name);
  // A new sheet after the others. Refused for a name a workbook cannot hold (empty, longer than
  // 31 characters, one of []:*?/\ in it, beginning or ending with an apostrophe, or already used
  // in any letter case).
  base::Result<Sheet*> AddSheet(std::string_view name);
  // Renames the first sheet while nothing has been written to it and it is the only one.
  base::Status RenameSheet(std::string_view from, std::string_view to);
  std::vector<std::string> SheetNames() const;

  Format AddFormat(const Style& style);

  // Writes the workbook and returns its bytes; the workbook is closed afterwards. A workbook in
  // which a cell was written outside its sheet is refused, so nothing is dropped unnoticed.
  base::Result<std::string> Bytes();

  struct State;

 private:
  Workbook();
  std::unique_ptr<State> s_;
};

// Column letters of a 1-based column number: 1 -> A, 26 -> Z, 27 -> AA.
std::string ColumnName(int col);
// A cell reference of 1-based column and row: (4, 8) -> D8.
std::string CellName(int col, int row);
// Column and row of a cell name ("C1" -> (3, 1)); none for anything else.
std::optional<std::pair<int, int>> ParseCellName(std::string_view name);
// The spreadsheet's day number of a date and time (1900 date system).
double SerialDate(const base::Civil& when);

}  // namespace lumeo::xlsx
