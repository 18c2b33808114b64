// The parts of a PDF file: numbered objects with their cross-reference table, compressed streams,
// and the numbers of content streams. Shared by the sources of this folder only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumeo::pdf {

class PdfFile {
 public:
  PdfFile();
  // A number for an object written later.
  int Reserve();
  // An object from its text ("<< /Type /Page ... >>").
  void Object(int id, std::string_view body);
  // A stream object: its dictionary entries (without the brackets and the length) and its bytes.
  void Stream(int id, std::string_view entries, std::string_view data);
  // The file, ending with the cross-reference table and the trailer.
  std::string Finish(int catalog, int info);

 private:
  void begin(int id);
  std::string out_;
  std::vector<size_t> offsets_{0};
};

// A number in points as content streams write it: at most three decimals, no trailing zeros.
void AppendNumber(std::string& out, double v);
// A number given in thousandths, written as AppendNumber writes v / 1000.
void AppendMillis(std::string& out, long long m);

// The bytes in the zlib format of /FlateDecode. Compressors are kept between calls.
std::string Flate(std::string_view data);
// Gives back the memory of the compressors kept (about 256 KiB each, one per thread that
// compressed at once): a document calls it when it is written.
void ReleaseCompressors();


}  // namespace lumeo::pdf
