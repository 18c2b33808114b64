/*
 * Turns the request's words into options, builds the companies in memory, checks them, and writes
 * one SQL script per company followed by the tab-separated files of expected results. Nothing is
 * written until the request parses and every check passes. Each file is written under a .tmp name,
 * closed and then renamed, so its final name appears only after a complete write. The first
 * failure ends the run, and files already renamed by then stay in place.
 */
#include "generate.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "ageing.h"
#include "quotes.h"
#include "base/strings.h"
#include "expected.h"
#include "script.h"
#include "validate.h"

namespace lumeo::sampledata {

// Stops at the first word that does not make sense, so the caller sees one reason at a time.
base::Result<Options> ParseRequest(const Request& req) {
  Options o;
  if (req.size == "small") o.scale = SmallScale();
  else if (req.size == "large") o.scale = LargeScale();
  else return base::Fail("unknown size \"{}\": choose small or large", req.size);
  // strtoull reports overflow only through errno and does not clear it on success, so an old value
  // would make a good seed fail.
  errno = 0;
  char* end = nullptr;
  unsigned long long seed = std::strtoull(req.seed.c_str(), &end, 10);
  // An empty string parses as 0 with nothing left over, so it needs its own test, as does the
  // minus sign: strtoull would turn "-1" into 18446744073709551615. A rest such as the "x" in
  // "12x" is caught by *end.
  if (req.seed.empty() || *end || errno || req.seed[0] == '-') {
    return base::Fail("the seed \"{}\" is not a whole number", req.seed);
  }
  o.seed = seed;
  end = nullptr;
  long extra = std::strtol(req.extra.c_str(), &end, 10);
  // No errno test is needed here: on overflow strtol gives the largest or smallest long, and both
  // fall outside 0 to 99.
  if (req.extra.empty() || *end || extra < 0 || extra > 99) {
    return base::Fail("the number of extra companies \"{}\" is not a whole number from 0 to 99", req.extra);
  }
  o.extra = int(extra);
  o.until = TRY_WRAP(ParseIsoDate(req.until), "the last day of the books");
  // Three years of books ending in this window hold sales at both VAT rates (15% before 2026,
  // 15.5% from 2026).
  if (o.until < DayOf(2026, 1, 31) || o.until > DayOf(2027, 12, 31)) {
    return base::Fail("the books must end between 2026-01-31 and 2027-12-31, so that they show VAT at both rates "
                      "(asked for {})", req.until);
  }
  return o;
}

// An empty result means the books are consistent. The faults of single companies come first, in
// company order, and those between companies last.
std::vector<std::string> CheckAll(const std::vector<Books>& companies) {
  std::vector<std::string> faults;
  for (const auto& b : companies) {
    auto f = Validate(b);
    faults.insert(faults.end(), f.begin(), f.end());
  }
  auto g = ValidateGroup(companies);
  faults.insert(faults.end(), g.begin(), g.end());
  return faults;
}

base::Result<std::vector<std::string>> GenerateScripts(const Request& req) {
  Options opt = TRY(ParseRequest(req));
  std::vector<Books> companies = Generate(opt);
  std::vector<std::string> faults = CheckAll(companies);
  if (!faults.empty()) {
    // Only the message is shortened; a single fault is enough to stop the run.
    if (faults.size() > 20) faults.resize(20);
    return base::Fail("the generated books are not consistent, nothing was written:\n  {}", base::Join(faults, "\n  "));
  }
  std::error_code ec;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(req.out, ec);
  if (ec) return base::Fail("could not create the folder {}: {}", req.out, ec.message());
  std::vector<std::string> summary;
  for (const Books& b : companies) {
    std::string path = (std::filesystem::path(req.out) / (b.db + ".sql")).string();
    // The temporary file lies in the same folder as the script, so the rename stays within one
    // file system and an older script survives a failed write.
    std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return base::Fail("could not write {}: {}", tmp, std::strerror(errno));
    std::vector<char> buffer(1 << 20);
    // setvbuf must come before any other use of the stream, and the buffer must live until fclose,
    // which the loop body ensures.
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    base::Status st = WriteScript(b, {opt.scale.name, opt.seed}, f);
    // fclose runs whatever the status, so the file is closed on failure too. It can itself fail
    // when flushing the last data, but an earlier error from WriteScript is kept as the one to
    // report.
    if (std::fclose(f) != 0 && st) st = base::Fail("could not write {}", tmp);
    if (!st) {
      std::filesystem::remove(tmp, ec);
      return base::Err(st.error().Wrap("writing " + path));
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) return base::Fail("could not write {}: {}", path, ec.message());
    size_t lines = 0;
    for (const auto& j : b.journals) {
      lines += j.lines.size();
      // With histKeepsLastYear set, last year's journal lines are counted a second time: a journal
      // of 3 lines from that year adds 6.
      if (b.histKeepsLastYear && j.year == b.CurrentYear() - 1) lines += j.lines.size();
    }
    summary.push_back(fmt::format("{}: {} journals, {} journal lines, {} sales documents -> {}", b.db,
                                  b.journals.size(), lines, b.sales.size(), path));
  }
  // Beside the scripts, what the statements of these books must show.
  std::vector<Period> periods = ExpectedPeriods(opt.until);
  // Kept for both files below, and made from the same periods that the writers are given, as those
  // look up every period name found in the figures.
  std::vector<Expected> figures;
  for (const Books& b : companies) figures.push_back(ExpectedFigures(b, periods));
  std::string path = (std::filesystem::path(req.out) / "expected.tsv").string();
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return base::Fail("could not write {}: {}", tmp, std::strerror(errno));
  base::Status st = WriteExpected(figures, periods, f);
  if (std::fclose(f) != 0 && st) st = base::Fail("could not write {}", tmp);
  if (!st) return base::Err(st.error().Wrap("writing " + path));
  std::filesystem::rename(tmp, path, ec);
  if (ec) return base::Fail("could not write {}: {}", path, ec.message());
  summary.push_back("expected figures -> " + path);

  // And the sister companies' accounts one by one, for the eliminations of a consolidation.
  path = (std::filesystem::path(req.out) / "intercompany.tsv").string();
  tmp = path + ".tmp";
  f = std::fopen(tmp.c_str(), "wb");
  if (!f) return base::Fail("could not write {}: {}", tmp, std::strerror(errno));
  st = WriteIntercompany(figures, periods, f);
  if (std::fclose(f) != 0 && st) st = base::Fail("could not write {}", tmp);
  if (!st) return base::Err(st.error().Wrap("writing " + path));
  std::filesystem::rename(tmp, path, ec);
  if (ec) return base::Fail("could not write {}: {}", path, ec.message());
  summary.push_back("expected intercompany accounts -> " + path);

  // And what the ageing of their open items must show.
  std::vector<ExpectedAgeing> ageing;
  // One company can give several results; they are joined into one list because all companies
  // share a single file.
  for (const Books& b : companies)
    for (ExpectedAgeing& a : AgeingOf(b)) ageing.push_back(std::move(a));
  path = (std::filesystem::path(req.out) / "ageing.tsv").string();
  tmp = path + ".tmp";
  f = std::fopen(tmp.c_str(), "wb");
  if (!f) return base::Fail("could not write {}: {}", tmp, std::strerror(errno));
  st = WriteAgeing(ageing, f);
  if (std::fclose(f) != 0 && st) st = base::Fail("could not write {}", tmp);
  if (!st) return base::Err(st.error().Wrap("writing " + path));
  std::filesystem::rename(tmp, path, ec);
  if (ec) return base::Fail("could not write {}: {}", path, ec.message());
  summary.push_back("expected ageing -> " + path);

  // And what the quotation and sales-order screens must find.
  std::vector<ExpectedQuotes> quotes;
  for (const Books& b : companies)
    for (ExpectedQuotes& q : QuotesOf(b)) quotes.push_back(std::move(q));
  path = (std::filesystem::path(req.out) / "quotes.tsv").string();
  tmp = path + ".tmp";
  f = std::fopen(tmp.c_str(), "wb");
  if (!f) return base::Fail("could not write {}: {}", tmp, std::strerror(errno));
  st = WriteQuotes(quotes, f);
  if (std::fclose(f) != 0 && st) st = base::Fail("could not write {}", tmp);
  if (!st) return base::Err(st.error().Wrap("writing " + path));
  std::filesystem::rename(tmp, path, ec);
  if (ec) return base::Fail("could not write {}: {}", path, ec.message());
  summary.push_back("expected quotations -> " + path);
  // Holds one line per company and then one for each of the four files of expected results.
  return summary;
}

}  // namespace lumeo::sampledata
