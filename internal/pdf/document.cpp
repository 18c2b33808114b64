/*
 * Builds a PDF in memory in two stages: drawing calls record operations on the current page, and
 * these are later turned into compressed content streams. Cell, Line, Rect and Image copy the
 * current font, colours and line width into an operation, AddPage hands finished pages to
 * writePages in batches, and Output writes the rest with the fonts, pictures and page tree. Out
 * carries the file and the glyphs and pictures used from batch to batch, so that fonts can be
 * embedded as subsets at the end. Texts that hold the page-count placeholder are set aside until
 * Output knows the count. A font must be added before it is chosen, a page begun before a cell is
 * written, and a picture registered before it is placed. The first error is kept in error_, stops
 * further drawing and is returned by Output.
 */
#include "pdf/document.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/parallel.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "pdf/font_impl.h"
#include "pdf/pdf_file.h"
#include "pdf/subset.h"

namespace lumeo::pdf {

using base::Error;
using base::Errorf;

// One recorded drawing step with its own copy of the font, colours and line width, so later
// changes of the document's state do not touch it. Which fields count depends on kind.
struct Document::Op {
  enum Kind : uint8_t { kText, kLine, kRect, kImage };
  Kind kind = kText;
  // alias marks a text that holds the page-count placeholder. Its final width is unknown when it
  // is recorded, which is why align, margin and the cell's position are kept as well.
  bool fill = false, stroke = false, alias = false;
  Align align = Align::Left;
  int16_t font = -1;
  Rgb color;   // text or fill colour
  Rgb stroked; // line or rectangle edge colour
  float lineWidth = 0.2f;
  float sizePt = 0;
  float margin = 0;
  uint32_t image = 0;
  uint32_t textAt = 0, textLen = 0;  // in the page's text
  double x = 0, y = 0;  // text: start and baseline; line: first point; rectangle and picture: corner
  double w = 0, h = 0;  // line: second point
  double cellX = 0, cellY = 0, cellW = 0, cellH = 0;
};

// Operations refer to the page's text by offset and length rather than by view, because the string
// may move in memory as it grows.
struct Document::Page {
  double w = 0, h = 0;  // millimetres: each page keeps the orientation it was begun in
  std::vector<Op> ops;
  std::string text;  // the texts of the page's text operations, one after the other
  std::string_view textOf(const Op& op) const {
    return std::string_view(text).substr(op.textAt, op.textLen);
  }
};

struct Document::PlacedImage {
  std::string name;
  PixelSize size;
  ImageKind kind = ImageKind::Png;
  std::string data;   // JPEG: the file as it is; PNG: the pixels as RGB
  std::string alpha;  // PNG: one byte of opacity per pixel, empty when the picture is opaque
  int components = 3;
  bool adobe = false;
};

namespace {

// Pages are written out in batches as they are finished, so that a long document never holds
// what it drew on more than a batch of pages; the last batch is written when the document ends and
// keeps what was drawn, for Texts and Images.
constexpr size_t kPageBatch = 64;

// Brings a style to one spelling so that slots compare equal: "ib", "BI" and "bi" become "BI", and
// other letters are dropped.
std::string normStyle(std::string_view style) {
  bool b = false, i = false;
  for (char c : style) {
    if (c == 'B' || c == 'b') b = true;
    if (c == 'I' || c == 'i') i = true;
  }
  return std::string(b ? "B" : "") + (i ? "I" : "");
}

// The face and glyph that draw a character beyond ASCII: the text's own face when it has the
// character, else the first fallback that has it, else U+FFFD the same way.
struct Pick {
  // Borrowed from the own face or from the fallback list, which must outlive the pick.
  const Font* font;
  unsigned glyph;
};
// The fallbacks are asked for only once the own face lacks the character.
template <class Fallbacks>
Pick pick(const Font& own, const Fallbacks& fallbacks, char32_t c) {
  // Runs at most twice: once for the character and once for U+FFFD. When no face has even that,
  // glyph 0 of the own face is drawn.
  for (;;) {
    if (unsigned g = own.Glyph(c)) return {&own, g};
    for (const auto& f : fallbacks())
      if (unsigned g = f->Glyph(c)) return {f.get(), g};
    if (c == 0xFFFD) return {&own, 0};
    c = 0xFFFD;
  }
}

// What a header or footer may change while it draws. It is put back afterwards so that the body
// goes on with its own font and colours.
struct SavedState {
  int font;
  double pt;
  Rgb text, fill, draw;
  double lw;
};

}  // namespace

Document::Document(Orientation orientation) : orientation_(orientation) {
  pageW_ = orientation == Orientation::Landscape ? kA4Height : kA4Width;
  pageH_ = orientation == Orientation::Landscape ? kA4Width : kA4Height;
}


// x_ is left alone, so a new left margin takes hold at the next line or page.
void Document::SetMargins(double left, double top, double right) {
  lMargin_ = left, tMargin_ = top, rMargin_ = right;
}

void Document::SetAutoPageBreak(bool on, double bottomMargin) {
  autoBreak_ = on;
  bMargin_ = bottomMargin;
}

// Later errors are mostly consequences of the first, so the first one is kept and the others are
// dropped.
void Document::SetError(Error e) {
  if (!error_) error_ = std::move(e);
}

void Document::AddFont(std::string_view family, std::string_view style, FontRef font) {
  if (!font) {
    SetError(Errorf("the font {} could not be set up", family));
    return;
  }
  std::string fam = base::ToLower(family), st = normStyle(style);
  // Replacing the font inside its slot keeps the slot's index, which font_ and recorded operations
  // refer to.
  for (auto& f : fonts_) {
    if (f.family == fam && f.style == st) {
      f.font = std::move(font);
      return;
    }
  }
  fonts_.push_back({std::move(fam), std::move(st), std::move(font)});
}

// The choice is held as an index into fonts_. An unknown family or style becomes the document's
// error and leaves the current font and size as they were.
void Document::SetFont(std::string_view family, std::string_view style, double sizePt) {
  std::string fam = base::ToLower(family), st = normStyle(style);
  for (size_t i = 0; i < fonts_.size(); i++) {
    if (fonts_[i].family == fam && fonts_[i].style == st) {
      font_ = int(i);
      fontPt_ = sizePt;
      return;
    }
  }
  SetError(Errorf("the font {}{} is not set up in this document", family,
                  st.empty() ? "" : " (" + st + ")"));
}

void Document::SetFontSize(double sizePt) { fontPt_ = sizePt; }

// The source is asked at the first need and the address of its list is kept, so that list must
// live as long as this document uses it.
const std::vector<FontRef>& Document::fallbacks() const {
  if (!fallbacks_ && fallbackSource_) fallbacks_ = &fallbackSource_();
  return fallbacksLoaded();
}

// Returns what is there without asking the source. render relies on this: it runs on several
// threads, and loading there would write fallbacks_ from all of them.
const std::vector<FontRef>& Document::fallbacksLoaded() const {
  static const std::vector<FontRef> none;
  return fallbacks_ ? *fallbacks_ : none;
}

// The result is in thousandths of the font size. ASCII takes its advance from the face's table and
// does not look at the fallbacks, which matches how render picks glyphs; the two must agree or
// aligned text would shift.
double Document::textWidth(const Font& own, std::string_view text) const {
  if (!fallbackSource_) return own.Width(text);
  double w = 0;
  const auto& ascii = own.impl().asciiAdvance;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      w += ascii[b];
      i++;
    } else {
      Pick p = pick(own, [this]() -> const auto& { return fallbacks(); }, base::NextRune(text, i));
      w += p.font->GlyphAdvance(p.glyph);
    }
  }
  return w;
}

