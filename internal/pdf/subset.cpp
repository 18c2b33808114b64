/*
 * Builds a smaller TrueType file around a chosen set of glyphs. SubsetTrueType reads the table
 * directory, extends the set through composite glyphs, writes new glyf and loca tables, then lays
 * out the kept tables behind a fresh directory. Until they are copied to out, the tables are views
 * into the input bytes. The whole-file checksum comes last, as it covers all the other bytes.
 */
#include "pdf/subset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

namespace lumeo::pdf {
namespace {

uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}
uint16_t be16(std::string_view b, size_t at) {
  return uint16_t(uint16_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]));
}
void put16(std::string& s, unsigned v) {
  s.push_back(char((v >> 8) & 0xFF));
  s.push_back(char(v & 0xFF));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}
void set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + size_t(i)] = char((v >> (24 - 8 * i)) & 0xFF);
}

// Adds the table up as big-endian 32-bit words, wrapping on overflow, with a short tail padded by
// zeros: 01 02 03 04 05 gives 0x01020304 + 0x05000000 = 0x06020304.
uint32_t checksum(std::string_view t) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= t.size(); i += 4) sum += be32(t, i);
  if (i < t.size()) {
    std::array<char, 4> last{};
    std::copy(t.begin() + long(i), t.end(), last.begin());
    sum += be32(std::string_view(last.data(), 4), 0);
  }
  return sum;
}

// Tables a renderer needs to draw the outlines; layout tables (GSUB, GPOS, kern...) stay out.
constexpr std::array<const char*, 13> kKept = {"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head",
                                               "hhea", "hmtx", "loca", "maxp", "name", "post",
                                               "prep"};

}  // namespace

