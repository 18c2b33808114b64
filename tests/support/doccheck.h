// Checking documents by their content in tests: files in a private temporary folder, and the
// outside readers (poppler's pdftotext, pdffonts, pdfimages; Debian's python3 with openpyxl).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "platform/platform.h"
#include "support/run_command.h"
#include "support/temp_path.h"

// The outside readers are Linux programs; where the program runs on Windows (the Windows build
// under wine) a check that needs them before it has a document to look at is skipped.
#define LUMEO_NEEDS_LINUX_TOOLS()                                                                     \
  do {                                                                                               \
    if (!::lumeo::platform::IsStandIn())                                                             \
      GTEST_SKIP() << "Linux-only: the document check needs the Linux tools (poppler-utils, openpyxl)"; \
  } while (0)

// LUMEO_CHECK_DOCUMENTS(doc, ...): the documents (byte strings) a test made, before their check
// with the Linux tools. The Windows build cannot run those tools, so there its documents are
// written to the folder $LUMEO_DOC_OUT (as <suite>.<test>.<n>) and the check is skipped; the Linux
// build, given that folder as $LUMEO_DOC_IN, checks the Windows build's documents in place of its
// own, and a document missing from the folder fails the test. One call per test, after every
// document is made.
#define LUMEO_CHECK_DOCUMENTS(...)                                                                   \
  do {                                                                                               \
    std::string lumeoDocProblem_;                                                                    \
    switch (::lumeo::testing::HandOverDocuments(lumeoDocProblem_, __VA_ARGS__)) {                    \
      case ::lumeo::testing::DocCheck::Here: break;                                                  \
      case ::lumeo::testing::DocCheck::Elsewhere: GTEST_SKIP() << lumeoDocProblem_;                  \
      case ::lumeo::testing::DocCheck::Failed: FAIL() << lumeoDocProblem_;                           \
    }                                                                                                \
  } while (0)