double Document::StringWidth(std::string_view text) const {
  const FontSlot* f = currentFont();
  if (error_ || !f) return 0;
  // A text of 500 units at 10 points is 5 points wide, and kPointMm turns that into about 1.76 mm.
  return textWidth(*f->font, text) * fontPt_ * kPointMm / 1000.0;
}

// A negative h means the height of the last cell; 0 returns to the left margin on the same line.
void Document::Ln(double h) {
  x_ = lMargin_;
  y_ += h < 0 ? lastH_ : h;
}

void Document::beginPage() {
  auto page = std::make_unique<Page>();
  // A page of a long report holds about as much as the one before it.
  if (!pages_.empty() && pages_.back()) {
    // A page already written out has been released and is null here; writePages stored its sizes
    // in the same two fields before letting it go.
    lastOps_ = pages_.back()->ops.size(), lastText_ = pages_.back()->text.size();
  }
  page->ops.reserve(lastOps_);
  page->text.reserve(lastText_);
  page->w = pageW_;
  page->h = pageH_;
  pages_.push_back(std::move(page));
  x_ = lMargin_;
  y_ = tMargin_;
}

// inFooter_ keeps Cell from breaking the page while the footer writes below the break line. The
// saved state is put back, but x_ and y_ stay where the footer left them.
void Document::finishPage() {
  if (!footer_ || pages_.empty()) return;
  SavedState s{font_, fontPt_, textColor_, fillColor_, drawColor_, lineWidth_};
  inFooter_ = true;
  footer_(*this);
  inFooter_ = false;
  font_ = s.font, fontPt_ = s.pt, textColor_ = s.text, fillColor_ = s.fill, drawColor_ = s.draw;
  lineWidth_ = s.lw;
}

void Document::AddPage() { AddPage(orientation_); }

void Document::AddPage(Orientation orientation) {
  if (error_ || closed_) return;
  SavedState s{font_, fontPt_, textColor_, fillColor_, drawColor_, lineWidth_};
  // The footer belongs to the page being left, so it is drawn before the orientation and page size
  // change.
  finishPage();
  orientation_ = orientation;
  pageW_ = orientation == Orientation::Landscape ? kA4Height : kA4Width;
  pageH_ = orientation == Orientation::Landscape ? kA4Width : kA4Height;
  font_ = s.font, fontPt_ = s.pt, textColor_ = s.text, fillColor_ = s.fill, drawColor_ = s.draw;
  lineWidth_ = s.lw;
  // The page about to begin is not counted yet, so the 65th page triggers writing the first 64.
  // The null total says that the page count is still unknown, and false lets the written pages be
  // released.
  if (pages_.size() - written_ >= kPageBatch) {
    if (auto st = writePages(nullptr, false); !st) {
      SetError(st.error());
      return;
    }
  }
  beginPage();
  // Font, colours and line width are restored after the header, but x_ and y_ are not: the body
  // starts where the header stopped.
  if (header_) {
    inHeader_ = true;
    header_(*this);
    inHeader_ = false;
    font_ = s.font, fontPt_ = s.pt, textColor_ = s.text, fillColor_ = s.fill, drawColor_ = s.draw;
    lineWidth_ = s.lw;
  }
}

// Records the text with the current font and colour. The cell's box is kept beside the start point
// for Texts and for aligning a page count again; Cell sets lastH_ beforehand, so cellH is the
// height of this cell.
void Document::drawText(double x, double baseline, std::string_view text, double cellX,
                        double cellW, Align align) {
  Op op;
  op.kind = Op::kText;
  op.font = int16_t(font_);
  op.sizePt = float(fontPt_);
  op.color = textColor_;
  op.x = x;
  op.y = baseline;
  op.cellX = cellX;
  op.cellW = cellW;
  op.cellY = y_;
  op.cellH = lastH_;
  op.align = align;
  op.margin = float(cMargin_);
  op.alias = !alias_.empty() && text.find(alias_) != std::string_view::npos;
  // A character that the text's face lacks brings in the fallback faces before any page that
  // shows it is drawn.
  if (!fallbacks_ && fallbackSource_ && font_ >= 0) {
    const Font& own = *fonts_[size_t(font_)].font;
    // The scan ends as soon as the fallbacks are loaded. A text of plain ASCII, or one that its
    // own face covers, leaves them unloaded.
    for (size_t i = 0; i < text.size() && !fallbacks_;) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        i++;
      } else if (!own.Glyph(base::NextRune(text, i))) {
        (void)fallbacks();
      }
    }
  }
  Page& page = *pages_.back();
  // The offset has to be taken before the text is appended.
  op.textAt = uint32_t(page.text.size());
  op.textLen = uint32_t(text.size());
  page.text.append(text);
  page.ops.push_back(op);
}

