#include "pdf/font.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "pdf/font_impl.h"

namespace lumeo::pdf {
namespace {

// FreeType wants one library object; faces are made under this lock and afterwards only cairo
// touches them (cairo locks each face itself while it reads glyph outlines).
std::mutex& ftMutex() {
  static std::mutex mu;
  return mu;
}

FT_Library ftLibrary() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return FT_Library(nullptr);
    return l;
  }();
  return lib;
}

// Owned by the cairo face: the face data must live as long as cairo may read outlines from it,
// which can be after the Font itself is gone.
struct FaceHolder {
  std::string bytes;
  FT_Face face = nullptr;
};

cairo_user_data_key_t kHolderKey;

void releaseHolder(void* p) {
  auto* h = static_cast<FaceHolder*>(p);
  {
    std::lock_guard lock(ftMutex());
    FT_Done_Face(h->face);
  }
  delete h;
}

}  // namespace

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Font::~Font() {
  if (impl_ && impl_->cairoFace) cairo_font_face_destroy(impl_->cairoFace);
}

base::Result<std::shared_ptr<const Font>> Font::Load(std::string_view bytes) {
  auto holder = std::make_unique<FaceHolder>();
  holder->bytes.assign(bytes);
  auto impl = std::make_unique<Impl>();
  {
    std::lock_guard lock(ftMutex());
    FT_Library lib = ftLibrary();
    if (!lib) return base::Err("the font engine could not be started");
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(holder->bytes.data()),
                           FT_Long(holder->bytes.size()), 0, &holder->face) != 0) {
      return base::Err("the font could not be read");
    }
    FT_Face face = holder->face;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 || face->units_per_EM == 0) {
      FT_Done_Face(face);
      return base::Err("the font has no Unicode character map");
    }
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
      FT_Done_Face(face);
      return base::Err("the font's character widths could not be read");
    }
    impl->advance.resize(adv.size());
    for (size_t i = 0; i < adv.size(); i++) {
      impl->advance[i] = float(double(adv[i]) * 1000.0 / face->units_per_EM);
    }
  }
  impl->cairoFace = cairo_ft_font_face_create_for_ft_face(holder->face, FT_LOAD_NO_HINTING);
  if (cairo_font_face_status(impl->cairoFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(impl->cairoFace);
    std::lock_guard lock(ftMutex());
    FT_Done_Face(holder->face);
    return base::Err("the font could not be prepared for PDF output");
  }
  FaceHolder* raw = holder.release();
  if (cairo_font_face_set_user_data(impl->cairoFace, &kHolderKey, raw, releaseHolder) !=
      CAIRO_STATUS_SUCCESS) {
    releaseHolder(raw);
    cairo_font_face_destroy(impl->cairoFace);
    return base::Err("the font could not be prepared for PDF output");
  }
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

double Font::Width(std::string_view utf8) const {
  double w = 0;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b < 0x80 ? (i++, char32_t(b)) : base::NextRune(utf8, i);
    w += GlyphAdvance(Glyph(c));
  }
  return w;
}

}  // namespace lumeo::pdf
