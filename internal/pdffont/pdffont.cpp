#include "pdffont/pdffont.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/embed.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/platform.h"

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

namespace fs = std::filesystem;

// Faces of the system that hold what Carlito lacks (symbols, other scripts, Chinese, Japanese and
// Korean), by file name, most wanted first. Only TrueType outlines can be embedded: faces with
// other outlines (the Noto CJK collections, for one) are passed over when they fail to load.
constexpr const char* kFallbackFiles[] = {
    // Windows
    "segoeui.ttf", "seguisym.ttf", "arial.ttf", "Nirmala.ttf", "ebrima.ttf", "gadugi.ttf", "msyh.ttc",
    "msgothic.ttc", "malgun.ttf", "simsun.ttc",
    // Debian and other systems
    "DejaVuSans.ttf", "FreeSans.ttf", "NotoSans-Regular.ttf", "wqy-microhei.ttc", "wqy-zenhei.ttc",
    "DroidSansFallbackFull.ttf",
};

std::vector<pdf::FontRef> findFallbacks() {
  std::vector<std::pair<size_t, fs::path>> found;
  for (const std::string& folder : platform::FontFolders()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(fs::path(std::u8string(folder.begin(), folder.end())),
                                        fs::directory_options::skip_permission_denied, ec);
    size_t visited = 0;
    for (; !ec && it != fs::recursive_directory_iterator() && visited < 20000; it.increment(ec), visited++) {
      if (it.depth() > 4) it.disable_recursion_pending();
      std::u8string name = it->path().filename().u8string();
      for (size_t k = 0; k < std::size(kFallbackFiles); k++) {
        if (base::EqualFold(std::string(name.begin(), name.end()), kFallbackFiles[k])) found.emplace_back(k, it->path());
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<pdf::FontRef> faces;
  std::vector<size_t> taken;
  for (const auto& [k, path] : found) {
    if (std::find(taken.begin(), taken.end(), k) != taken.end()) continue;
    auto bytes = base::ReadFile(path);
    if (!bytes) continue;
    if (auto f = pdf::Font::Load(*bytes)) {
      faces.push_back(*f);
      taken.push_back(k);
    }
    if (faces.size() >= 6) break;
  }
  return faces;
}

}  // namespace

const std::vector<pdf::FontRef>& Fallbacks() {
  static const std::vector<pdf::FontRef> faces = findFallbacks();
  return faces;
}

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
  doc.SetFallbackFonts(&Fallbacks);
}

std::string Text(std::string_view input) {
  // Plain ASCII holds nothing to replace.
  bool ascii = true;
  for (char c : input) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(input);
  // A letter followed by a combining accent is drawn as the one accented letter, so the accent
  // sits where the font's designer put it.
  std::string composed = platform::ComposeText(input);
  std::string_view text = composed;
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
    } else if (c == 0xFE0F || c == 0x200D || c == 0x00AD) {
      continue;  // a soft hyphen only shows where a line breaks, and a cell never breaks
    } else if (c == 0x00A0 || c == 0x202F || c == 0x2007) {
      out.push_back(' ');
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