// The box is recorded before the text, so a fill lies beneath it. The cell may first move to a new
// page, and its position is read only after that.
void Document::Cell(double w, double h, std::string_view text, unsigned border, Next next,
                    Align align, bool fill) {
  if (error_) return;
  if (pages_.empty()) {
    SetError(Error("a cell was written before the first page was added"));
    return;
  }
  // Headers and footers are exempt: a break inside one would call AddPage, which draws a footer
  // and a header again, without end.
  if (autoBreak_ && !inHeader_ && !inFooter_ && y_ + h > BreakLine()) {
    double x = x_;
    AddPage();
    if (error_) return;
    // The column is kept across the break, so a table row goes on at the same x; y_ comes from the
    // new page.
    x_ = x;
  }
  // A width of 0 reaches from the current x to the right margin.
  if (w == 0) w = pageW_ - rMargin_ - x_;
  auto& ops = pages_.back()->ops;
  // A full frame and a fill share one rectangle, so both are painted by a single operation. A
  // partial border is drawn below as separate lines, on top of any fill.
  if (fill || border == kFrame) {
    Op op;
    op.kind = Op::kRect;
    op.fill = fill;
    op.stroke = border == kFrame;
    op.color = fillColor_;
    op.stroked = drawColor_;
    op.lineWidth = float(lineWidth_);
    op.x = x_, op.y = y_, op.w = w, op.h = h;
    ops.push_back(std::move(op));
  }
  if (border != kFrame && border != kNoBorder) {
    auto edge = [&](double x1, double y1, double x2, double y2) {
      Op op;
      op.kind = Op::kLine;
      op.stroked = drawColor_;
      op.lineWidth = float(lineWidth_);
      op.x = x1, op.y = y1, op.w = x2, op.h = y2;
      ops.push_back(std::move(op));
    };
    if (border & kLeft) edge(x_, y_, x_, y_ + h);
    if (border & kTop) edge(x_, y_, x_ + w, y_);
    if (border & kRight) edge(x_ + w, y_, x_ + w, y_ + h);
    if (border & kBottom) edge(x_, y_ + h, x_ + w, y_ + h);
  }
  // Set before drawText, which copies it into the operation, and kept for a later Ln with a
  // negative height.
  lastH_ = h;
  std::string filtered;
  // The lines of a MultiCell are filtered already; a header or footer that a page break runs
  // in the middle of one is not.
  if (filter_ && !text.empty() && (!rawLines_ || inHeader_ || inFooter_)) {
    filtered = filter_(text);
    text = filtered;
  }
  if (!text.empty()) {
    if (!currentFont()) {
      SetError(Error("a text was written before a font was chosen"));
      return;
    }
    double dx = cMargin_;
    // In a cell 40 mm wide with a margin of 1 mm, a text of 12 mm starts 27 mm in when aligned
    // right and 14 mm in when centred. The width is measured after filtering, on the text that is
    // drawn.
    if (align != Align::Left) {
      double sw = StringWidth(text);
      dx = align == Align::Right ? w - cMargin_ - sw : (w - sw) / 2;
    }
    // The baseline lies 0.3 of the font size below the middle of the cell, which centres the
    // letters by eye. At 10 points in a cell 8 mm high that is 4 + 1.06 = 5.06 mm from the top.
    drawText(x_ + dx, y_ + 0.5 * h + 0.3 * fontPt_ * kPointMm, text, x_, w, align);
  }
  switch (next) {
    case Next::Right:
      x_ += w;
      break;
    case Next::NewLine:
      x_ = lMargin_;
      y_ += h;
      break;
    case Next::Below:
      y_ += h;
      break;
  }
}

// Greedy wrapping: characters are added until the line exceeds wmax, then the line breaks at its
// last space, or inside the word when it has none. An empty text gives one empty line, so a
// MultiCell still draws one cell.
std::vector<std::string> Document::wrap(std::string_view text, double wmax) const {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != '\r') s.push_back(c);
  }
  // One newline at the end closes the last line rather than opening another; a second one still
  // gives an empty line.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  std::vector<std::string> lines;
  const FontSlot* f = currentFont();
  // After an error the scale is 0, so characters add no width to the line.
  double scale = (f && !error_) ? fontPt_ * kPointMm / 1000.0 : 0;
  size_t i = 0, j = 0, n = s.size();
  // In the loop below j is where the line starts, i the character being looked at, sep the last
  // space since j and l the width so far in millimetres.
  std::optional<size_t> sep;
  double l = 0;
  while (i < n) {
    size_t at = i;
    char32_t c = base::NextRune(s, at);
    if (c == '\n') {
      lines.push_back(s.substr(j, i - j));
      i = j = at;
      sep.reset();
      l = 0;
      continue;
    }
    if (c == ' ') sep = i;
    if (f) {
      Pick p = c < 0x80 ? Pick{f->font.get(), f->font->Glyph(c)}
                        : pick(*f->font, [this]() -> const auto& { return fallbacks(); }, c);
      l += p.font->GlyphAdvance(p.glyph) * scale;
    }
    if (l > wmax) {
      // With room for four equal characters, "ab cd" overflows at the "d": the line "ab" is taken,
      // the space is dropped, and reading resumes at the "c", whose width is then counted again.
      // Without a space the line ends before the character that overflowed.
      if (!sep) {
        if (i == j) i = at;  // a line holds at least one character
        lines.push_back(s.substr(j, i - j));
      } else {
        lines.push_back(s.substr(j, *sep - j));
        i = *sep + 1;
      }
      sep.reset();
      j = i;
      l = 0;
    } else {
      i = at;
    }
  }
  // A text that ends exactly where a line broke gets no empty line after it.
  if (i > j || lines.empty()) lines.push_back(s.substr(j, i - j));
  return lines;
}

// Filters and wraps as MultiCell does, so the number of lines can be known before drawing. With w
// = 0 the result depends on the current x.
std::vector<std::string> Document::SplitLines(std::string_view text, double w) const {
  if (w == 0) w = pageW_ - rMargin_ - x_;
  if (filter_) return wrap(filter_(text), w - 2 * cMargin_);
  return wrap(text, w - 2 * cMargin_);
}

void Document::MultiCell(double w, double h, std::string_view text, unsigned border, Align align,
                         bool fill) {
  if (error_) return;
  if (w == 0) w = pageW_ - rMargin_ - x_;
  // The text is filtered once, before it is wrapped; its lines go to Cell as they are.
  auto lines = wrap(filter_ ? filter_(text) : std::string(text), w - 2 * cMargin_);
  // Clears the flag on every way out, including the early return after a failed Cell. If it stayed
  // set, later cells would skip the filter.
  struct Raw {
    bool& on;
    explicit Raw(bool& b) : on(b) { on = true; }
    ~Raw() { on = false; }
  } raw(rawLines_);
  // The sides go on every line, the top edge on the first and the bottom edge on the last, so
  // three framed lines look like one box. A single line gets both top and bottom.
  unsigned sides = border == kFrame ? (kLeft | kRight) : (border & (kLeft | kRight));
  unsigned top = border == kFrame ? kTop : (border & kTop);
  unsigned bottom = border == kFrame ? kBottom : (border & kBottom);
  for (size_t k = 0; k < lines.size(); k++) {
    unsigned b = sides | (k == 0 ? top : 0) | (k + 1 == lines.size() ? bottom : 0);
    // Next::Below keeps x, so the lines stack in one column; the return to the left margin comes
    // after the last one.
    Cell(w, h, lines[k], b, Next::Below, align, fill);
    if (error_) return;
  }
  x_ = lMargin_;
}

// Without a page the line is dropped silently, unlike Cell and Image, which record an error.
void Document::Line(double x1, double y1, double x2, double y2) {
  if (error_ || pages_.empty()) return;
  Op op;
  op.kind = Op::kLine;
  op.stroked = drawColor_;
  op.lineWidth = float(lineWidth_);
  op.x = x1, op.y = y1, op.w = x2, op.h = y2;
  pages_.back()->ops.push_back(std::move(op));
}

