// The zip container of a workbook, written in memory: deflated parts with their checksums. Large
// parts are compressed in slices on several threads; the slices join into one deflate stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumeo::xlsx {

// Part of a part, compressed ahead: raw deflate that ends on a byte boundary (the last piece of a
// part: with the final block), with the checksum and size of the bytes it holds.
struct Deflated {
  std::string packed;
  uint32_t crc = 0;
  uint64_t size = 0;
};

// Compresses bytes (in slices on several threads) onto out; dict is what came before them in the
// part (its last 32 KiB prime the compression), final ends the part. False when zlib fails.
bool Deflate(std::string_view dict, std::string_view bytes, bool final, Deflated& out);

class ZipWriter {
 public:
  // Adds a part; the bytes are compressed now.
  base::Status Add(std::string_view name, std::string_view bytes);
  // Adds a part compressed ahead in pieces, in order; the last one must be final.
  base::Status AddDeflated(std::string_view name, const std::vector<const Deflated*>& pieces);
  // The archive; the writer is empty afterwards.
  base::Result<std::string> Finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0, size = 0, packed = 0, offset = 0;
  };
  std::vector<Entry> entries_;
  std::string out_;
};

}  // namespace lumeo::xlsx
