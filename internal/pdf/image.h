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

// The frame of a JPEG: its size and colour components (1 grey, 3 colour, 4 CMYK), and whether it
// carries Adobe's marker, whose CMYK pictures are stored inverted.
struct JpegFrame {
  PixelSize size;
  int components = 0;
  bool adobe = false;
};
std::optional<JpegFrame> ReadJpegFrame(std::string_view bytes);

// Pictures larger than this (either side, or in pixels overall) are refused rather than decoded.
inline constexpr int kMaxImageSide = 10000;
inline constexpr long long kMaxImagePixels = 25'000'000;

}  // namespace lumeo::pdf