// A rectangle that is neither filled nor stroked is not recorded; render would otherwise stroke
// it, since that is its last choice.
void Document::Rect(double x, double y, double w, double h, bool fill, bool stroke) {
  if (error_ || pages_.empty() || (!fill && !stroke)) return;
  Op op;
  op.kind = Op::kRect;
  op.fill = fill;
  op.stroke = stroke;
  op.color = fillColor_;
  op.stroked = drawColor_;
  op.lineWidth = float(lineWidth_);
  op.x = x, op.y = y, op.w = w, op.h = h;
  pages_.back()->ops.push_back(std::move(op));
}

base::Status Document::RegisterImage(std::string_view name, std::string_view bytes,
                                     ImageKind kind) {
  if (error_) return std::unexpected(*error_);
  // A name that is already registered succeeds without its bytes being looked at, so the first
  // picture under a name stays.
  if (HasImage(name)) return {};
  // A failure is both returned and kept as the document's error, so a bad picture stops the whole
  // document even if the caller ignores the status.
  auto fail = [&](Error e) -> base::Status {
    SetError(e);
    return std::unexpected(std::move(e));
  };
  // The bytes decide: a logo labelled PNG that holds a JPEG still prints.
  auto sniffed = SniffImage(bytes);
  if (!sniffed) {
    return fail(Error(kind == ImageKind::Png ? "the picture is not a readable PNG image"
                                             : "the picture is not a readable JPEG image"));
  }
  auto size = ImageSize(bytes);
  if (!size || size->width <= 0 || size->height <= 0) {
    return fail(Error("the picture's size could not be read"));
  }
  // Checked on the size read from the bytes, before a PNG is unpacked into memory. The product is
  // computed in long long because two int sides could overflow.
  if (size->width > kMaxImageSide || size->height > kMaxImageSide ||
      (long long)size->width * size->height > kMaxImagePixels) {
    return fail(Errorf("the picture is too large to place ({} x {} pixels)", size->width,
                       size->height));
  }
  auto img = std::make_unique<PlacedImage>();
  img->name.assign(name);
  img->size = *size;
  img->kind = *sniffed;
  if (*sniffed == ImageKind::Png) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
      return fail(Error("the picture is not a readable PNG image"));
    }
    // Asking for RGBA makes libpng convert palette, grey and 16-bit pictures to four bytes per
    // pixel, so the loop below handles one layout.
    png.format = PNG_FORMAT_RGBA;
    std::string rgba(PNG_IMAGE_SIZE(png), '\0');
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
      png_image_free(&png);
      return fail(Error("the picture is not a readable PNG image"));
    }
    size_t pixels = size_t(png.width) * png.height;
    img->size = {int(png.width), int(png.height)};
    img->data.resize(pixels * 3);
    img->alpha.resize(pixels);
    bool opaque = true;
    // PDF keeps opacity in a separate picture, so the four bytes are split: three go to the
    // colours and the fourth to the mask.
    for (size_t i = 0; i < pixels; i++) {
      std::memcpy(&img->data[i * 3], &rgba[i * 4], 3);
      img->alpha[i] = rgba[i * 4 + 3];
      opaque = opaque && uint8_t(rgba[i * 4 + 3]) == 255;
    }
    // An empty alpha tells Output to write no mask at all.
    if (opaque) img->alpha.clear();
  } else {
    auto frame = ReadJpegFrame(bytes);
    // These three counts are the ones Output has a colour space for: grey, RGB and CMYK.
    if (!frame || (frame->components != 1 && frame->components != 3 && frame->components != 4)) {
      return fail(Error("the picture is not a readable JPEG image"));
    }
    // The JPEG goes into the file as it is.
    img->data.assign(bytes);
    img->components = frame->components;
    img->adobe = frame->adobe;
  }
  // The index is taken before the picture is appended, so it is the place the picture is about to
  // get. Recorded operations and the /Im names use this index.
  imageByName_.emplace(img->name, images_.size());
  images_.push_back(std::move(img));
  return {};
}

bool Document::HasImage(std::string_view name) const {
  return imageByName_.find(name) != imageByName_.end();
}

std::optional<PixelSize> Document::ImageInfo(std::string_view name) const {
  auto it = imageByName_.find(name);
  if (it == imageByName_.end()) return std::nullopt;
  return images_[it->second]->size;
}

void Document::Image(std::string_view name, double x, double y, double w, double h) {
  if (error_) return;
  auto it = imageByName_.find(name);
  if (it == imageByName_.end()) {
    SetError(Errorf("the picture {} was placed before it was registered", name));
    return;
  }
  if (pages_.empty()) {
    SetError(Error("a picture was placed before the first page was added"));
    return;
  }
  const auto& img = *images_[it->second];
  double pw = img.size.width, ph = img.size.height;
  // Without a size the picture is placed at 96 pixels to the inch, so 192 pixels become 50.8 mm.
  // With one side given the other follows the proportions: 200 by 100 pixels at w = 50 gives h =
  // 25.
  if (w <= 0 && h <= 0) {
    w = pw * 25.4 / 96, h = ph * 25.4 / 96;
  } else if (w <= 0) {
    w = h * pw / ph;
  } else if (h <= 0) {
    h = w * ph / pw;
  }
  Op op;
  op.kind = Op::kImage;
  op.image = uint32_t(it->second);
  op.x = x, op.y = y, op.w = w, op.h = h;
  pages_.back()->ops.push_back(std::move(op));
}

// Pages count from 1. A number out of range, or a page whose contents were released after an early
// batch, gives an empty list.
std::vector<DrawnText> Document::Texts(int page) const {
  std::vector<DrawnText> out;
  if (page < 1 || page > int(pages_.size()) || !pages_[size_t(page - 1)]) return out;
  const Page& p = *pages_[size_t(page - 1)];
  for (const auto& op : p.ops) {
    if (op.kind != Op::kText) continue;
    const auto& slot = fonts_[size_t(op.font)];
    out.push_back({std::string(p.textOf(op)), slot.family, slot.style, op.sizePt, op.x, op.y, op.cellX, op.cellY,
                   op.cellW, op.cellH, op.align, op.color});
  }
  return out;
}

// Answers for the same pages as Texts, in the order the pictures were placed.
std::vector<DrawnImage> Document::Images(int page) const {
  std::vector<DrawnImage> out;
  if (page < 1 || page > int(pages_.size()) || !pages_[size_t(page - 1)]) return out;
  for (const auto& op : pages_[size_t(page - 1)]->ops) {
    if (op.kind == Op::kImage) out.push_back({images_[op.image]->name, op.x, op.y, op.w, op.h});
  }
  return out;
}

