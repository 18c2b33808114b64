// Company logos, kept as data URLs ("data:image/png;base64,..."), drawn on PDF pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pdf/document.h"

namespace lumeo::logo {

struct Picture {
  std::string bytes;
  std::string ext;  // ".png" or ".jpg"
};

// The picture of a PNG or JPEG data URL; none for anything else (other picture kinds, a head not
// written exactly "data:image/", base64 that does not decode or decodes to nothing).
std::optional<Picture> Parse(std::string_view dataURL);

// Draws the logo with its top at y and its left edge at x (its right edge when rightAligned),
// height high, or narrower than maxWidth (when above 0) at the same proportions. Returns the width
// drawn, 0 when nothing was drawn; a logo that cannot be placed leaves the document without error,
// so it goes on without the logo. The position of the document does not move.
double Draw(pdf::Document& doc, std::string_view dataURL, bool rightAligned, double x, double y,
            double height, double maxWidth);

}  // namespace lumeo::logo
