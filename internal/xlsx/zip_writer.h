// The zip container of a workbook, written in memory: deflated parts with their checksums. Large
// parts are compressed in slices on several threads; the slices join into one deflate stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumeo::xlsx {

class ZipWriter {
 public:
  // Adds a part; the bytes are compressed now.
  base::Status Add(std::string_view name, std::string_view bytes);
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