namespace {

// A face as the document uses it: the glyphs shown, and the character each stands for.
struct FaceUse {
  // Both vectors are indexed by glyph number. type0 is the number of the face's font object and
  // stays 0 for a face that no page shows.
  const Font* font = nullptr;
  std::vector<bool> glyphs;
  std::vector<char32_t> chars;
  int type0 = 0;
};

// One colour component, 0 to 1 in thousandths.
void appendColor(std::string& out, Rgb c, const char* op) {
  for (uint8_t v : {c.r, c.g, c.b}) {
    // Adding 127 rounds to the nearest thousandth: 128 gives 128127 / 255 = 502, and 255 gives
    // exactly 1000.
    AppendMillis(out, (v * 1000 + 127) / 255);
    out.push_back(' ');
  }
  out += op;
  out.push_back('\n');
}

// A glyph number as the two bytes of a literal string, escaped where PDF syntax needs it.
void appendGlyph(std::string& out, unsigned g) {
  for (unsigned char b : {static_cast<unsigned char>(g >> 8), static_cast<unsigned char>(g & 0xFF)}) {
    // Brackets and the backslash have meaning inside a literal string. Glyph 40 has the bytes 0
    // and 40, and 40 is an opening bracket, so a backslash goes before it.
    if (b == '(' || b == ')' || b == '\\') {
      out.push_back('\\');
      out.push_back(char(b));
    } else if (b == '\r') {
      // A bare carriage return in a literal string is read as a line feed, which would turn the
      // glyph into another one.
      out += "\\r";
    } else {
      out.push_back(char(b));
    }
  }
}

std::string hex4(unsigned v) { return fmt::format("{:04X}", v & 0xFFFF); }

std::string utf16Hex(char32_t c) {
  if (c < 0x10000) return hex4(unsigned(c));
  // Characters beyond U+FFFF become a surrogate pair: U+1F600 leaves F600, whose upper part 3D and
  // lower part 200 give D83D and DE00.
  c -= 0x10000;
  return hex4(0xD800 + unsigned(c >> 10)) + hex4(0xDC00 + unsigned(c & 0x3FF));
}

// The map from glyphs back to characters, so that text can be searched and copied.
std::string toUnicode(const FaceUse& u) {
  std::vector<std::pair<unsigned, char32_t>> pairs;
  // Glyph 0 stands for a missing character and is left out, as is a glyph without a known
  // character.
  for (size_t g = 1; g < u.glyphs.size(); g++) {
    if (u.glyphs[g] && u.chars[g]) pairs.emplace_back(unsigned(g), u.chars[g]);
  }
  std::string s =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A CMap block may hold at most 100 entries, so 250 glyphs are written as blocks of 100, 100 and
  // 50.
  for (size_t i = 0; i < pairs.size(); i += 100) {
    size_t n = std::min<size_t>(100, pairs.size() - i);
    s += fmt::format("{} beginbfchar\n", n);
    for (size_t k = i; k < i + n; k++) {
      s += "<" + hex4(pairs[k].first) + "> <" + utf16Hex(pairs[k].second) + ">\n";
    }
    s += "endbfchar\n";
  }
  s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return s;
}

// The widths of the glyphs shown, in runs of consecutive glyphs.
std::string widths(const FaceUse& u) {
  // Glyphs 3, 4 and 7 give "[3 [w3 w4] 7 [w7] ]": the number of the first glyph, then the widths
  // of the run.
  std::string s = "[";
  size_t g = 0, n = u.glyphs.size();
  while (g < n) {
    if (!u.glyphs[g]) {
      g++;
      continue;
    }
    s += fmt::format("{} [", g);
    while (g < n && u.glyphs[g]) {
      AppendNumber(s, u.font->GlyphAdvance(unsigned(g)));
      s.push_back(' ');
      g++;
    }
    // A run has at least one glyph, so the last character is the space after a width, and the
    // bracket takes its place.
    s.back() = ']';
    s.push_back(' ');
  }
  s += "]";
  return s;
}

// Six capital letters that name a subset, the same for the same glyphs of the same face.
std::string subsetTag(const FaceUse& u) {
  // The tag comes from the face's name and the glyph numbers in rising order, with nothing from
  // the clock or from chance, so the same document gives the same tag again.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (char c : u.font->impl().postscriptName) mix(uint8_t(c));
  for (size_t g = 0; g < u.glyphs.size(); g++) {
    if (u.glyphs[g]) mix(g);
  }
  std::string tag(6, 'A');
  for (auto& c : tag) {
    c = char('A' + h % 26);
    h /= 26;
  }
  return tag;
}

// A glyph a page shows, in the order it was first met there.
struct Shown {
  int face;
  unsigned glyph;
  char32_t ch;
};

}  // namespace

// One page drawn: its content in pieces (a piece with alias >= 0 is the text of that operation,
// which holds the page count and is drawn once the count is known), and what it showed.
struct Document::Drawn {
  // packed is a compressed stream and is empty when compression failed. For a waiting text it is
  // empty too, and alias holds the operation's index instead.
  struct Piece {
    std::string packed;
    int alias = -1;
  };
  std::vector<Piece> pieces;
  std::vector<Shown> shown;
  std::vector<uint32_t> images;
};

// The file being written, and what its pages used.
struct Document::Out {
  PdfFile file;
  int catalog = 0, pagesId = 0, info = 0, resources = 0;
  std::vector<FaceUse> faces;    // the faces of the slots and the fallbacks, numbered as /F1, /F2 ...
  std::vector<int> faceOfSlot;   // fonts_ -> faces
  std::vector<int> pageIds;      // per page
  std::vector<std::pair<double, double>> sizes;  // per page: width and height, millimetres
  std::vector<std::vector<int>> contents;  // per page: its content streams; 0 stands for an alias text
  std::vector<std::vector<std::pair<int, std::unique_ptr<Document::Page>>>> alias;  // per page: (piece, op)
  std::vector<bool> imageUsed;

  Out() {
    // Numbers are reserved before the objects are written, so that objects can refer to one
    // another in any order.
    catalog = file.Reserve(), pagesId = file.Reserve(), info = file.Reserve(), resources = file.Reserve();
  }
  int faceIndex(const Font* font) const {
    for (size_t i = 0; i < faces.size(); i++)
      if (faces[i].font == font) return int(i);
    return -1;
  }
  void addFace(const Font* font) {
    FaceUse u;
    u.font = font;
    u.glyphs.assign(font->impl().advance.size(), false);
    // Sized by the face's glyph count, so that a glyph number is a direct index.
    u.chars.assign(font->impl().advance.size(), 0);
    faces.push_back(std::move(u));
  }
  void note(const Drawn& d) {
    for (const Shown& s : d.shown) {
      FaceUse& u = faces[size_t(s.face)];
      // The first character seen for a glyph is kept, even if another character later shows the
      // same glyph.
      if (!u.glyphs[s.glyph]) {
        u.glyphs[s.glyph] = true;
        u.chars[s.glyph] = s.ch;
      }
    }
    for (uint32_t im : d.images) {
      // Grown as needed, because pictures can still be registered after earlier pages were
      // written.
      if (imageUsed.size() <= im) imageUsed.resize(im + 1, false);
      imageUsed[im] = true;
    }
  }
};

