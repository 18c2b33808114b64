// A PDF document built page by page in memory: A4 pages measured in millimetres, text cells with
// borders, fill and alignment, wrapped multi-line cells, lines, rectangles and pictures, a page
// header and footer run on every page, an alias that becomes the total page count, and a filter
// that every text passes before it is drawn.
//
// Drawing is recorded per page and written out in batches of finished pages, so a long document
// holds what it drew on a batch of pages at most; a text that holds the alias for the total page
// count is kept back until Output, when the count is known, and then aligned in its cell.
//
// Errors are sticky: the first failure (an unknown font, a picture that cannot be read) is kept,
// every later drawing call does nothing, and Output returns the error. ClearError lets a caller go
// on without what failed (a logo that cannot be placed).
//
// Positions follow the usual writer conventions: the origin is the top-left corner of the page, y
// grows downwards, the current position moves as cells are written, and a cell's text sits on a
// baseline at half the cell height plus 0.3 times the font size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "pdf/font.h"
#include "pdf/image.h"

namespace lumeo::pdf {

enum class Orientation { Portrait, Landscape };
enum class Align { Left, Center, Right };
// Where the position goes after a cell: to its right, to the left margin of the next line, or
// straight below the cell.
enum class Next { Right, NewLine, Below };

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Cell edges to draw, combined with |.
enum Border : unsigned { kNoBorder = 0, kLeft = 1, kTop = 2, kRight = 4, kBottom = 8, kFrame = 15 };

inline constexpr double kA4Width = 210.0, kA4Height = 297.0;  // millimetres
inline constexpr double kPointMm = 25.4 / 72.0;               // one point in millimetres

// One text as it was drawn, for checking a layout without reading the PDF back.
struct DrawnText {
  std::string text;  // as drawn (the alias not yet replaced)
  std::string family, style;
  double sizePt = 0;
  double x = 0, baseline = 0;  // start of the text
  double cellX = 0, cellY = 0, cellW = 0, cellH = 0;
  Align align = Align::Left;
  Rgb color;
  bool bold() const { return style.find('B') != std::string::npos; }
};

struct DrawnImage {
  std::string name;
  double x = 0, y = 0, w = 0, h = 0;
};

class Document {
 public:
  explicit Document(Orientation orientation = Orientation::Portrait);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The orientation of the current page (of the next one before the first).
  Orientation orientation() const { return orientation_; }
  double PageWidth() const { return pageW_; }
  double PageHeight() const { return pageH_; }

  // Margins default to 10 mm; the automatic page break is on with a bottom margin of 20 mm.
  void SetMargins(double left, double top, double right);
  double LeftMargin() const { return lMargin_; }
  double TopMargin() const { return tMargin_; }
  double RightMargin() const { return rMargin_; }
  // With the break on, a cell that would reach below the page height less the bottom margin
  // starts a new page first (never inside the header or footer).
  void SetAutoPageBreak(bool on, double bottomMargin);
  double BreakLine() const { return pageH_ - bMargin_; }
  // Inner space between a cell's edge and its text (1 mm by default).
  void SetCellMargin(double mm) { cMargin_ = mm; }
  double CellMargin() const { return cMargin_; }
  // The text that stands for the total page count in any text drawn ("{nb}" by default).
  void SetAliasNbPages(std::string alias) { alias_ = std::move(alias); }
  // A filter that every text of Cell, MultiCell and SplitLines passes before it is measured and
  // drawn (the fonts' symbol replacements); none by default. StringWidth measures as given.
  void SetTextFilter(std::function<std::string(std::string_view)> filter) {
    filter_ = std::move(filter);
  }
  // The text as the filter leaves it.
  std::string Filtered(std::string_view text) const {
    return filter_ ? filter_(text) : std::string(text);
  }

  // The header runs at the top of every new page, the footer when a page is finished. Changes of
  // font, colour and line width made inside them do not leak into the page's content.
  void SetHeader(std::function<void(Document&)> header) { header_ = std::move(header); }
  void SetFooter(std::function<void(Document&)> footer) { footer_ = std::move(footer); }

  void AddPage();
  // A page in the given orientation; the pages after it keep that orientation.
  void AddPage(Orientation orientation);
  int PageNo() const { return int(pages_.size()); }

  // Fonts: a face registered under a family (any letter case) and a style ("", "B", "I", "BI").
  void AddFont(std::string_view family, std::string_view style, FontRef font);
  // Faces that draw the characters a text's own face lacks, tried in order, for texts of every
  // family and style; they are embedded as subsets like the others. A character that no face has
  // is drawn as U+FFFD (the missing-glyph box when no face has that either). ASCII always comes
  // from the text's own face. The faces are asked for the first time a text needs a character its
  // own face lacks, so a document that never does leaves them unloaded; what the function returns
  // must outlive the document.
  void SetFallbackFonts(std::function<const std::vector<FontRef>&()> faces) {
    fallbackSource_ = std::move(faces);
    fallbacks_ = nullptr;
  }
  // Size in points. An unregistered family or style puts the document in the error state.
  void SetFont(std::string_view family, std::string_view style, double sizePt);
  void SetFontSize(double sizePt);
  double FontSizePt() const { return fontPt_; }
  // Width of a text in the current font and size, in millimetres; 0 in the error state or with
  // no font set.
  double StringWidth(std::string_view text) const;

