#include "pdffont/pdffont.h"

#include <mutex>

#include "base/embed.h"
#include "base/utf8.h"

namespace lumeo::pdffont {
namespace {

base::Result<pdf::FontRef> loadFace(const char* name) {
  auto bytes = base::Embedded(name);
  if (!bytes) return base::Fail("the font {} is missing from the program", name);
  return pdf::Font::Load(*bytes);
}

const char* replacement(char32_t c) {
  switch (c) {
    case 0x2192: return "->";
    case 0x2190: return "<-";
    case 0x2713: case 0x2714: return "yes";
    case 0x2717: case 0x2718: return "no";
    case 0x2610: return "[ ]";
    case 0x2611: return "[x]";
    case 0x2605: return "*";
    case 0x25B8: return ">";
    case 0x25BE: return "v";
    default: return nullptr;
  }
}

}  // namespace

base::Result<Faces> Carlito() {
  static const base::Result<Faces> faces = []() -> base::Result<Faces> {
    Faces f;
    f.regular = TRY(loadFace("fonts/Carlito-Regular.ttf"));
    f.bold = TRY(loadFace("fonts/Carlito-Bold.ttf"));
    f.italic = TRY(loadFace("fonts/Carlito-Italic.ttf"));
    return f;
  }();
  return faces;
}

void Use(pdf::Document& doc) {
  auto faces = Carlito();
  if (!faces) {
    doc.SetError(faces.error());
    return;
  }
  for (const char* family : {"Helvetica", "Carlito"}) {
    doc.AddFont(family, "", faces->regular);
    doc.AddFont(family, "B", faces->bold);
    doc.AddFont(family, "I", faces->italic);
    doc.AddFont(family, "BI", faces->bold);
  }
}

std::string Text(std::string_view text) {
  // Plain ASCII holds nothing to replace.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(char(b));
      i++;
      continue;
    }
    char32_t c = base::NextRune(text, i);
    if (const char* r = replacement(c)) {
      out += r;
    } else if (c == 0xFE0F || c == 0x200D) {
      continue;
    } else if ((c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF)) {
      out.push_back('*');
    } else {
      base::AppendRune(out, c);
    }
  }
  return out;
}

std::string Cut(const pdf::Document& doc, std::string_view text, std::string_view suffix,
                double width) {
  if (doc.StringWidth(text) <= width) return std::string(text);
  // Character boundaries, so that a cut never splits a character.
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size();) {
    base::NextRune(text, i);
    ends.push_back(i);
  }
  if (ends.empty()) return std::string(text);
  auto withSuffix = [&](size_t keep) {
    std::string s(text.substr(0, ends[keep - 1]));
    s += suffix;
    return s;
  };
  // Widths only grow as characters are added, so the longest start that fits is found by halving
  // instead of dropping one character at a time; the answer is the same.
  size_t lo = 1, hi = ends.size();  // the answer lies in [lo, hi]; keep == 1 always stands
  while (lo < hi) {
    size_t mid = lo + (hi - lo + 1) / 2;
    if (doc.StringWidth(withSuffix(mid)) <= width) lo = mid;
    else hi = mid - 1;
  }
  return withSuffix(lo);
}

}  // namespace lumeo::pdffont