// Every family and style that names the same face shares one embedded subset; faces keep their
// numbers once given, so pages written early and late name them alike.
void Document::syncFaces() {
  if (!out_) out_ = std::make_unique<Out>();
  Out& o = *out_;
  // Starts after the slots already numbered and only appends. Streams written earlier name faces
  // by number, so an existing number must not change.
  for (size_t slot = o.faceOfSlot.size(); slot < fonts_.size(); slot++) {
    const Font* font = fonts_[slot].font.get();
    int at = o.faceIndex(font);
    if (at < 0) {
      o.addFace(font);
      at = int(o.faces.size() - 1);
    }
    o.faceOfSlot.push_back(at);
  }
  for (const auto& fb : fallbacksLoaded())
    if (fb && o.faceIndex(fb.get()) < 0) o.addFace(fb.get());
}

// Turns the operations from from up to to into content pieces. It changes only out and its own
// locals, so pages can be drawn at the same time; syncFaces must have run first. Without a total,
// a text holding the placeholder is set aside as a piece of its own.
void Document::render(const Page& page, size_t from, size_t to, const std::string* total, Drawn& out) const {
  const Out& o = *out_;
  const double k = 1.0 / kPointMm;  // points per millimetre
  auto pt = [k](double mm) { return std::llround(mm * k * 1000); };
  // PDF measures upwards from the bottom edge, while operations count down from the top: 20 mm
  // down on a page 297 mm high is 277 mm up, about 785.2 points.
  auto fromTop = [&](double mm) { return std::llround((page.h - mm) * k * 1000); };
  auto faceIndex = [&o](const Font* font) { return o.faceIndex(font); };
  std::string c;
  c.reserve((to - from) * 24 + page.text.size() * 2);
  // One mark per glyph and face, so a page reports a glyph once however often it is shown.
  std::vector<std::vector<bool>> seen(o.faces.size());
  bool inText = false;
  int curFace = -1;
  float curSize = -1;
  Rgb fillColor, strokeColor;
  bool filled = false, stroked = false;  // whether the colours above are set
  float curWidth = -1;
  long long lineX = 0, lineY = 0;  // start of the text line, in thousandths of a point
  // Ends the current stream and compresses it. The streams of a page are read as one, and a
  // waiting text placed between two of them sets its own font and colour, so nothing set before it
  // may be assumed afterwards.
  auto piece = [&](int alias) {
    if (inText) c += "ET\n";
    if (!c.empty()) out.pieces.push_back({Flate(c), -1});
    c.clear();
    if (alias >= 0) out.pieces.push_back({"", alias});
    // What follows sets its state afresh.
    inText = false, curFace = -1, curSize = -1, filled = stroked = false, curWidth = -1;
  };
  auto fill = [&](Rgb col) {
    if (filled && fillColor == col) return;
    appendColor(c, col, "rg");
    fillColor = col, filled = true;
  };
  // Colour and width are written only when they differ from the last ones set, which keeps a table
  // with many lines small.
  auto stroke = [&](Rgb col, float width) {
    if (!stroked || !(strokeColor == col)) {
      appendColor(c, col, "RG");
      strokeColor = col, stroked = true;
    }
    if (width != curWidth) {
      AppendNumber(c, width * k);
      c += " w\n";
      curWidth = width;
    }
  };
  auto rect = [&](double x, double y, double w, double h) {
    AppendMillis(c, pt(x));
    c.push_back(' ');
    // A PDF rectangle is given by its lower left corner, so the height is added before the flip.
    AppendMillis(c, fromTop(y + h));
    c.push_back(' ');
    AppendMillis(c, pt(w));
    c.push_back(' ');
    AppendMillis(c, pt(h));
    c += " re ";
  };
  for (size_t oi = from; oi < to; oi++) {
    const Op& op = page.ops[oi];
    if (op.kind == Op::kText && op.alias && !total) {
      piece(int(oi));
      continue;
    }
    // Lines, rectangles and pictures are not allowed inside a text block, so it is closed first.
    // Texts that follow each other share one block.
    if (op.kind != Op::kText && inText) {
      c += "ET\n";
      inText = false;
    }
    switch (op.kind) {
      case Op::kText: {
        if (!inText) {
          c += "BT\n";
          inText = true;
          // BT puts the start of the text line back at the origin, so the next move counts from 0.
          lineX = lineY = 0;
        }
        int face = o.faceOfSlot[size_t(op.font)];
        const Font& font = *o.faces[size_t(face)].font;
        // Also true after a text that ended in a fallback face, since curFace then names the
        // fallback.
        if (face != curFace || op.sizePt != curSize) {
          c += fmt::format("/F{} ", face + 1);
          AppendNumber(c, op.sizePt);
          c += " Tf\n";
          curFace = face;
          curSize = op.sizePt;
        }
        fill(op.color);
        std::string_view text = page.textOf(op);
        std::string replaced;
        double x = op.x;
        // The page count is rarely as wide as its placeholder, so right and centred texts are
        // placed again from the cell. A left-aligned text keeps its start.
        if (op.alias) {
          replaced = base::ReplaceAll(text, alias_, *total);
          text = replaced;
          double sw = textWidth(font, text) * op.sizePt * kPointMm / 1000.0;
          if (op.align == Align::Right) x = op.cellX + op.cellW - op.margin - sw;
          if (op.align == Align::Center) x = op.cellX + (op.cellW - sw) / 2;
        }
        long long tx = pt(x), ty = fromTop(op.y);
        // Td moves relative to the start of the last line: a text 10 points lower at the same x
        // gives "0 -10 Td". The differences are taken between rounded positions, so rounding
        // errors do not add up down the page.
        AppendMillis(c, tx - lineX);
        c.push_back(' ');
        AppendMillis(c, ty - lineY);
        c += " Td (";
        lineX = tx, lineY = ty;
        for (size_t i = 0; i < text.size();) {
          auto b = static_cast<unsigned char>(text[i]);
          char32_t ch = b < 0x80 ? (i++, char32_t(b)) : base::NextRune(text, i);
          Pick p = b < 0x80 ? Pick{&font, font.Glyph(ch)}
                            : pick(font, [this]() -> const auto& { return fallbacksLoaded(); }, ch);
          int pf = p.font == &font ? face : faceIndex(p.font);
          // Showing text moves the pen but not the start of the line, so lineX and lineY still
          // hold for the next Td after a change of face.
          if (pf != curFace) {
            // A run of another face continues where the last one ended.
            c += fmt::format(") Tj\n/F{} ", pf + 1);
            AppendNumber(c, op.sizePt);
            c += " Tf\n(";
            curFace = pf;
          }
          auto& mine = seen[size_t(pf)];
          if (mine.empty()) mine.assign(p.font->impl().advance.size(), false);
          if (p.glyph < mine.size() && !mine[p.glyph]) {
            mine[p.glyph] = true;
            // The character noted is the one the glyph really shows: U+FFFD when that replaced a
            // missing character, and 0 for glyph 0, which toUnicode then leaves out.
            out.shown.push_back({pf, p.glyph, p.glyph == 0 ? char32_t(0) : (p.font->Glyph(ch) ? ch : 0xFFFD)});
          }
          appendGlyph(c, p.glyph);
        }
        c += ") Tj\n";
        break;
      }
      case Op::kLine:
        stroke(op.stroked, op.lineWidth);
        AppendMillis(c, pt(op.x));
        c.push_back(' ');
        AppendMillis(c, fromTop(op.y));
        c += " m ";
        // For a line, w and h hold the second point, not a size.
        AppendMillis(c, pt(op.w));
        c.push_back(' ');
        AppendMillis(c, fromTop(op.h));
        c += " l S\n";
        break;
      case Op::kRect:
        if (op.fill) fill(op.color);
        if (op.stroke) stroke(op.stroked, op.lineWidth);
        rect(op.x, op.y, op.w, op.h);
        c += op.fill && op.stroke ? "B\n" : op.fill ? "f\n" : "S\n";
        break;
      case Op::kImage:
        out.images.push_back(op.image);
        // A PDF picture fills a unit square. The matrix stretches it to w by h and moves its lower
        // left corner into place, and q and Q keep the matrix from affecting what follows.
        c += "q ";
        AppendMillis(c, pt(op.w));
        c += " 0 0 ";
        AppendMillis(c, pt(op.h));
        c.push_back(' ');
        AppendMillis(c, pt(op.x));
        c.push_back(' ');
        AppendMillis(c, fromTop(op.y + op.h));
        c += fmt::format(" cm /Im{} Do Q\n", op.image + 1);
        break;
    }
  }
  piece(-1);
}

