/*
 * Tells PNG from JPEG by the first bytes and reads dimensions out of the header without touching
 * pixel data. Both public readers pass through SniffImage first, so jpegFrame may take the
 * two-byte start marker for granted and hop from segment to segment until it meets a frame header.
 */
#include "pdf/image.h"

#include <cstdint>

namespace lumeo::pdf {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Checks no bounds, so the caller must know that at + 4 bytes exist. The uint8_t casts keep a
// signed char from filling the higher bits with ones.
uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}
unsigned be16(std::string_view b, size_t at) {
  return unsigned(uint8_t(b[at])) << 8 | unsigned(uint8_t(b[at + 1]));
}

bool isFrameMarker(uint8_t m) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC)
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

std::optional<JpegFrame> jpegFrame(std::string_view b) {
  size_t i = 2;
  bool adobe = false;
  while (i + 4 <= b.size()) {
    if (uint8_t(b[i]) != 0xFF) return std::nullopt;
    uint8_t m = uint8_t(b[i + 1]);
    if (m == 0xFF) {  // fill byte
      i++;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a segment
      i += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;  // image data before any frame header
    unsigned len = be16(b, i + 2);
    if (len < 2) return std::nullopt;
    if (m == 0xEE && i + 9 <= b.size() && b.substr(i + 4, 5) == "Adobe") adobe = true;
    if (isFrameMarker(m)) {
      if (i + 10 > b.size()) return std::nullopt;
      JpegFrame f;
      // Counted from the marker: length at 2, precision at 4, height at 5, width at 7, components
      // at 9; height precedes width.
      f.size = {int(be16(b, i + 7)), int(be16(b, i + 5))};
      f.components = uint8_t(b[i + 9]);
      f.adobe = adobe;
      return f;
    }
    // The length counts its own two bytes but not the marker's two, so 16 moves i on by 18.
    i += 2 + len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageKind> SniffImage(std::string_view bytes) {
  if (bytes.starts_with(kPngSignature)) return ImageKind::Png;
  if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8 &&
      uint8_t(bytes[2]) == 0xFF) {
    return ImageKind::Jpeg;
  }
  return std::nullopt;
}

std::optional<PixelSize> ImageSize(std::string_view bytes) {
  auto kind = SniffImage(bytes);
  if (!kind) return std::nullopt;
  if (*kind == ImageKind::Png) {
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    uint32_t w = be32(bytes, 16), h = be32(bytes, 20);
    // A larger value would turn negative as an int.
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
    return PixelSize{int(w), int(h)};
  }
  auto f = jpegFrame(bytes);
  if (!f) return std::nullopt;
  return f->size;
}

std::optional<JpegFrame> ReadJpegFrame(std::string_view bytes) {
  if (SniffImage(bytes) != ImageKind::Jpeg) return std::nullopt;
  return jpegFrame(bytes);
}

}  // namespace lumeo::pdf
