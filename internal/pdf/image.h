// Pictures placed on PDF pages: PNG (with transparency) and JPEG, from bytes.
#pragma once

#include <optional>
#include <string_view>

namespace lumeo::pdf {

enum class ImageKind { Png, Jpeg };

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The kind a picture's bytes show (by their signature), or none.
std::optional<ImageKind> SniffImage(std::string_view bytes);

// Width and height in pixels read from a PNG header or a JPEG frame header, without decoding the
// picture; none when the bytes are neither or the header is cut short.
std::optional<PixelSize> ImageSize(std::string_view bytes);

// Pictures larger than this (either side, or in pixels overall) are refused rather than decoded.
inline constexpr int kMaxImageSide = 10000;
inline constexpr long long kMaxImagePixels = 25'000'000;

}  // namespace lumeo::pdf