// Writes the pages after written_ into the file. AddPage calls it for full batches without a
// total, Output for the rest with the total. With keep false the drawn pages are released
// afterwards.
base::Status Document::writePages(const std::string* total, bool keep) {
  // render looks up face numbers on several threads, so the numbers must be settled before the
  // threads start.
  syncFaces();
  Out& o = *out_;
  const size_t first = written_, n = pages_.size() - written_;
  // Pages are drawn and compressed on several threads: that is most of the work, and pages do
  // not depend on each other. Each page notes the glyphs it shows; the notes are merged in page
  // order, so the first character seen for a glyph is the same on every run.
  std::vector<Drawn> drawn(n);
  platform::ParallelFor(n, [&](size_t i) {
    const Page& page = *pages_[first + i];
    render(page, 0, page.ops.size(), total, drawn[i]);
  });
  for (size_t i = 0; i < n; i++) {
    const size_t pi = first + i;
    o.note(drawn[i]);
    o.pageIds.push_back(o.file.Reserve());
    o.sizes.emplace_back(pages_[pi]->w, pages_[pi]->h);
    std::vector<int> ids;
    std::vector<std::pair<int, std::unique_ptr<Page>>> alias;
    for (Drawn::Piece& piece : drawn[i].pieces) {
      if (piece.alias >= 0) {
        // The text alone, to be drawn when the count is known.
        auto one = std::make_unique<Page>();
        // The small page keeps the original height, which render needs to turn the position the
        // right way up.
        one->w = pages_[pi]->w, one->h = pages_[pi]->h;
        Op op = pages_[pi]->ops[size_t(piece.alias)];
        one->text = std::string(pages_[pi]->textOf(op));
        // The text is now alone in its page, so it starts at 0; its length stays the same.
        op.textAt = 0;
        one->ops.push_back(op);
        alias.emplace_back(int(ids.size()), std::move(one));
        // Holds the place in the page's stream order. Output replaces it with the object number
        // once the text is drawn.
        ids.push_back(0);
        continue;
      }
      // render compresses a piece only when it has content, so an empty result here means that
      // compression failed.
      if (piece.packed.empty()) return base::Err("the PDF document could not be compressed");
      int id = o.file.Reserve();
      o.file.Stream(id, "/Filter /FlateDecode", piece.packed);
      ids.push_back(id);
    }
    // A page with nothing on it still has its (empty) content.
    if (ids.empty()) {
      int id = o.file.Reserve();
      o.file.Stream(id, "/Filter /FlateDecode", Flate(""));
      ids.push_back(id);
    }
    o.contents.push_back(std::move(ids));
    o.alias.push_back(std::move(alias));
    if (!keep) {
      // Remembered for beginPage, which sizes the next page by them after this one is gone.
      lastOps_ = pages_[pi]->ops.size(), lastText_ = pages_[pi]->text.size();
      pages_[pi].reset();
    }
  }
  written_ = pages_.size();
  return {};
}

// Defined here because the owning pointers to the nested types can only be destroyed where those
// types are complete.
Document::~Document() = default;

