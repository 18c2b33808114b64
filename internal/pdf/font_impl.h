// Inside of a Font, shared by the font and document sources of this folder only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/font.h"

namespace lumeo::pdf {

struct Font::Impl {
  std::string bytes;          // the face file, for the subsets embedded in documents
  std::string postscriptName;  // "Carlito-Bold"
  std::vector<uint16_t> bmp;  // glyph of each character below U+10000
  std::unordered_map<char32_t, unsigned> astral;
  std::vector<float> advance;  // per glyph, thousandths of the font size
  float asciiAdvance[128] = {};  // advance of each ASCII character's glyph, for measuring fast
  // Metrics in thousandths of the font size, as a PDF font descriptor gives them.
  double ascent = 0, descent = 0, capHeight = 0, italicAngle = 0;
  double bbox[4] = {0, 0, 0, 0};
  bool fixedPitch = false, serif = false, italic = false;
};

}  // namespace lumeo::pdf
