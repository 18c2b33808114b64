/*
 * Compresses the parts of a workbook and packs them into a ZIP archive held in one string. Deflate
 * cuts its input into slices, compresses them in parallel and joins them in order, adding to a
 * Deflated that carries the packed bytes, checksum and plain size. AddDeflated writes one entry
 * from such pieces, and Add does both steps for a part that is whole in memory. Finish comes last,
 * since the directory it appends needs the offset and sizes recorded for each entry.
 */
#include "xlsx/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/parallel.h"

namespace lumeo::xlsx {
namespace {

// Workbook parts are repetitive XML: past this level files shrink by a few per cent for about
// twice the time.
constexpr int kLevel = 4;
constexpr size_t kSlice = 1u << 20;
constexpr size_t kWindow = 32u << 10;

// Low byte first, as ZIP requires: put32 of 0x04034b50 gives the bytes 50 4B 03 04.
void put16(std::string& s, unsigned v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One slice of the input as raw deflate, primed with the 32 KiB before it (of dict for the first
// slice), so compression does not start cold; a slice that is not the last of its part ends on a
// byte boundary with a sync flush, which lets slices be joined as they are.
bool deflateSlice(std::string_view dict, std::string_view all, size_t from, size_t to, bool last, std::string& out) {
  z_stream z{};
  // Negative window bits give raw deflate without the zlib header and trailer, which a ZIP entry
  // must not contain.
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::string_view before = from > 0 ? all.substr(0, from) : dict;
  if (!before.empty()) {
    size_t n = std::min(before.size(), kWindow);
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(before.data() + before.size() - n), uInt(n));
  }
  // The single deflate call below must take the entire slice, so the output gets its worst-case
  // size first and is trimmed afterwards.
  out.resize(deflateBound(&z, uLong(to - from)) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(all.data() + from));
  z.avail_in = uInt(to - from);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  bool ok = last ? rc == Z_STREAM_END : rc == Z_OK;
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return ok;
}

}  // namespace

// Pieces of one part are made in order, with final set only on the last; dict must be the text
// directly before in, or back-references would unpack to wrong bytes. After a failure out may hold
// some packed slices without their size and checksum, so it has to be discarded.
bool Deflate(std::string_view dict, std::string_view in, bool final, Deflated& out) {
  // 2.5 MiB makes three slices; empty input still makes one, because even an empty stream needs
  // its closing block.
  size_t slices = std::max<size_t>(1, (in.size() + kSlice - 1) / kSlice);
  std::vector<std::string> parts(slices);
  // Not vector<bool>, whose packed bits could not be written from several threads at once.
  std::vector<char> ok(slices, 0);
  platform::ParallelFor(slices, [&](size_t i) {
    size_t from = i * kSlice, to = std::min(in.size(), from + kSlice);
    ok[i] = deflateSlice(dict, in, from, to, final && i + 1 == slices, parts[i]);
  });
  for (size_t i = 0; i < slices; i++) {
    if (!ok[i]) return false;
    out.packed += parts[i];
  }
  uint32_t crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
  out.crc = out.size == 0 ? crc : uint32_t(crc32_combine(out.crc, crc, z_off_t(in.size())));
  out.size += in.size();
  return true;
}

base::Status ZipWriter::Add(std::string_view name, std::string_view bytes) {
  Deflated d;
  // An oversized part skips compression; its size alone makes AddDeflated refuse it.
  if (bytes.size() < std::numeric_limits<uint32_t>::max() && !Deflate({}, bytes, true, d))
    return base::Err("the workbook could not be compressed");
  d.size = bytes.size();
  return AddDeflated(name, {&d});
}

base::Status ZipWriter::AddDeflated(std::string_view name, const std::vector<const Deflated*>& pieces) {
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  uint64_t size = 0, packed = 0;
  uint32_t crc = 0;
  for (const Deflated* d : pieces) {
    crc = size == 0 ? d->crc : uint32_t(crc32_combine(crc, d->crc, z_off_t(d->size)));
    size += d->size;
    packed += d->packed.size();
  }
  // The offset test comes before the subtraction, which therefore cannot wrap.
  if (size >= kMax || out_.size() >= kMax / 2 || entries_.size() >= 0xFFFF || packed >= kMax - out_.size()) {
    return base::Err("the workbook is too large to be written");
  }
  Entry e;
  e.name.assign(name);
  e.size = uint32_t(size);
  // Taken before the local header is appended, as the directory must point at that header.
  e.offset = uint32_t(out_.size());
  e.crc = crc;
  e.packed = uint32_t(packed);

  put32(out_, 0x04034b50);
  put16(out_, 20);      // version needed: deflate
  put16(out_, 0);       // flags
  put16(out_, 8);       // deflate
  put16(out_, 0);       // 00:00
  put16(out_, 0x21);    // 1980-01-01
  put32(out_, e.crc);
  put32(out_, e.packed);
  put32(out_, e.size);
  put16(out_, unsigned(e.name.size()));
  put16(out_, 0);
  out_ += e.name;
  for (const Deflated* d : pieces) out_ += d->packed;
  entries_.push_back(std::move(e));
  return {};
}

base::Result<std::string> ZipWriter::Finish() {
  size_t dirAt = out_.size();
  for (const auto& e : entries_) {
    put32(out_, 0x02014b50);
    put16(out_, 20);
    put16(out_, 20);
    put16(out_, 0);
    put16(out_, 8);
    put16(out_, 0);
    put16(out_, 0x21);
    put32(out_, e.crc);
    put32(out_, e.packed);
    put32(out_, e.size);
    put16(out_, unsigned(e.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, e.offset);
    out_ += e.name;
  }
  // Checked again because the directory itself adds to the archive.
  if (out_.size() >= std::numeric_limits<uint32_t>::max()) {
    return base::Err("the workbook is too large to be written");
  }
  size_t dirSize = out_.size() - dirAt;
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, unsigned(entries_.size()));
  put16(out_, unsigned(entries_.size()));
  put32(out_, uint32_t(dirSize));
  put32(out_, uint32_t(dirAt));
  put16(out_, 0);
  entries_.clear();
  std::string done;
  done.swap(out_);
  return done;
}

}  // namespace lumeo::xlsx