base::Result<std::string> SubsetTrueType(std::string_view f, std::vector<bool> used) {
  auto broken = [] { return base::Err("the font's outlines could not be read for embedding"); };
  if (f.size() < 12) return broken();
  unsigned numTables = be16(f, 4);
  if (12 + size_t(numTables) * 16 > f.size()) return broken();
  std::map<std::string, std::string_view> tables;
  for (unsigned i = 0; i < numTables; i++) {
    size_t e = 12 + size_t(i) * 16;
    std::string tag(f.substr(e, 4));
    uint32_t off = be32(f, e + 8), len = be32(f, e + 12);
    // Comparing len with what is left after off avoids the sum off + len, which could wrap in 32
    // bits.
    if (off > f.size() || len > f.size() - off) return broken();
    tables[tag] = f.substr(off, len);
  }
  for (const char* need : {"head", "hhea", "maxp", "hmtx", "loca", "glyf"}) {
    if (!tables.count(need)) return broken();
  }
  std::string_view head = tables["head"], maxp = tables["maxp"], loca = tables["loca"],
                   glyf = tables["glyf"];
  if (head.size() < 54 || maxp.size() < 6) return broken();
  const unsigned glyphs = be16(maxp, 4);
  const bool longLoca = be16(head, 50) != 0;
  // One entry more than there are glyphs, since glyph g runs from offset(g) to offset(g + 1).
  if (loca.size() < size_t(glyphs + 1) * (longLoca ? 4 : 2)) return broken();
  // Short entries hold half the byte offset: 150 stands for byte 300.
  auto offset = [&](unsigned g) -> uint32_t {
    return longLoca ? be32(loca, size_t(g) * 4) : uint32_t(be16(loca, size_t(g) * 2)) * 2;
  };
  // Marks beyond the face's last glyph are dropped and missing ones count as unused, so used[g] is
  // in range for every glyph of the face.
  used.resize(glyphs, false);
  if (glyphs > 0) used[0] = true;

  // Composite glyphs name their parts; those are kept too, however deep the nesting.
  std::vector<unsigned> work;
  for (unsigned g = 0; g < glyphs; g++) {
    if (used[g]) work.push_back(g);
  }
  while (!work.empty()) {
    unsigned g = work.back();
    work.pop_back();
    uint32_t a = offset(g), b = offset(g + 1);
    if (b <= a) continue;
    if (b > glyf.size()) return broken();
    std::string_view gl = glyf.substr(a, b - a);
    // Composites have a negative contour count; their part records begin after the 10-byte glyph
    // header.
    if (gl.size() < 10 || int16_t(be16(gl, 0)) >= 0) continue;
    size_t at = 10;
    for (;;) {
      if (at + 4 > gl.size()) return broken();
      unsigned flags = be16(gl, at), part = be16(gl, at + 2);
      at += 4;
      // Marking on queuing puts a glyph in the work list at most once, so parts that refer to each
      // other cannot loop forever.
      if (part < glyphs && !used[part]) {
        used[part] = true;
        work.push_back(part);
      }
      at += (flags & 0x0001) ? 4 : 2;  // arguments as words or bytes
      if (flags & 0x0008) at += 2;                // one scale
      else if (flags & 0x0040) at += 4;           // x and y scales
      else if (flags & 0x0080) at += 8;           // two by two matrix
      if (!(flags & 0x0020)) break;               // no more components
    }
  }

  std::string newGlyf, newLoca;
  newLoca.reserve(size_t(glyphs + 1) * 4);
  for (unsigned g = 0; g < glyphs; g++) {
    // Written for skipped glyphs as well: their start then equals the next glyph's start, which is
    // how an empty outline is expressed.
    put32(newLoca, uint32_t(newGlyf.size()));
    if (!used[g]) continue;
    uint32_t a = offset(g), b = offset(g + 1);
    if (b <= a) continue;
    if (b > glyf.size()) return broken();
    newGlyf.append(glyf.substr(a, b - a));
    while (newGlyf.size() % 4) newGlyf.push_back('\0');
  }
  put32(newLoca, uint32_t(newGlyf.size()));

  std::string newHead(head);
  set32(newHead, 8, 0);  // checksum adjustment, set below
  // Has to agree with newLoca, whose entries are 32 bits wide whatever the source used.
  newHead[50] = 0;
  newHead[51] = 1;  // long offsets in loca

  // The map's order puts the directory in ascending tag order, as the format demands.
  std::map<std::string, std::string> out;
  for (const char* tag : kKept) {
    auto it = tables.find(tag);
    if (it == tables.end()) continue;
    out[tag] = std::string(it->second);
  }
  out["head"] = newHead;
  out["loca"] = newLoca;
  out["glyf"] = newGlyf;
  if (auto it = out.find("post"); it != out.end() && it->second.size() >= 32) {
    // Version 3: no glyph names, which the PDF does not need.
    it->second.resize(32);
    set32(it->second, 0, 0x00030000);
  }

  const unsigned n = unsigned(out.size());
  // Search fields of the directory: 10 tables give pow2 8 and log2 3, hence 128, 3 and 160 - 128 =
  // 32.
  unsigned pow2 = 1, log2 = 0;
  while (pow2 * 2 <= n) pow2 *= 2, log2++;
  std::string file;
  put32(file, 0x00010000);
  put16(file, n);
  put16(file, pow2 * 16);
  put16(file, log2);
  put16(file, n * 16 - pow2 * 16);
  size_t at = 12 + size_t(n) * 16;
  size_t headAt = 0;
  for (const auto& [tag, data] : out) {
    file += tag;
    put32(file, checksum(data));
    put32(file, uint32_t(at));
    put32(file, uint32_t(data.size()));
    if (tag == "head") headAt = at;
    // Rounds up to a multiple of 4 (54 takes 56) and must match the padding written below, or the
    // directory offsets would be wrong.
    at += (data.size() + 3) & ~size_t(3);
  }
  for (const auto& [tag, data] : out) {
    file += data;
    while (file.size() % 4) file.push_back('\0');
  }
  // Computed while the field is still zero; filling it in makes the whole file sum to 0xB1B0AFBA.
  set32(file, headAt + 8, 0xB1B0AFBAu - checksum(file));
  return file;
}

}  // namespace lumeo::pdf
