#include "xlsx/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>

namespace lumeo::xlsx {
namespace {

// Workbook parts are repetitive XML: past this level files shrink by a few per cent for about
// twice the time.
constexpr int kLevel = 4;
constexpr size_t kSlice = 1u << 20;
constexpr size_t kWindow = 32u << 10;

void put16(std::string& s, unsigned v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One slice of the input as raw deflate. A slice after the first is primed with the 32 KiB before
// it, so compression does not start cold; all but the last end on a byte boundary with a sync
// flush, which lets the slices be joined as they are.
bool deflateSlice(std::string_view all, size_t from, size_t to, bool last, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  if (from > 0) {
    size_t dict = std::min(from, kWindow);
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(all.data() + from - dict), uInt(dict));
  }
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

bool deflateAll(std::string_view in, std::string& out) {
  size_t slices = std::max<size_t>(1, (in.size() + kSlice - 1) / kSlice);
  std::vector<std::string> parts(slices);
  std::vector<char> ok(slices, 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < slices;) {
      size_t from = i * kSlice, to = std::min(in.size(), from + kSlice);
      ok[i] = deflateSlice(in, from, to, i + 1 == slices, parts[i]);
    }
  };
  size_t threads = std::min<size_t>(slices, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  std::vector<std::thread> pool;
  // Without threads to be had, the slices are done here all the same.
  try {
    for (size_t t = 1; t < threads; t++) pool.emplace_back(work);
  } catch (const std::system_error&) {
  }
  work();
  for (auto& th : pool) th.join();
  for (size_t i = 0; i < slices; i++) {
    if (!ok[i]) return false;
    out += parts[i];
  }
  return true;
}

}  // namespace

base::Status ZipWriter::Add(std::string_view name, std::string_view bytes) {
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  if (bytes.size() >= kMax || out_.size() >= kMax / 2 || entries_.size() >= 0xFFFF) {
    return base::Err("the workbook is too large to be written");
  }
  Entry e;
  e.name.assign(name);
  e.size = uint32_t(bytes.size());
  e.offset = uint32_t(out_.size());
  e.crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  std::string packed;
  if (!deflateAll(bytes, packed)) return base::Err("the workbook could not be compressed");
  if (packed.size() >= kMax - out_.size()) return base::Err("the workbook is too large to be written");
  e.packed = uint32_t(packed.size());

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
  out_ += packed;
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