  void SetTextColor(Rgb c) { textColor_ = c; }
  void SetFillColor(Rgb c) { fillColor_ = c; }
  void SetDrawColor(Rgb c) { drawColor_ = c; }
  void SetLineWidth(double mm) { lineWidth_ = mm; }
  Rgb TextColor() const { return textColor_; }
  double LineWidth() const { return lineWidth_; }

  double X() const { return x_; }
  double Y() const { return y_; }
  void SetX(double x) { x_ = x; }
  // Moves to y and back to the left margin.
  void SetY(double y) { x_ = lMargin_, y_ = y; }
  void SetXY(double x, double y) { x_ = x, y_ = y; }
  // To the left margin, h lower (the height of the last cell when h < 0).
  void Ln(double h = -1);

  // A cell of width w (0: up to the right margin) and height h at the current position.
  void Cell(double w, double h, std::string_view text, unsigned border = kNoBorder,
            Next next = Next::Right, Align align = Align::Left, bool fill = false);
  // A text wrapped into lines of width w (0: up to the right margin), each line a cell of height
  // h below the previous; lines break at blanks, a word wider than the line at a character, and
  // at every line feed. Afterwards the position is at the left margin below the last line.
  void MultiCell(double w, double h, std::string_view text, unsigned border = kNoBorder,
                 Align align = Align::Left, bool fill = false);
  // The lines MultiCell would make of the text at width w.
  std::vector<std::string> SplitLines(std::string_view text, double w) const;

  void Line(double x1, double y1, double x2, double y2);
  void Rect(double x, double y, double w, double h, bool fill, bool stroke);

  // Pictures: registered once under a name from their bytes, then placed any number of times.
  // A picture that cannot be read puts the document in the error state and returns that error.
  base::Status RegisterImage(std::string_view name, std::string_view bytes, ImageKind kind);
  bool HasImage(std::string_view name) const;
  std::optional<PixelSize> ImageInfo(std::string_view name) const;
  // Places a registered picture with its top-left corner at (x, y); the position does not move.
  void Image(std::string_view name, double x, double y, double w, double h);

  bool Failed() const { return error_.has_value(); }
  const base::Error* LastError() const { return error_ ? &*error_ : nullptr; }
  void ClearError() { error_.reset(); }
  // Puts the document in the error state unless it already is.
  void SetError(base::Error e);

  // Finishes the last page (a document without pages gets one) and renders the document.
  base::Result<std::string> Output();

  // What was drawn on a page (1-based), in drawing order: of the last pages (Output keeps up to
  // 64), for every page of a shorter document.
  std::vector<DrawnText> Texts(int page) const;
  std::vector<DrawnImage> Images(int page) const;

  struct Op;
  struct Page;
  struct PlacedImage;
  struct Out;
  struct Drawn;

 private:
  struct FontSlot {
    std::string family, style;
    FontRef font;
  };
  void finishPage();
  void beginPage();
  // Faces get their numbers as fonts are met; the file of out_ is begun on first use.
  void syncFaces();
  // Draws the operations [from, to) of a page into the content pieces of out; with total
  // unknown, texts holding the alias become pieces of their own.
  void render(const Page& page, size_t from, size_t to, const std::string* total, Drawn& out) const;
  // Writes the finished pages not written yet; keep holds on to what was drawn on them.
  base::Status writePages(const std::string* total, bool keep);
  void drawText(double x, double baseline, std::string_view text, double cellX, double cellW,
                Align align);
  std::vector<std::string> wrap(std::string_view text, double wmax) const;
  // Width of a text drawn in a face, in thousandths of the font size, fallbacks included.
  double textWidth(const Font& own, std::string_view text) const;
  const FontSlot* currentFont() const { return font_ < 0 ? nullptr : &fonts_[size_t(font_)]; }

  Orientation orientation_;
  double pageW_, pageH_;
  double lMargin_ = 10, tMargin_ = 10, rMargin_ = 10, bMargin_ = 20, cMargin_ = 1;
  bool autoBreak_ = true;
  std::string alias_ = "{nb}";
  std::function<void(Document&)> header_, footer_;
  std::function<std::string(std::string_view)> filter_;
  bool inHeader_ = false, inFooter_ = false, closed_ = false, rawLines_ = false;

  std::vector<FontSlot> fonts_;
  std::function<const std::vector<FontRef>&()> fallbackSource_;
  mutable const std::vector<FontRef>* fallbacks_ = nullptr;  // once asked for
  // The fallback faces, asked for now if they were not yet (only while the document is being
  // built, on its own thread); and those asked for so far, for the pages drawn on several threads.
  const std::vector<FontRef>& fallbacks() const;
  const std::vector<FontRef>& fallbacksLoaded() const;
  int font_ = -1;
  double fontPt_ = 12;
  Rgb textColor_, fillColor_{255, 255, 255}, drawColor_;
  double lineWidth_ = 0.2;
  double x_ = 0, y_ = 0, lastH_ = 0;

  std::vector<std::unique_ptr<Page>> pages_;  // null once written out and let go
  size_t written_ = 0;                          // pages_ before this one are in out_
  size_t lastOps_ = 0, lastText_ = 0;           // the size of the page before, for the next one
  std::unique_ptr<Out> out_;
  std::vector<std::unique_ptr<PlacedImage>> images_;
  std::map<std::string, size_t, std::less<>> imageByName_;
  std::optional<base::Error> error_;
};

}  // namespace lumeo::pdf
