/*
 * Turns the bytes of a TrueType font into plain lookup tables and answers glyph and width
 * questions from them. Load first cuts one face out of a collection if it is given one, then has
 * FreeType parse the result under a lock, copies out the character map, advances and metrics, and
 * closes the face before it returns. Glyph, GlyphAdvance and Width read only those tables, so they
 * need neither FreeType nor the lock.
 */
#include "pdf/font.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "pdf/font_impl.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

namespace lumeo::pdf {
namespace {

// FreeType wants one library object; faces are only read under this lock while a font loads.
std::mutex& ftMutex() {
  static std::mutex mu;
  return mu;
}

// Started once, on the first call. A failed start is remembered as null, so every later Load
// reports it too.
FT_Library ftLibrary() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return FT_Library(nullptr);
    return l;
  }();
  return lib;
}

// Reads a big-endian number; the caller must have checked that at + 3 lies inside b. The casts
// through uint8_t keep bytes above 0x7F from being sign-extended.
uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}
void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// One face of a TrueType collection as a font file of its own: its table directory with the tables
// it names copied behind it (faces of a collection share tables, so each is copied for this face).
base::Result<std::string> faceOfCollection(std::string_view ttc, unsigned index) {
  auto bad = [] { return base::Err("the font collection is damaged"); };
  if (ttc.size() < 12) return bad();
  uint32_t faces = be32(ttc, 8);
  // Widened to size_t before multiplying, so a huge face count cannot wrap round and pass the
  // check.
  if (index >= faces || 12 + 4 * size_t(faces) > ttc.size()) return bad();
  size_t dir = be32(ttc, 12 + 4 * index);
  if (dir + 12 > ttc.size()) return bad();
  size_t tables = size_t(uint8_t(ttc[dir + 4])) << 8 | uint8_t(ttc[dir + 5]);
  if (dir + 12 + 16 * tables > ttc.size()) return bad();
  std::string out(ttc.substr(dir, 12));
  // Table data starts behind the 12-byte header and the 16-byte records: with 10 tables, at offset
  // 172.
  size_t at = 12 + 16 * tables;
  std::string body;
  for (size_t t = 0; t < tables; t++) {
    size_t rec = dir + 12 + 16 * t;
    uint32_t offset = be32(ttc, rec + 8), length = be32(ttc, rec + 12);
    if (size_t(offset) + length > ttc.size()) return bad();
    out.append(ttc.substr(rec, 8));  // tag and checksum
    // The offset must be taken before the table is appended to body, as it points to where the
    // table will start.
    put32(out, uint32_t(at + body.size()));
    put32(out, length);
    body.append(ttc.substr(offset, length));
    // Pads to a multiple of 4, so the next table starts aligned: 10 bytes get 2 more, 8 get none.
    // The recorded length stays unpadded.
    body.append((4 - body.size() % 4) % 4, '\0');
  }
  return out + body;
}

}  // namespace

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Font::~Font() = default;

