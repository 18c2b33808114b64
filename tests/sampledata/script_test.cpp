#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/strings.h"
#include "batches.h"
#include "script.h"
#include "simulate.h"

namespace lumeo::sampledata {
namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string scriptOf(const Books& b) {
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(WriteScript(b, {"small", 1}, f));
  std::string out;
  std::rewind(f);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(SampleScript, Literals) {
  EXPECT_EQ(SqlText("O'Brien Haulage"), "N'O''Brien Haulage'");
  EXPECT_EQ(SqlText("Cash Sales\r\nTinashe"), "N'Cash Sales' + NCHAR(13) + N'' + NCHAR(10) + N'Tinashe'");
  EXPECT_EQ(SqlText("Caf\xC3\xA9"), "N'Caf\xC3\xA9'");
  EXPECT_EQ(SqlMoney(-5), "-0.05");
  EXPECT_EQ(SqlMoney(123456), "1234.56");
  EXPECT_EQ(SqlRate(3731343), "0.03731343");
  EXPECT_EQ(SqlRate(2680000000), "26.80000000");
}

// The script holds what the books hold: every table created, every row in the table it belongs
// to, INSERTs of at most 1000 rows, and no text running over a line.
TEST(SampleScript, HoldsTheBooks) {
  auto books = Generate({1, SmallScale(), DayOf(2026, 12, 18)});
  const Books& b = books[0];
  std::istringstream in(scriptOf(b));
  BatchReader reader(in);
  std::vector<std::string> batches;
  while (true) {
    auto next = reader.Next();
    ASSERT_TRUE(next) << next.error().text();
    if (!*next) break;
    batches.push_back((*next)->sql);
  }
  ASSERT_GT(batches.size(), 10u);
  EXPECT_EQ(batches[0].substr(batches[0].find("CREATE")), "CREATE DATABASE [paldbDEMO1];\n");
  EXPECT_EQ(batches[1], "USE [paldbDEMO1];\n");
  std::set<std::string> created;
  std::map<std::string, size_t> rows;
  for (const auto& batch : batches) {
    if (batch.rfind("CREATE TABLE [dbo].[", 0) == 0) created.insert(batch.substr(20, batch.find(']', 20) - 20));
    if (batch.rfind("INSERT INTO [dbo].[", 0) != 0) continue;
    std::string table = batch.substr(19, batch.find(']', 19) - 19);
    std::istringstream lines(batch);
    std::string line;
    std::getline(lines, line);
    size_t n = 0;
    while (std::getline(lines, line)) {
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.front(), '(') << table << ": " << line;
      EXPECT_TRUE(endsWith(line, "),") || endsWith(line, ");")) << table << ": " << line;
      n++;
    }
    EXPECT_LE(n, 1000u) << table;
    rows[table] += n;
  }
  for (const auto& t : Schema(true)) EXPECT_TRUE(created.count(t.name)) << t.name;
  size_t current = 0, last = 0, hist = 0;
  for (const auto& j : b.journals) {
    size_t& n = j.year == b.CurrentYear() ? current : j.year == b.CurrentYear() - 1 ? last : hist;
    n += j.lines.size();
  }
  EXPECT_EQ(rows["tblJournalEnt"], current);
  EXPECT_EQ(rows["tblJournalEntLY"], last);
  EXPECT_EQ(rows["tblJournalEntHist"], hist + last);  // the history keeps last year as well
  EXPECT_EQ(rows["tblCustTrans"], b.receivables.size());
  EXPECT_EQ(rows["tblVendTrans"], b.payables.size());
  EXPECT_EQ(rows["tblInvoiceDoc"], b.sales.size());
  EXPECT_EQ(rows["tblQuote"], b.quotes.size());
  EXPECT_EQ(rows["tblAccounts"], b.accounts.size());
  EXPECT_EQ(rows["tblAccountClass"], 46u);
  EXPECT_EQ(rows["tblCompany"], 1u);
  // The second company keeps its quotations among the orders: no quotation table.
  std::string second = scriptOf(books[1]);
  EXPECT_EQ(second.find("[tblQuote]"), std::string::npos);
}

// The README's table of tables and columns is the schema the scripts create, column for column
// and type for type.
TEST(SampleScript, ExtraCompaniesDifferAsTheFieldDoes) {
  auto books = Generate({1, SmallScale(), DayOf(2026, 12, 18), 3});
  ASSERT_EQ(books.size(), 6u);
  std::string noDept = scriptOf(books[2]), zig = scriptOf(books[3]), padded = scriptOf(books[4]),
              strict = scriptOf(books[5]);
  EXPECT_NE(noDept.find("CREATE DATABASE [paldbEX01];"), std::string::npos);
  EXPECT_EQ(noDept.find("tblAccountsDept"), std::string::npos);
  EXPECT_NE(zig.find("CREATE TABLE [dbo].[tblAccountsDept]"), std::string::npos);
  // The third keeps every currency code in a char(10) column, which the server pads with blanks.
  EXPECT_NE(padded.find("CREATE DATABASE [paldbEX03];"), std::string::npos);
  EXPECT_EQ(books[4].home, "USD");
  EXPECT_EQ(padded.find("[strCurrency] nvarchar"), std::string::npos);
  size_t chars = 0;
  for (size_t at = padded.find("[strCurrency] char(10)"); at != std::string::npos;
       at = padded.find("[strCurrency] char(10)", at + 1))
    chars++;
  EXPECT_EQ(chars, 13u);
  for (const std::string& other : {noDept, zig, strict}) EXPECT_EQ(other.find("] char(10)"), std::string::npos);
  // The strict company: no surrogate key that no read names, and no primary key made of one.
  EXPECT_NE(strict.find("CREATE DATABASE [paldbSTRICT];"), std::string::npos);
  for (const char* key : {"lngJourEntID", "lngTransID", "lngLineID"}) EXPECT_EQ(strict.find(key), std::string::npos) << key;
  EXPECT_NE(strict.find("CREATE TABLE [dbo].[tblJournalEnt]"), std::string::npos);
  // the two are written the same whether extra companies come after them or not
  auto two = Generate({1, SmallScale(), DayOf(2026, 12, 18)});
  EXPECT_EQ(scriptOf(books[0]), scriptOf(two[0]));
  EXPECT_EQ(scriptOf(books[1]), scriptOf(two[1]));
}

TEST(SampleScript, ReadmeDescribesTheSchema) {
  std::ifstream in(std::string(SAMPLEDATA_DIR) + "/README.md");
  ASSERT_TRUE(in);
  std::map<std::pair<std::string, std::string>, std::string> documented;
  std::string line;
  while (std::getline(in, line)) {
    auto cells = base::Split(line, "|");
    if (cells.size() < 5 || base::Trim(cells[1]).rfind("`tbl", 0) != 0) continue;
    auto bare = [](std::string s) {
      s = base::Trim(s);
      return s.size() > 2 && s.front() == '`' ? s.substr(1, s.size() - 2) : s;
    };
    documented[{bare(cells[1]), bare(cells[2])}] = bare(cells[3]);
  }
  size_t columns = 0;
  for (const auto& t : Schema(true)) {
    for (const auto& c : t.columns) {
      columns++;
      auto it = documented.find({t.name, c.name});
      if (it == documented.end()) {
        ADD_FAILURE() << t.name << "." << c.name << " is not in the README";
        continue;
      }
      EXPECT_EQ(it->second, c.type) << t.name << "." << c.name;
    }
  }
  EXPECT_EQ(documented.size(), columns) << "the README lists columns the scripts do not create";
}

}  // namespace
}  // namespace lumeo::sampledata
