// Subsets of TrueType faces for embedding: only the outlines of the glyphs a document shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumeo::pdf {

// The face with the outlines of the glyphs marked in used (glyph 0 and the parts that composite
// glyphs are built from always included) and every other glyph left empty. Glyph numbers and
// widths stay as they are, so text can address the subset with the face's own glyph numbers.
// Tables that only layout engines read are left out.
base::Result<std::string> SubsetTrueType(std::string_view face, std::vector<bool> used);

}  // namespace lumeo::pdf