base::Result<std::string> Document::Output() {
  // The compressors kept for the pages go once the file is done, however it ends.
  struct released {
    ~released() { ReleaseCompressors(); }
  } released;
  if (error_) return std::unexpected(*error_);
  if (!closed_) {
    // A document without pages gets one, with its header if there is one. The last page's footer
    // is drawn here because no further AddPage will do it, and closed_ then stops new pages.
    if (pages_.empty()) AddPage();
    finishPage();
    closed_ = true;
  }
  // Checked again, because the header and footer just drawn may have failed.
  if (error_) return std::unexpected(*error_);
  const std::string total = std::to_string(pages_.size());
  if (written_ < pages_.size()) TRY(writePages(&total, true));
  if (!out_) syncFaces();
  Out& o = *out_;
  PdfFile& file = o.file;

  // The texts that waited for the page count.
  for (size_t pi = 0; pi < o.alias.size(); pi++) {
    for (auto& [at, one] : o.alias[pi]) {
      Drawn d;
      render(*one, 0, 1, &total, d);
      // The digits of the count may appear nowhere else, so their glyphs have to be noted before
      // the subsets are cut below.
      o.note(d);
      if (d.pieces.empty() || d.pieces.front().packed.empty()) return base::Err("the PDF document could not be compressed");
      int id = file.Reserve();
      file.Stream(id, "/Filter /FlateDecode", d.pieces.front().packed);
      o.contents[pi][size_t(at)] = id;
    }
    o.alias[pi].clear();
  }

  const double k = 1.0 / kPointMm;
  std::vector<FaceUse>& faces = o.faces;
  std::vector<bool> faceUsed(faces.size(), false);
  for (size_t i = 0; i < faces.size(); i++) {
    // A face that shows no glyph gets no objects in the file, and its number is simply missing
    // from the resources.
    faceUsed[i] = std::find(faces[i].glyphs.begin(), faces[i].glyphs.end(), true) != faces[i].glyphs.end();
  }
  std::vector<std::string> subsets(faces.size());
  for (size_t i = 0; i < faces.size(); i++) {
    if (faceUsed[i]) subsets[i] = TRY(SubsetTrueType(faces[i].font->impl().bytes, faces[i].glyphs));
  }
  for (size_t i = 0; i < faces.size(); i++) {
    if (faceUsed[i]) faces[i].type0 = file.Reserve();
  }
  // Pictures registered but not placed on a page stay false here and are left out of the file.
  o.imageUsed.resize(images_.size(), false);
  std::vector<int> imageIds(images_.size(), 0);
  for (size_t i = 0; i < images_.size(); i++) {
    if (o.imageUsed[i]) imageIds[i] = file.Reserve();
  }

  file.Object(o.catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", o.pagesId));
  std::string kids;
  for (int id : o.pageIds) kids += fmt::format("{} 0 R ", id);
  file.Object(o.pagesId, fmt::format("<< /Type /Pages /Kids [ {}] /Count {} >>", kids, o.pageIds.size()));
  file.Object(o.info, "<< /Creator (VORA Lumeo) /Producer (VORA Lumeo) >>");
  // One resource dictionary serves all pages. The names count from 1, as render writes them.
  std::string res = "<< /ProcSet [/PDF /Text /ImageB /ImageC] /Font <<";
  for (size_t i = 0; i < faces.size(); i++) {
    if (faceUsed[i]) res += fmt::format(" /F{} {} 0 R", i + 1, faces[i].type0);
  }
  res += " >> /XObject <<";
  for (size_t i = 0; i < images_.size(); i++) {
    if (imageIds[i]) res += fmt::format(" /Im{} {} 0 R", i + 1, imageIds[i]);
  }
  res += " >> >>";
  file.Object(o.resources, res);
  for (size_t i = 0; i < o.pageIds.size(); i++) {
    std::string box;
    AppendNumber(box, o.sizes[i].first * k);
    box.push_back(' ');
    AppendNumber(box, o.sizes[i].second * k);
    const std::vector<int>& ids = o.contents[i];
    std::string contents = fmt::format("{} 0 R", ids.front());
    // A page cut up by waiting texts has several streams and lists them in drawing order;
    // otherwise a single reference is enough.
    if (ids.size() > 1) {
      contents = "[";
      for (int id : ids) contents += fmt::format(" {} 0 R", id);
      contents += " ]";
    }
    file.Object(o.pageIds[i], fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {}] /Resources "
                                          "{} 0 R /Contents {} >>",
                                          o.pagesId, box, o.resources, contents));
  }

  for (size_t i = 0; i < faces.size(); i++) {
    if (!faceUsed[i]) continue;
    const FaceUse& u = faces[i];
    const Font::Impl& im = u.font->impl();
    std::string name = subsetTag(u) + "+" + im.postscriptName;
    int cid = file.Reserve(), desc = file.Reserve(), prog = file.Reserve(), uni = file.Reserve();
    // Identity-H reads two bytes as one code, and the identity map below takes that code as the
    // glyph number. This is what appendGlyph writes, so the subset has to keep the face's glyph
    // numbers.
    file.Object(u.type0, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding "
                                     "/Identity-H /DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                                     name, cid, uni));
    file.Object(cid, fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo "
                                 "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                                 "/FontDescriptor {} 0 R /CIDToGIDMap /Identity /W {} >>",
                                 name, desc, widths(u)));
    // The descriptor's flag bits: 1 fixed pitch, 2 serif, 32 the standard Latin character set, 64
    // italic. An italic serif face gives 32 + 2 + 64 = 98.
    int flags = 32 | (im.fixedPitch ? 1 : 0) | (im.serif ? 2 : 0) | (im.italic ? 64 : 0);
    std::string d = fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags {} /FontBBox [", name,
                                flags);
    for (double v : im.bbox) {
      d.push_back(' ');
      AppendNumber(d, v);
    }
    d += " ] /ItalicAngle ";
    AppendNumber(d, im.italicAngle);
    d += " /Ascent ";
    AppendNumber(d, im.ascent);
    d += " /Descent ";
    AppendNumber(d, im.descent);
    d += " /CapHeight ";
    AppendNumber(d, im.capHeight);
    d += fmt::format(" /StemV 80 /FontFile2 {} 0 R >>", prog);
    file.Object(desc, d);
    std::string packedFace = Flate(subsets[i]);
    if (packedFace.empty()) return base::Err("the PDF document could not be compressed");
    // Length1 is the size of the font program before compression, which TrueType programs must
    // state.
    file.Stream(prog, fmt::format("/Length1 {} /Filter /FlateDecode", subsets[i].size()), packedFace);
    file.Stream(uni, "", toUnicode(u));
  }

  for (size_t i = 0; i < images_.size(); i++) {
    if (!imageIds[i]) continue;
    const PlacedImage& img = *images_[i];
    std::string head = fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                   "/BitsPerComponent 8 /Interpolate true",
                                   img.size.width, img.size.height);
    if (img.kind == ImageKind::Jpeg) {
      const char* space = img.components == 1 ? "/DeviceGray"
                          : img.components == 4 ? "/DeviceCMYK"
                                                : "/DeviceRGB";
      head += fmt::format(" /ColorSpace {} /Filter /DCTDecode", space);
      // Adobe writes CMYK JPEGs with inverted values; the reversed ranges turn them back, or the
      // picture would appear as a negative.
      if (img.components == 4 && img.adobe) head += " /Decode [1 0 1 0 1 0 1 0]";
      file.Stream(imageIds[i], head, img.data);
      continue;
    }
    std::string pixels = Flate(img.data);
    if (pixels.empty()) return base::Err("the PDF document could not be compressed");
    head += " /ColorSpace /DeviceRGB /Filter /FlateDecode";
    if (!img.alpha.empty()) {
      // The mask is a grey picture of the same size with an object of its own, and the picture
      // refers to it by number.
      int mask = file.Reserve();
      std::string alpha = Flate(img.alpha);
      if (alpha.empty()) return base::Err("the PDF document could not be compressed");
      file.Stream(mask, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                    "/BitsPerComponent 8 /Interpolate true /ColorSpace /DeviceGray "
                                    "/Filter /FlateDecode",
                                    img.size.width, img.size.height),
                  alpha);
      head += fmt::format(" /SMask {} 0 R", mask);
    }
    file.Stream(imageIds[i], head, pixels);
  }
  // Comes last, when the bodies of the reserved objects have been written. The result is taken
  // before out_ is released, because file lives inside it.
  std::string done = file.Finish(o.catalog, o.info);
  out_.reset();
  return done;
}

}  // namespace lumeo::pdf
