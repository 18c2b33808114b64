#include "pdf/pdf_file.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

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

std::string Flate(std::string_view data) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

void ParallelFor(size_t n, const std::function<void(size_t)>& work) {
  size_t threads = std::min<size_t>(n, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  if (threads <= 1) {
    for (size_t i = 0; i < n; i++) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  std::vector<std::thread> pool;
  // Without threads to be had, the work is done here all the same.
  try {
    for (size_t t = 1; t < threads; t++) pool.emplace_back(run);
  } catch (const std::system_error&) {
  }
  run();
  for (auto& th : pool) th.join();
}

}  // namespace lumeo::pdf
