#include "pdf/pdf_file.h"

#include <memory>
#include <mutex>
#include <vector>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace lumeo::pdf {

PdfFile::PdfFile() {
  // The second line's high bytes tell transfer programs that the file is binary.
  out_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
}

int PdfFile::Reserve() {
  offsets_.push_back(0);
  return int(offsets_.size() - 1);
}

void PdfFile::begin(int id) {
  offsets_[size_t(id)] = out_.size();
  out_ += fmt::format("{} 0 obj\n", id);
}

void PdfFile::Object(int id, std::string_view body) {
  begin(id);
  out_ += body;
  out_ += "\nendobj\n";
}

void PdfFile::Stream(int id, std::string_view entries, std::string_view data) {
  begin(id);
  out_ += fmt::format("<< {} /Length {} >>\nstream\n", entries, data.size());
  out_ += data;
  out_ += "\nendstream\nendobj\n";
}

std::string PdfFile::Finish(int catalog, int info) {
  size_t xref = out_.size();
  out_ += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size());
  for (size_t i = 1; i < offsets_.size(); i++) out_ += fmt::format("{:010d} 00000 n \n", offsets_[i]);
  out_ += fmt::format("trailer\n<< /Size {} /Root {} 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n",
                      offsets_.size(), catalog, info, xref);
  std::string done;
  done.swap(out_);
  return done;
}

void AppendMillis(std::string& out, long long m) {
  if (m < 0) {
    out.push_back('-');
    m = -m;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, m / 1000);
  out.append(buf, r.ptr);
  int frac = int(m % 1000);
  if (frac == 0) return;
  char d[4] = {'.', char('0' + frac / 100), char('0' + frac / 10 % 10), char('0' + frac % 10)};
  int len = 4;
  while (d[len - 1] == '0') len--;
  out.append(d, size_t(len));
}

void AppendNumber(std::string& out, double v) { AppendMillis(out, std::llround(v * 1000)); }

namespace {
// Compressors kept for the next stream: setting one up costs more than a page. A pool rather than
// one per thread: a thread's own objects are destroyed at its end in an order the Windows runtime
// does not keep, and a compressor destroyed after its memory was gone ended the program there.
struct Deflater {
  z_stream z{};
  bool ok = deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK;
  ~Deflater() {
    if (ok) deflateEnd(&z);
  }
};
struct DeflaterPool {
  std::mutex mu;
  std::vector<std::unique_ptr<Deflater>> idle;
};
DeflaterPool& deflaters() {
  static DeflaterPool* pool = new DeflaterPool;  // never destroyed: threads may compress until exit
  return *pool;
}
}  // namespace

std::string Flate(std::string_view data) {
  DeflaterPool& pool = deflaters();
  std::unique_ptr<Deflater> d;
  {
    std::lock_guard l(pool.mu);
    if (!pool.idle.empty()) {
      d = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
  }
  if (!d) d = std::make_unique<Deflater>();
  std::string out;
  if (d->ok && deflateReset(&d->z) == Z_OK) {
    out.assign(deflateBound(&d->z, uLong(data.size())), '\0');
    d->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    d->z.avail_in = uInt(data.size());
    d->z.next_out = reinterpret_cast<Bytef*>(out.data());
    d->z.avail_out = uInt(out.size());
    if (deflate(&d->z, Z_FINISH) == Z_STREAM_END)
      out.resize(out.size() - d->z.avail_out);
    else
      out.clear();
  }
  if (d->ok) {
    std::lock_guard l(pool.mu);
    pool.idle.push_back(std::move(d));
  }
  return out;
}

void ReleaseCompressors() {
  std::vector<std::unique_ptr<Deflater>> idle;
  DeflaterPool& pool = deflaters();
  std::lock_guard l(pool.mu);
  idle.swap(pool.idle);
}

}  // namespace lumeo::pdf
