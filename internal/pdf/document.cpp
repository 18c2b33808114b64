#include "pdf/document.h"

#include <cairo-pdf.h>
#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "base/utf8.h"
#include "pdf/font_impl.h"

namespace lumeo::pdf {

using base::Error;
using base::Errorf;

struct Document::Op {
  enum Kind : uint8_t { kText, kLine, kRect, kImage };
  Kind kind = kText;
  bool fill = false, stroke = false, alias = false;
  Align align = Align::Left;
  int16_t font = -1;
  Rgb color;   // text or fill colour
  Rgb stroked; // line or rectangle edge colour
  float lineWidth = 0.2f;
  float sizePt = 0;
  float margin = 0;
  uint32_t image = 0;
  double x = 0, y = 0;  // text: start and baseline; line: first point; rectangle and picture: corner
  double w = 0, h = 0;  // line: second point
  double cellX = 0, cellY = 0, cellW = 0, cellH = 0;
  std::string text;
};

struct Document::Page {
  std::vector<Op> ops;
};

struct Document::PlacedImage {
  std::string name;
  PixelSize size;
  cairo_surface_t* surface = nullptr;
  ~PlacedImage() {
    if (surface) cairo_surface_destroy(surface);
  }
};

namespace {

std::string normStyle(std::string_view style) {
  bool b = false, i = false;
  for (char c : style) {
    if (c == 'B' || c == 'b') b = true;
    if (c == 'I' || c == 'i') i = true;
  }
  return std::string(b ? "B" : "") + (i ? "I" : "");
}

struct PngReader {
  std::string_view bytes;
  size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writeOut(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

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

Document::~Document() = default;

void Document::SetMargins(double left, double top, double right) {
  lMargin_ = left, tMargin_ = top, rMargin_ = right;
}

void Document::SetAutoPageBreak(bool on, double bottomMargin) {
  autoBreak_ = on;
  bMargin_ = bottomMargin;
}

void Document::SetError(Error e) {
  if (!error_) error_ = std::move(e);
}

void Document::AddFont(std::string_view family, std::string_view style, FontRef font) {
  if (!font) {
    SetError(Errorf("the font {} could not be set up", family));
    return;
  }
  std::string fam = base::ToLower(family), st = normStyle(style);
  for (auto& f : fonts_) {
    if (f.family == fam && f.style == st) {
      f.font = std::move(font);
      return;
    }
  }
  fonts_.push_back({std::move(fam), std::move(st), std::move(font)});
}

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

double Document::StringWidth(std::string_view text) const {
  const FontSlot* f = currentFont();
  if (error_ || !f) return 0;
  return f->font->Width(text) * fontPt_ * kPointMm / 1000.0;
}

void Document::Ln(double h) {
  x_ = lMargin_;
  y_ += h < 0 ? lastH_ : h;
}

void Document::beginPage() {
  pages_.push_back(std::make_unique<Page>());
  x_ = lMargin_;
  y_ = tMargin_;
}

void Document::finishPage() {
  if (!footer_ || pages_.empty()) return;
  SavedState s{font_, fontPt_, textColor_, fillColor_, drawColor_, lineWidth_};
  inFooter_ = true;
  footer_(*this);
  inFooter_ = false;
  font_ = s.font, fontPt_ = s.pt, textColor_ = s.text, fillColor_ = s.fill, drawColor_ = s.draw;
  lineWidth_ = s.lw;
}

void Document::AddPage() {
  if (error_ || closed_) return;
  SavedState s{font_, fontPt_, textColor_, fillColor_, drawColor_, lineWidth_};
  finishPage();
  font_ = s.font, fontPt_ = s.pt, textColor_ = s.text, fillColor_ = s.fill, drawColor_ = s.draw;
  lineWidth_ = s.lw;
  beginPage();
  if (header_) {
    inHeader_ = true;
    header_(*this);
    inHeader_ = false;
    font_ = s.font, fontPt_ = s.pt, textColor_ = s.text, fillColor_ = s.fill, drawColor_ = s.draw;
    lineWidth_ = s.lw;
  }
}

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
  op.text.assign(text);
  pages_.back()->ops.push_back(std::move(op));
}

void Document::Cell(double w, double h, std::string_view text, unsigned border, Next next,
                    Align align, bool fill) {
  if (error_) return;
  if (pages_.empty()) {
    SetError(Error("a cell was written before the first page was added"));
    return;
  }
  if (autoBreak_ && !inHeader_ && !inFooter_ && y_ + h > BreakLine()) {
    double x = x_;
    AddPage();
    if (error_) return;
    x_ = x;
  }
  if (w == 0) w = pageW_ - rMargin_ - x_;
  auto& ops = pages_.back()->ops;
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
  lastH_ = h;
  if (!text.empty()) {
    if (!currentFont()) {
      SetError(Error("a text was written before a font was chosen"));
      return;
    }
    double dx = cMargin_;
    if (align != Align::Left) {
      double sw = StringWidth(text);
      dx = align == Align::Right ? w - cMargin_ - sw : (w - sw) / 2;
    }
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

std::vector<std::string> Document::wrap(std::string_view text, double wmax) const {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != '\r') s.push_back(c);
  }
  if (!s.empty() && s.back() == '\n') s.pop_back();
  std::vector<std::string> lines;
  const FontSlot* f = currentFont();
  double scale = (f && !error_) ? fontPt_ * kPointMm / 1000.0 : 0;
  size_t i = 0, j = 0, n = s.size();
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
    l += f ? f->font->GlyphAdvance(f->font->Glyph(c)) * scale : 0;
    if (l > wmax) {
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

std::vector<std::string> Document::SplitLines(std::string_view text, double w) const {
  if (w == 0) w = pageW_ - rMargin_ - x_;
  return wrap(text, w - 2 * cMargin_);
}

void Document::MultiCell(double w, double h, std::string_view text, unsigned border, Align align,
                         bool fill) {
  if (error_) return;
  if (w == 0) w = pageW_ - rMargin_ - x_;
  auto lines = wrap(text, w - 2 * cMargin_);
  unsigned sides = border == kFrame ? (kLeft | kRight) : (border & (kLeft | kRight));
  unsigned top = border == kFrame ? kTop : (border & kTop);
  unsigned bottom = border == kFrame ? kBottom : (border & kBottom);
  for (size_t k = 0; k < lines.size(); k++) {
    unsigned b = sides | (k == 0 ? top : 0) | (k + 1 == lines.size() ? bottom : 0);
    Cell(w, h, lines[k], b, Next::Below, align, fill);
    if (error_) return;
  }
  x_ = lMargin_;
}

void Document::Line(double x1, double y1, double x2, double y2) {
  if (error_ || pages_.empty()) return;
  Op op;
  op.kind = Op::kLine;
  op.stroked = drawColor_;
  op.lineWidth = float(lineWidth_);
  op.x = x1, op.y = y1, op.w = x2, op.h = y2;
  pages_.back()->ops.push_back(std::move(op));
}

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
  if (HasImage(name)) return {};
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
  if (size->width > kMaxImageSide || size->height > kMaxImageSide ||
      (long long)size->width * size->height > kMaxImagePixels) {
    return fail(Errorf("the picture is too large to place ({} x {} pixels)", size->width,
                       size->height));
  }
  auto img = std::make_unique<PlacedImage>();
  img->name.assign(name);
  img->size = *size;
  if (*sniffed == ImageKind::Png) {
    PngReader r{bytes};
    img->surface = cairo_image_surface_create_from_png_stream(readPng, &r);
    if (cairo_surface_status(img->surface) != CAIRO_STATUS_SUCCESS) {
      return fail(Error("the picture is not a readable PNG image"));
    }
    img->size = {cairo_image_surface_get_width(img->surface),
                 cairo_image_surface_get_height(img->surface)};
  } else {
    // The JPEG goes into the file as it is; the pixel buffer is only there to give the picture
    // its size and is never written to.
    img->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size->width, size->height);
    if (cairo_surface_status(img->surface) != CAIRO_STATUS_SUCCESS) {
      return fail(Error("the picture could not be prepared"));
    }
    auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
    if (!copy) return fail(Error("the picture could not be prepared"));
    std::memcpy(copy, bytes.data(), bytes.size());
    if (cairo_surface_set_mime_data(img->surface, CAIRO_MIME_TYPE_JPEG, copy, bytes.size(),
                                    std::free, copy) != CAIRO_STATUS_SUCCESS) {
      std::free(copy);
      return fail(Error("the picture could not be prepared"));
    }
  }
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

std::vector<DrawnText> Document::Texts(int page) const {
  std::vector<DrawnText> out;
  if (page < 1 || page > int(pages_.size())) return out;
  for (const auto& op : pages_[size_t(page - 1)]->ops) {
    if (op.kind != Op::kText) continue;
    const auto& slot = fonts_[size_t(op.font)];
    out.push_back({op.text, slot.family, slot.style, op.sizePt, op.x, op.y, op.cellX, op.cellY,
                   op.cellW, op.cellH, op.align, op.color});
  }
  return out;
}

std::vector<DrawnImage> Document::Images(int page) const {
  std::vector<DrawnImage> out;
  if (page < 1 || page > int(pages_.size())) return out;
  for (const auto& op : pages_[size_t(page - 1)]->ops) {
    if (op.kind == Op::kImage) out.push_back({images_[op.image]->name, op.x, op.y, op.w, op.h});
  }
  return out;
}

base::Result<std::string> Document::Output() {
  if (error_) return std::unexpected(*error_);
  if (!closed_) {
    if (pages_.empty()) AddPage();
    finishPage();
    closed_ = true;
  }
  if (error_) return std::unexpected(*error_);

  std::string out;
  const double k = 1.0 / kPointMm;  // points per millimetre
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(writeOut, &out, pageW_ * k, pageH_ * k);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "VORA Lumeo");
  cairo_t* cr = cairo_create(surface);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);