base::Result<std::shared_ptr<const Font>> Font::Load(std::string_view bytes, unsigned faceIndex) {
  auto impl = std::make_unique<Impl>();
  if (bytes.starts_with("ttcf")) {
    impl->bytes = TRY(faceOfCollection(bytes, faceIndex));
  } else {
    impl->bytes.assign(bytes);
  }
  std::lock_guard lock(ftMutex());
  FT_Library lib = ftLibrary();
  if (!lib) return base::Err("the font engine could not be started");
  FT_Face face = nullptr;
  // FreeType reads from this buffer without copying it, so impl->bytes must stay unchanged until
  // the face is closed.
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(impl->bytes.data()),
                         FT_Long(impl->bytes.size()), 0, &face) != 0) {
    return base::Err("the font could not be read");
  }
  // Declared after the lock and so destroyed before it: on every return the face is closed with
  // the mutex still held.
  struct Closer {
    FT_Face f;
    ~Closer() { FT_Done_Face(f); }
  } closer{face};
  // Only TrueType outlines can be embedded as they are.
  if (!FT_IS_SFNT(face) || !FT_Get_Sfnt_Table(face, FT_SFNT_HEAD) || face->units_per_EM == 0) {
    return base::Err("the font is not a TrueType font");
  }
  FT_ULong glyfLength = 0;
  // With a null buffer this only asks for the table's length, which fails when there is no such
  // table.
  if (FT_Load_Sfnt_Table(face, FT_MAKE_TAG('g', 'l', 'y', 'f'), 0, nullptr, &glyfLength) != 0) {
    return base::Err("the font has no TrueType outlines");
  }
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    return base::Err("the font has no Unicode character map");
  }
  // Covers every code below 0x10000, so Glyph can index it unchecked; 0 means no glyph.
  impl->bmp.assign(0x10000, 0);
  FT_UInt gi = 0;
  FT_ULong c = FT_Get_First_Char(face, &gi);
  while (gi != 0) {
    if (c < 0x10000) impl->bmp[c] = uint16_t(gi);
    else impl->astral[char32_t(c)] = gi;
    c = FT_Get_Next_Char(face, c, &gi);
  }
  std::vector<FT_Fixed> adv(size_t(face->num_glyphs));
  if (face->num_glyphs > 0 &&
      FT_Get_Advances(face, 0, FT_UInt(face->num_glyphs), FT_LOAD_NO_SCALE, adv.data()) != 0) {
    return base::Err("the font's character widths could not be read");
  }
  const double em = face->units_per_EM;
  impl->advance.resize(adv.size());
  // Unscaled advances are in font units: 1024 in a 2048-unit em becomes 500.
  for (size_t i = 0; i < adv.size(); i++) impl->advance[i] = float(double(adv[i]) * 1000.0 / em);
  for (char32_t ch = 0; ch < 128; ch++) {
    unsigned g = impl->bmp[ch];
    impl->asciiAdvance[ch] = g < impl->advance.size() ? impl->advance[g] : 0;
  }

  if (const char* ps = FT_Get_Postscript_Name(face)) impl->postscriptName = ps;
  if (impl->postscriptName.empty()) impl->postscriptName = "Font";
  impl->ascent = face->ascender * 1000.0 / em;
  impl->descent = face->descender * 1000.0 / em;
  impl->bbox[0] = face->bbox.xMin * 1000.0 / em;
  impl->bbox[1] = face->bbox.yMin * 1000.0 / em;
  impl->bbox[2] = face->bbox.xMax * 1000.0 / em;
  impl->bbox[3] = face->bbox.yMax * 1000.0 / em;
  // The ascent stands in unless the OS/2 table is new enough to hold a positive cap height.
  impl->capHeight = impl->ascent;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    if (os2->version >= 2 && os2->sCapHeight > 0) impl->capHeight = os2->sCapHeight * 1000.0 / em;
    impl->serif = ((os2->sFamilyClass >> 8) & 0xFF) >= 1 && ((os2->sFamilyClass >> 8) & 0xFF) <= 7;
  }
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST))) {
    // A 16.16 fixed-point number: -786432 becomes -12 degrees.
    impl->italicAngle = double(post->italicAngle) / 65536.0;
    impl->fixedPitch = post->isFixedPitch != 0;
  }
  impl->italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  return std::shared_ptr<const Font>(new Font(std::move(impl)));
}

unsigned Font::Glyph(char32_t c) const {
  if (c < 0x10000) return impl_->bmp[c];
  auto it = impl_->astral.find(c);
  return it == impl_->astral.end() ? 0 : it->second;
}

double Font::GlyphAdvance(unsigned glyph) const {
  return glyph < impl_->advance.size() ? impl_->advance[glyph] : 0;
}

// The sum is in thousandths of the font size, without kerning: 500 at 12 points is 6 points.
double Font::Width(std::string_view utf8) const {
  double w = 0;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      w += impl_->asciiAdvance[b];
      i++;
    } else {
      w += GlyphAdvance(Glyph(base::NextRune(utf8, i)));
    }
  }
  return w;
}

}  // namespace lumeo::pdf
