// TrueType faces for PDF documents, loaded from bytes in memory (the program carries its fonts;
// nothing is read from disk). A Font is read-only once loaded and may be shared by any number of
// documents on any threads.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"

namespace lumeo::pdf {

class Font {
 public:
  // Loads a TrueType face (of a collection, the face of that number); the bytes are copied.
  static base::Result<std::shared_ptr<const Font>> Load(std::string_view bytes, unsigned face = 0);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Glyph of a character; 0 (the missing-glyph box) when the face lacks it.
  unsigned Glyph(char32_t c) const;
  // Advance of a glyph in thousandths of the font size.
  double GlyphAdvance(unsigned glyph) const;
  // Width of a UTF-8 text in thousandths of the font size: the sum of its glyph advances
  // (no kerning, so a text is as wide as its characters added up wherever it is cut).
  double Width(std::string_view utf8) const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using FontRef = std::shared_ptr<const Font>;

}  // namespace lumeo::pdf
