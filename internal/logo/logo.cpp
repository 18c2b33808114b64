/*
 * Turns a logo held as a data URL into bytes and places it on a PDF page. Draw calls Parse,
 * registers the picture in the document under a name made from its content, then works out the
 * size from the registered dimensions. Because equal bytes give an equal name, a logo repeated on
 * many pages is registered once per document.
 */
#include "logo/logo.h"

#include <openssl/sha.h>

#include "base/encoding.h"
#include "base/strings.h"

namespace lumeo::logo {

std::optional<Picture> Parse(std::string_view dataURL) {
  size_t comma = dataURL.find(',');
  if (comma == std::string_view::npos || !dataURL.starts_with("data:image/")) return std::nullopt;
  // Only the part after the exact prefix may vary in letter case, so "data:image/PNG" is accepted.
  std::string head = base::ToLower(dataURL.substr(0, comma));
  Picture p;
  if (head.find("png") != std::string::npos) p.ext = ".png";
  else if (head.find("jpeg") != std::string::npos || head.find("jpg") != std::string::npos) p.ext = ".jpg";
  else return std::nullopt;
  std::string b64;
  b64.reserve(dataURL.size() - comma);
  // Line breaks inside the base64 are dropped before decoding.
  for (char c : dataURL.substr(comma + 1)) {
    if (c != '\r' && c != '\n') b64.push_back(c);
  }
  auto bytes = base::Base64Decode(b64);
  if (!bytes || bytes->empty()) return std::nullopt;
  p.bytes = std::move(*bytes);
  return p;
}

double Draw(pdf::Document& doc, std::string_view dataURL, bool rightAligned, double x, double y,
            double height, double maxWidth) {
  auto pic = Parse(dataURL);
  if (!pic) return 0;
  // Called only after the Failed test below, so the error it clears came from this logo.
  auto giveUp = [&] {
    doc.ClearError();
    return 0.0;
  };
  // An earlier failure is not the logo's to forgive: it stays and comes out of Output.
  if (doc.Failed()) return 0;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(pic->bytes.data()), pic->bytes.size(), digest);
  std::string name =
      "logo" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), 6));
  if (!doc.HasImage(name)) {
    auto kind = pic->ext == ".png" ? pdf::ImageKind::Png : pdf::ImageKind::Jpeg;
    if (!doc.RegisterImage(name, pic->bytes, kind)) return giveUp();
  }
  auto size = doc.ImageInfo(name);
  if (!size || size->height <= 0 || size->width <= 0) return giveUp();
  // A 300 by 100 picture at height 20 is 60 wide; with maxWidth 45 it becomes 45 wide and 15 high.
  double w = height * size->width / size->height;
  double h = height;
  if (maxWidth > 0 && w > maxWidth) {
    w = maxWidth;
    h = w * size->height / size->width;
  }
  double left = rightAligned ? x - w : x;
  doc.Image(name, left, y, w, h);
  if (doc.Failed()) return giveUp();
  return w;
}

}  // namespace lumeo::logo
