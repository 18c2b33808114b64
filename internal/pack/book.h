// What the sheet writers of one pack workbook share: the workbook, its styles, the figures and
// the lookups between the sheets.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "export/styles.h"
#include "pack/pack.h"
#include "xlsx/workbook.h"

namespace lumeo::pack {

struct PackStyles {
  xlsx::Format percent = 0, ratio = 0, whole = 0, wrapped = 0;
  xlsx::Format tileLabel = 0, tileAmount = 0, tilePercent = 0, tileRatio = 0, tileNote = 0;
  xlsx::Format coverTitle = 0, link = 0;
};

struct Book {
  Book(xlsx::Workbook& wb, const Figures& f);

  xlsx::Workbook& wb;
  const Figures& f;
  export_::Styles st;
  PackStyles own;
  std::vector<DataRow> rows;
  Codes codes;
  std::string currency, period, priorPeriod;
  std::map<std::string, int, std::less<>> trendRow;  // trend code -> sheet row
  std::map<std::string, int, std::less<>> ratioRow;  // ratio name -> sheet row

  xlsx::Sheet& sheet(std::string_view name) { return *wb.Get(name); }
  // "Data!$C$7", "Data!$D$7"
  std::string curCell(std::string_view code) const;
  std::string priCell(std::string_view code) const;
};

inline constexpr std::string_view kTrendSheet = "12-month trend";

void writeTrend(Book& b);
void writeRatios(Book& b);
void writeRatioGuide(xlsx::Workbook& wb, xlsx::Format title, xlsx::Format note, xlsx::Format head,
                     xlsx::Format wrapped, xlsx::Format bold);
void writeDashboard(Book& b);
void writeCommentary(Book& b);

}  // namespace lumeo::pack