namespace lumeo::testing {

class TempDir {
 public:
  TempDir() {
    path_ = testsupport::MakeTempFolder("lumeo-test-").string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string Run(const std::string& cmd) { return CommandOutput(cmd); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Debian's interpreter, where python3-openpyxl is installed (the first python3 on PATH may be
// another one).
inline const char* kPython = "/usr/bin/python3";

inline std::string PdfText(const TempDir& dir, const std::string& pdf, bool layout = false,
                           int first = 0, int last = 0) {
  std::string f = dir.Write("doc.pdf", pdf);
  std::string cmd = "pdftotext";
  if (layout) cmd += " -layout";
  if (first) cmd += " -f " + std::to_string(first);
  if (last) cmd += " -l " + std::to_string(last);
  return Run(cmd + " " + f + " - 2>/dev/null");
}

// A word of pdftotext -bbox: its text and box in points from the top-left corner.
struct Word {
  std::string text;
  double xMin, yMin, xMax, yMax;
};

inline std::vector<Word> PdfWords(const TempDir& dir, const std::string& pdf, int page = 1) {
  std::string f = dir.Write("words.pdf", pdf);
  std::string html = Run("pdftotext -bbox -f " + std::to_string(page) + " -l " +
                         std::to_string(page) + " " + f + " - 2>/dev/null");
  std::vector<Word> words;
  size_t at = 0;
  while ((at = html.find("<word ", at)) != std::string::npos) {
    Word w{};
    std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                &w.xMin, &w.yMin, &w.xMax, &w.yMax);
    size_t gt = html.find('>', at), end = html.find("</word>", at);
    w.text = html.substr(gt + 1, end - gt - 1);
    words.push_back(w);
    at = end;
  }
  return words;
}

inline const Word* FindWord(const std::vector<Word>& words, const std::string& text) {
  for (const auto& w : words) {
    if (w.text == text) return &w;
  }
  return nullptr;
}

enum class DocCheck { Here, Elsewhere, Failed };

inline std::string DocumentName(int n) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(n);
  for (char& c : name) {
    if (c == '/') c = '_';  // parameterised names
  }
  return name;
}

inline std::string DocFolder(const char* variable) {
  const char* v = std::getenv(variable);
  return v ? v : "";
}

template <class... Docs>
DocCheck HandOverDocuments(std::string& problem, Docs&... docs) {
  std::vector<std::string*> all{&docs...};
  if (!::lumeo::platform::IsStandIn()) {
    std::string out = DocFolder("LUMEO_DOC_OUT");
    if (out.empty()) {
      problem = "Linux-only: the document check needs the Linux tools (poppler-utils, openpyxl)";
      return DocCheck::Elsewhere;
    }
    for (size_t i = 0; i < all.size(); i++) {
      std::string path = out + "/" + DocumentName(static_cast<int>(i + 1));
      std::ofstream f(base::PathOf(path), std::ios::binary | std::ios::trunc);
      f << *all[i];
      f.close();
      if (!f) {
        problem = "could not write " + path;
        return DocCheck::Failed;
      }
    }
    problem = "checked by the Linux build over the documents written to " + out;
    return DocCheck::Elsewhere;
  }
  std::string in = DocFolder("LUMEO_DOC_IN");
  if (in.empty()) return DocCheck::Here;
  for (size_t i = 0; i < all.size(); i++) {
    std::string path = in + "/" + DocumentName(static_cast<int>(i + 1));
    std::ifstream f(base::PathOf(path), std::ios::binary);
    if (!f) {
      problem = "the Windows build wrote no " + path;
      return DocCheck::Failed;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    *all[i] = ss.str();
  }
  return DocCheck::Here;
}

// A page rendered by pdftoppm, for checking colours at positions in millimetres.
struct Raster {
  int width = 0, height = 0;
  double dpi = 0;
  std::string rgb;  // three bytes per pixel, row by row from the top
  struct Px {
    int r, g, b;
  };
  bool ok() const { return width > 0 && height > 0; }
  // The colour at (x, y) millimetres from the top-left corner of the page.
  Px At(double xMm, double yMm) const {
    int x = int(xMm / 25.4 * dpi), y = int(yMm / 25.4 * dpi);
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
    size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {uint8_t(rgb[at]), uint8_t(rgb[at + 1]), uint8_t(rgb[at + 2])};
  }
};

// Page `page` (1-based) of a PDF as pixels at the given resolution; empty when it cannot be made.
// With pngPath set, the page is also kept there as a PNG picture.
inline Raster RenderPage(const TempDir& dir, const std::string& pdf, int page, double dpi = 150,
                         const std::string& pngPath = "") {
  std::string f = dir.Write("render.pdf", pdf);
  std::string p = std::to_string(page), r = std::to_string(int(dpi));
  std::string out = dir.Path("render");
  Run("pdftoppm -r " + r + " -f " + p + " -l " + p + " -singlefile " + f + " " + out + " 2>/dev/null");
  if (!pngPath.empty()) {
    Run("pdftoppm -png -r " + r + " -f " + p + " -l " + p + " -singlefile " + f + " '" +
        pngPath.substr(0, pngPath.size() - 4) + "' 2>/dev/null");
  }
  std::string ppm = ReadFile(out + ".ppm");
  Raster img;
  img.dpi = dpi;
  int maxval = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &maxval, &used) != 3 ||
      maxval != 255) {
    return Raster{};
  }
  size_t start = size_t(used) + 1, need = size_t(img.width) * size_t(img.height) * 3;
  if (ppm.size() < start + need) return Raster{};
  img.rgb = ppm.substr(start, need);
  return img;
}

// What a python3 script (openpyxl) prints as JSON of a workbook it is given as its one argument;
// null, and a failed expectation with what the script printed, when that is not JSON.
inline base::Json OpenpyxlDump(const char* script, const std::string& xlsx) {
  TempDir dir;
  std::string py = dir.Write("dump.py", script);
  std::string out = Run(std::string(kPython) + " " + py + " " + dir.Write("book.xlsx", xlsx) + " 2>&1");
  auto j = base::ParseJson(out);
  EXPECT_TRUE(j) << out;
  return j ? *j : base::Json();
}

}  // namespace lumeo::testing