  const std::string total = std::to_string(pages_.size());
  std::vector<cairo_glyph_t> glyphs;
  for (const auto& page : pages_) {
    cairo_identity_matrix(cr);
    cairo_scale(cr, k, k);
    cairo_set_font_options(cr, fo);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    int curFont = -1;
    float curSize = -1;
    std::optional<Rgb> curColor;
    auto source = [&](Rgb c) {
      if (curColor && *curColor == c) return;
      cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
      curColor = c;
    };
    // Texts in the same font, size and colour that follow each other go out as one run of
    // positioned glyphs: far fewer calls into cairo for a page of table cells.
    auto flush = [&] {
      if (glyphs.empty()) return;
      cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
      glyphs.clear();
    };
    for (const auto& op : page->ops) {
      if (op.kind != Op::kText) flush();
      switch (op.kind) {
        case Op::kText: {
          const Font& font = *fonts_[size_t(op.font)].font;
          if (op.font != curFont || op.sizePt != curSize || !curColor || !(*curColor == op.color)) {
            flush();
          }
          if (op.font != curFont) {
            cairo_set_font_face(cr, font.impl().cairoFace);
            curFont = op.font;
            curSize = -1;
          }
          if (op.sizePt != curSize) {
            cairo_set_font_size(cr, op.sizePt * kPointMm);
            curSize = op.sizePt;
          }
          source(op.color);
          std::string_view text = op.text;
          std::string replaced;
          double x = op.x;
          double scale = op.sizePt * kPointMm / 1000.0;
          if (op.alias) {
            replaced = base::ReplaceAll(text, alias_, total);
            text = replaced;
            double sw = font.Width(text) * scale;
            if (op.align == Align::Right) x = op.cellX + op.cellW - op.margin - sw;
            if (op.align == Align::Center) x = op.cellX + (op.cellW - sw) / 2;
          }
          for (size_t i = 0; i < text.size();) {
            char32_t c = base::NextRune(text, i);
            unsigned g = font.Glyph(c);
            glyphs.push_back({g, x, op.y});
            x += font.GlyphAdvance(g) * scale;
          }
          break;
        }
        case Op::kLine:
          source(op.stroked);
          cairo_set_line_width(cr, op.lineWidth);
          cairo_move_to(cr, op.x, op.y);
          cairo_line_to(cr, op.w, op.h);
          cairo_stroke(cr);
          break;
        case Op::kRect:
          cairo_rectangle(cr, op.x, op.y, op.w, op.h);
          if (op.fill) {
            source(op.color);
            if (op.stroke) cairo_fill_preserve(cr);
            else cairo_fill(cr);
          }
          if (op.stroke) {
            source(op.stroked);
            cairo_set_line_width(cr, op.lineWidth);
            cairo_stroke(cr);
          }
          break;
        case Op::kImage: {
          const auto& img = *images_[op.image];
          cairo_save(cr);
          cairo_translate(cr, op.x, op.y);
          cairo_scale(cr, op.w / img.size.width, op.h / img.size.height);
          cairo_set_source_surface(cr, img.surface, 0, 0);
          cairo_rectangle(cr, 0, 0, img.size.width, img.size.height);
          cairo_fill(cr);
          cairo_restore(cr);
          curColor.reset();
          break;
        }
      }
    }
    flush();
    cairo_show_page(cr);
  }
  cairo_font_options_destroy(fo);
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    return base::Fail("the PDF document could not be written: {}", cairo_status_to_string(st));
  }
  return out;
}

}  // namespace lumeo::pdf
