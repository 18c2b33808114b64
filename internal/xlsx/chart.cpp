// Charts as DrawingML chart parts. The series carry only their references: spreadsheet programs
// read the cells when they open the workbook, so the chart follows any figure changed there.
#include <algorithm>

#include <fmt/format.h>

#include "xlsx/chart_part.h"

namespace lumeo::xlsx {
namespace {

// Escapes text for use as element content; the quote is covered too, so the result would also fit
// a double-quoted attribute. A reference such as 'R&D'!$B$1 needs this, since a bare ampersand
// would leave the part malformed.
std::string esc(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// These ids tie the plot to its axes: the line or bar element lists both, and each axis names the
// other in crossAx. The two must differ.
constexpr int kCatAxis = 50010, kValAxis = 50020;

// Builds one series element. The chart schema fixes the order of the children (name, line shape
// and marker or invertIfNegative, categories, values, smooth), so an addition must go in at its
// proper place. The index serves as both idx and order, which keeps them unique within the chart.
std::string series(const Chart& c, size_t i) {
  const ChartSeries& s = c.series[i];
  std::string out = fmt::format("<c:ser><c:idx val=\"{0}\"/><c:order val=\"{0}\"/>", i);
  if (!s.name.empty()) out += "<c:tx><c:strRef><c:f>" + esc(s.name) + "</c:f></c:strRef></c:tx>";
  if (c.kind == ChartKind::Line) {
    out += "<c:spPr><a:ln w=\"22225\" cap=\"rnd\"><a:round/></a:ln></c:spPr>";
    // A marker of 0 or less means no symbol. Other sizes are forced into 2 to 72, the range the
    // format allows: 1 becomes 2 and 100 becomes 72.
    out += s.marker > 0 ? fmt::format("<c:marker><c:symbol val=\"circle\"/><c:size val=\"{}\"/></c:marker>",
                                      std::clamp(s.marker, 2, 72))
                        : "<c:marker><c:symbol val=\"none\"/></c:marker>";
  } else {
    // Negative bars keep the fill of their series instead of being drawn inverted.
    out += "<c:invertIfNegative val=\"0\"/>";
  }
  if (!s.categories.empty()) out += "<c:cat><c:strRef><c:f>" + esc(s.categories) + "</c:f></c:strRef></c:cat>";
  out += "<c:val><c:numRef><c:f>" + esc(s.values) + "</c:f></c:numRef></c:val>";
  if (c.kind == ChartKind::Line) out += "<c:smooth val=\"0\"/>";
  out += "</c:ser>";
  return out;
}

}  // namespace

std::string chartPartXml(const Chart& c) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<c:roundedCorners val=\"0\"/><c:chart>";
  if (!c.title.empty()) {
    out += "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr sz=\"1200\" b=\"1\"/></a:pPr>"
           "<a:r><a:rPr lang=\"en-GB\" sz=\"1200\" b=\"1\"/><a:t>" +
           esc(c.title) + "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>"
                          "<c:autoTitleDeleted val=\"0\"/>";
  } else {
    // Without this flag, programs may show the name of a lone series as an automatic title.
    out += "<c:autoTitleDeleted val=\"1\"/>";
  }
  out += "<c:plotArea><c:layout/>";
  const bool line = c.kind == ChartKind::Line;
  if (line) {
    out += "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>";
  } else {
    out += fmt::format("<c:barChart><c:barDir val=\"{}\"/><c:grouping val=\"clustered\"/><c:varyColors val=\"0\"/>",
                       c.kind == ChartKind::Bar ? "bar" : "col");
  }
  for (size_t i = 0; i < c.series.size(); i++) out += series(c, i);
  if (line) {
    out += fmt::format("<c:marker val=\"1\"/><c:axId val=\"{}\"/><c:axId val=\"{}\"/></c:lineChart>", kCatAxis,
                       kValAxis);
  } else {
    out += fmt::format("<c:gapWidth val=\"150\"/><c:axId val=\"{}\"/><c:axId val=\"{}\"/></c:barChart>", kCatAxis,
                       kValAxis);
  }
  // Horizontal bars put the categories on the left and the values along the bottom.
  const bool bars = c.kind == ChartKind::Bar;
  // Arguments 0 and 1 are the axis ids, 2 the category orientation, 3 and 4 the sides of the
  // category and value axes. Low tick labels keep the category names at the plot's edge even when
  // negative values move the axis line inwards. The value format is not linked to the cells, so
  // 12345 shows as 12,345 whatever their own format.
  out += fmt::format(
      "<c:catAx><c:axId val=\"{0}\"/><c:scaling><c:orientation val=\"{2}\"/></c:scaling><c:delete val=\"0\"/>"
      "<c:axPos val=\"{3}\"/><c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:majorTickMark val=\"none\"/>"
      "<c:minorTickMark val=\"none\"/><c:tickLblPos val=\"low\"/><c:crossAx val=\"{1}\"/>"
      "<c:crosses val=\"autoZero\"/><c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/>"
      "<c:noMultiLvlLbl val=\"0\"/></c:catAx>"
      "<c:valAx><c:axId val=\"{1}\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>"
      "<c:axPos val=\"{4}\"/><c:majorGridlines/><c:numFmt formatCode=\"#,##0\" sourceLinked=\"0\"/>"
      "<c:majorTickMark val=\"none\"/><c:minorTickMark val=\"none\"/><c:tickLblPos val=\"nextTo\"/>"
      "<c:crossAx val=\"{0}\"/><c:crosses val=\"autoZero\"/><c:crossBetween val=\"between\"/></c:valAx>",
      kCatAxis, kValAxis, "minMax", bars ? "l" : "b", bars ? "b" : "l");
  out += "</c:plotArea>";
  // Any other legend setting writes no element, which means no legend.
  if (c.legend == LegendAt::Bottom) out += "<c:legend><c:legendPos val=\"b\"/><c:overlay val=\"0\"/></c:legend>";
  // Cells in hidden rows or columns are not plotted, and an empty cell breaks a line instead of
  // counting as 0.
  out += "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart></c:chartSpace>";
  return out;
}

}  // namespace lumeo::xlsx
