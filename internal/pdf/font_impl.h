// Inside of a Font, shared by the font and document sources of this folder only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "pdf/font.h"

namespace lumeo::pdf {

struct Font::Impl {
  std::vector<uint16_t> bmp;  // glyph of each character below U+10000
  std::unordered_map<char32_t, unsigned> astral;
  std::vector<float> advance;  // per glyph, thousandths of the font size
  cairo_font_face_t* cairoFace = nullptr;
};

}  // namespace lumeo::pdf
