// The customer documents: the statement read back with pdftotext against figures worked out by
// hand, the letterhead block's layout, and the invoice copy found in the invoice folder or made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "arap/documents.h"
#include "base/encoding.h"
#include "support/doccheck.h"

namespace lumeo::arap {
namespace {

namespace fs = std::filesystem;

base::Time day(int y, int m, int d) { return base::Time::UTC(base::FromCivil({y, m, d}, 0)); }

Item item(std::string doc, std::string cur, double amount, double open, int64_t days, base::Time date,
          base::Time due, std::string ref = "") {
  Item it;
  it.Account = "C001";
  it.Doc = std::move(doc);
  it.Ref = std::move(ref);
  it.Currency = std::move(cur);
  it.Amount = amount;
  it.Open = open;
  it.DaysOver = days;
  it.Bucket = BucketOf(days);
  it.Date = date;
  it.Due = due;
  return it;
}

Party customer() {
  Party p;
  p.Account = "C001";
  p.Name = "Acme Farming";
  p.Address = {"12 Main Road", "Harare"};
  p.Contact = "Jo Banda";
  // ZWG first and USD after, so that the currency order is the statement's own.
  p.Items = {item("INV-900", "ZWG", 5000, 5000, 0, day(2026, 3, 1), day(2026, 3, 31)),
             item("INV-101", "USD", 1234.5, 1000, 45, day(2026, 1, 5), day(2026, 1, 19), "PO 77"),
             item("CRN-7", "USD", -50, -50, 0, day(2026, 2, 1), day(2026, 2, 1)),
             item("INV-140", "USD", 200, 200, 130, day(2025, 10, 1), day(2025, 10, 25))};
  return p;
}

CompanyInfo company() { return CompanyInfo{"paldbDEMO1", "Demo Trading (Pvt) Ltd", {"1 Sam Nujoma St", "Tel: 0242 123"}, ""}; }

// The text between two markers of a pdftotext -layout page, whitespace runs made single blanks.
std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

TEST(StatementPDF, OneTablePerCurrencyWithBalanceAgeingOrdersAndNote) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  std::vector<OpenOrder> orders = {{"SO-55", day(2026, 3, 2), "Deliver to farm", "USD", 760}};
  auto pdf = StatementPDF(company(), customer(), day(2026, 3, 5), "Bank: CBZ 0123 - quote your account.", orders);
  ASSERT_TRUE(pdf) << pdf.error().text();
  std::string text = squeeze(testing::PdfText(dir, *pdf, true));

  for (const char* want : {"Demo Trading (Pvt) Ltd", "STATEMENT", "1 Sam Nujoma St", "Acme Farming", "12 Main Road",
                           "Attention: Jo Banda", "Account C001", "Statement date 05 Mar 2026"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

  size_t usd = text.find("Amounts in USD"), zwg = text.find("Amounts in ZWG");
  ASSERT_NE(usd, std::string::npos) << text;
  ASSERT_NE(zwg, std::string::npos) << text;
  EXPECT_LT(usd, zwg);
  std::string usdPart = text.substr(usd, zwg - usd), zwgPart = text.substr(zwg);
  // Rows in the items' order; the credit in brackets in both amount columns; days only when overdue.
  EXPECT_NE(usdPart.find("05 Jan 2026 INV-101 PO 77 19 Jan 2026 45 1,234.50 1,000.00"), std::string::npos) << usdPart;
  EXPECT_NE(usdPart.find("01 Feb 2026 CRN-7 01 Feb 2026 (50.00) (50.00)"), std::string::npos) << usdPart;
  // 1,000.00 - 50.00 + 200.00; the credit lowers the current bucket.
  EXPECT_NE(usdPart.find("Balance due (USD) 1,150.00"), std::string::npos) << usdPart;
  EXPECT_NE(usdPart.find("Current 1-30 days 31-60 days 61-90 days 91-120 days Over 120 days "
                         "(50.00) - 1,000.00 - - 200.00"),
            std::string::npos)
      << usdPart;
  // Never converted or added across currencies.
  EXPECT_NE(zwgPart.find("Balance due (ZWG) 5,000.00"), std::string::npos) << zwgPart;
  EXPECT_NE(zwgPart.find("5,000.00 - - - - -"), std::string::npos) << zwgPart;

  size_t ord = text.find("Orders not yet invoiced (for information - not included in the balance due)");
  ASSERT_NE(ord, std::string::npos) << text;
  EXPECT_GT(ord, zwg);
  EXPECT_NE(text.find("Date Order Reference Currency Amount 02 Mar 2026 SO-55 Deliver to farm USD 760.00", ord),
            std::string::npos)
      << text;
  size_t note = text.find("Bank: CBZ 0123 - quote your account.");
  EXPECT_GT(note, ord);
  EXPECT_NE(note, std::string::npos);
  EXPECT_NE(text.find("Page 1 of 1"), std::string::npos);
}

TEST(StatementPDF, WithoutOrdersOrNoteNeitherShowsAndLongStatementsBreak) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  Party p = customer();
  p.Items.clear();
  for (int i = 0; i < 80; i++) p.Items.push_back(item("INV-" + std::to_string(1000 + i), "USD", 10, 10, 3, day(2026, 2, 1), day(2026, 3, 2)));
  auto pdf = StatementPDF(company(), p, day(2026, 3, 5), "   \n ", {});
  ASSERT_TRUE(pdf) << pdf.error().text();
  std::string text = squeeze(testing::PdfText(dir, *pdf, true));
  EXPECT_EQ(text.find("Orders not yet invoiced"), std::string::npos);
  EXPECT_NE(text.find("Page 1 of 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 2 of 2"), std::string::npos);
  EXPECT_NE(text.find("INV-1079"), std::string::npos);
  EXPECT_NE(text.find("Balance due (USD) 800.00"), std::string::npos);
  // The letterhead and customer block stand on the first page only.
  std::string second = squeeze(testing::PdfText(dir, *pdf, true, 2, 2));
  EXPECT_EQ(second.find("STATEMENT"), std::string::npos);
  EXPECT_EQ(second.find("Acme Farming"), std::string::npos);
}

std::optional<pdf::DrawnText> drawn(const pdf::Document& doc, const std::string& text) {
  for (const auto& t : doc.Texts(1))
    if (t.text == text) return t;
  return std::nullopt;
}

TEST(Letterhead, NameShrinksToFitButNeverBelowNine) {
  struct Case {
    std::string name;
    double lo, hi;
  } cases[] = {{"Demo Trading", 15, 15},
               {"Demo Trading and Farming Supplies of the Eastern Highlands (Pvt) Ltd", 9.5, 14.5},
               {std::string(300, 'W'), 9, 9}};
  for (const Case& c : cases) {
    auto [doc, clean] = newDoc();
    doc->AddPage();
    CompanyInfo co{"DB", c.name, {"Line one", "Line two"}, "data:image/gif;base64,R0lGOD"};
    letterhead(*doc, clean, "STATEMENT", co);
    auto t = drawn(*doc, c.name);
    ASSERT_TRUE(t) << c.name;
    EXPECT_GE(t->sizePt, c.lo) << c.name;
    EXPECT_LE(t->sizePt, c.hi) << c.name;
    // A logo that cannot be drawn leaves no space: the name starts at the left margin.
    EXPECT_DOUBLE_EQ(t->cellX, 16);
    EXPECT_EQ(t->color, (pdf::Rgb{31, 58, 95}));
    // Two letterhead lines of 3.8 below the 7 high name row, 3 to the rule and 4 below it.
    EXPECT_NEAR(doc->Y(), 14 + 7 + 2 * 3.8 + 3 + 4, 1e-9);
    auto title = drawn(*doc, "STATEMENT");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->align, pdf::Align::Right);
    EXPECT_DOUBLE_EQ(title->sizePt, 13);
  }
}

TEST(Letterhead, LogoTakesItsWidthAndHoldsTheRuleBelowIt) {
  std::string png = testing::ReadFile(std::string(LUMEO_FIXTURES) + "/images/logo-200x100.png");
  auto [doc, clean] = newDoc();
  doc->AddPage();
  CompanyInfo co{"DB", "Demo", {}, "data:image/png;base64," + base::Base64Encode(png)};
  letterhead(*doc, clean, "INVOICE COPY", co);
  auto images = doc->Images(1);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_DOUBLE_EQ(images[0].h, 18);
  EXPECT_DOUBLE_EQ(images[0].w, 36);
  auto name = drawn(*doc, "Demo");
  ASSERT_TRUE(name);
  EXPECT_DOUBLE_EQ(name->cellX, 16 + 36 + 5);
  EXPECT_NEAR(doc->Y(), 14 + 19 + 3 + 4, 1e-9);
}

// Paths compared as paths, so that either separator passes on Windows.
::testing::AssertionResult samePath(const std::string& got, const std::string& want) {
  if (fs::path(got).lexically_normal() == fs::path(want).lexically_normal()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got \"" << got << "\", want \"" << want << "\"";
}

// A private folder of the test's own, removed afterwards.
struct Tree {
  std::string root = testsupport::MakeTempFolder("lumeo-inv-").string();
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// A folder tree of invoice PDFs for the search.
class InvoiceFolder : public ::testing::Test {
 protected:
  std::string put(const std::string& rel, const std::string& bytes = "%PDF-1.4 original") {
    fs::path p = fs::path(dir_.root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string root() const { return dir_.root; }
  Tree dir_;
};

TEST_F(InvoiceFolder, NumberMatchesTheWholeNameOrAPieceOfIt) {
  std::string plain = put("a/INV-12.pdf");
  EXPECT_TRUE(samePath(findInvoiceFile(root(), " inv-12 ", ""), plain));

  struct Case {
    std::string file;
    bool found;
  } cases[] = {{"Acme (INV-12).pdf", true}, {"Acme_INV-12_copy.PDF", true}, {"INV-12 final.pdf", true},
               {"INV-123.pdf", false},      {"Acme-INV-12.pdf", false},       {"INV-12.pdf.bak", false},
               {"INV.12.pdf", false}};
  for (const Case& c : cases) {
    Tree d;
    fs::path p = fs::path(d.root) / "x" / c.file;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    EXPECT_TRUE(samePath(findInvoiceFile(d.root, "INV-12", ""), c.found ? p.string() : "")) << c.file;
  }
}

TEST_F(InvoiceFolder, SeveralMatchesAreSettledByTheCustomerAccountOnly) {
  std::string mine = put("C001 Acme/INV-12.pdf");
  put("C002 Other/INV-12.pdf");
  EXPECT_TRUE(samePath(findInvoiceFile(root(), "INV-12", "c001"), mine));
  EXPECT_TRUE(samePath(findInvoiceFile(root(), "INV-12", ""), ""));
  EXPECT_TRUE(samePath(findInvoiceFile(root(), "INV-12", "C00"), ""));    // both paths hold it
  EXPECT_TRUE(samePath(findInvoiceFile(root(), "INV-12", "C777"), ""));   // neither does
}

TEST_F(InvoiceFolder, ShortNumbersAndDeepFoldersAreNotSearched) {
  put("I7.pdf");
  EXPECT_TRUE(samePath(findInvoiceFile(root(), "I7", ""), ""));
  std::string three = put("1/2/3/INV-30.pdf");
  put("1/2/3/4/INV-40.pdf");
  EXPECT_TRUE(samePath(findInvoiceFile(root(), "INV-30", ""), three));
  EXPECT_TRUE(samePath(findInvoiceFile(root(), "INV-40", ""), ""));
  EXPECT_TRUE(samePath(findInvoiceFile(root() + "/missing", "INV-30", ""), ""));
}

TEST_F(InvoiceFolder, CompanyFolderByDatabaseOrNameElseNone) {
  put(" PALDBDEMO1/x.txt");  // a blank in front (Windows drops trailing ones)
  put("Demo Trading/x.txt");
  EXPECT_TRUE(samePath(companyFolder(root(), {"paldbDEMO1", "Demo Trading", {}, ""}), root() + "/ PALDBDEMO1"));
  EXPECT_TRUE(samePath(companyFolder(root(), {"", " demo trading ", {}, ""}), root() + "/Demo Trading"));
  // Without a folder of its own a company has none: the invoice folder holds the others' files.
  EXPECT_EQ(companyFolder(root(), {"OTHER", "Other", {}, ""}), "");
  EXPECT_EQ(companyFolder(root() + "/missing", {"OTHER", "Other", {}, ""}), "");
}

TEST_F(InvoiceFolder, CopyIsTheOriginalWhenFoundElseMadeFromTheDetails) {
  LUMEO_NEEDS_LINUX_TOOLS();
  put("paldbDEMO1/2026/Acme (INV-101).pdf", "%PDF-1.4 the original");
  put("elsewhere/INV-101.pdf", "%PDF-1.4 another company's");
  Party p = customer();
  const Item& inv = p.Items[1];
  auto found = InvoiceCopy(company(), p, inv, root());
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_TRUE(found->Original);
  EXPECT_EQ(found->Name, "Acme (INV-101).pdf");
  EXPECT_EQ(found->Bytes, "%PDF-1.4 the original");

  // Another company's file of the same number is never taken, whether the company has a folder
  // of its own or not: the copy is made from the details.
  put("paldbDEMO2/INV-F2.pdf", "%PDF-1.4 the sister company's");
  put("INV-F2.pdf", "%PDF-1.4 loose in the invoice folder");
  Item other = inv;
  other.Doc = "INV-F2";
  for (const CompanyInfo& co : {company(), CompanyInfo{"paldbEX01", "Msasa Hardware (Pvt) Ltd", {}, ""}}) {
    auto made = InvoiceCopy(co, p, other, root());
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_FALSE(made->Original) << co.DB;
    EXPECT_EQ(made->Name, "Invoice INV-F2.pdf");
    EXPECT_TRUE(made->Bytes.starts_with("%PDF-")) << co.DB;
    EXPECT_EQ(made->Bytes.find("sister"), std::string::npos);
    EXPECT_EQ(made->Bytes.find("loose"), std::string::npos);
  }

  // Not found (no folder, or no such file): a copy of the details, named safely.
  Item odd = inv;
  odd.Doc = "INV/7:8";
  for (const std::string& folder : {std::string(), root()}) {
    auto made = InvoiceCopy(company(), p, odd, folder);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_FALSE(made->Original);
    EXPECT_EQ(made->Name, "Invoice INV-7-8.pdf");
    testing::TempDir d;
    std::string text = squeeze(testing::PdfText(d, made->Bytes, true));
    for (const char* want :
         {"INVOICE COPY", "Customer Acme Farming (C001)", "Invoice INV/7:8", "Reference PO 77",
          "Invoice date 05 Jan 2026", "Due date 19 Jan 2026", "Currency USD", "Invoice amount 1,234.50",
          "Balance outstanding 1,000.00",
          "This is a copy of the invoice details held in our accounts. A full tax invoice is available on request."})
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

TEST(FileNames, StatementAndCopyNames) {
  EXPECT_EQ(statementFileName("C/01", "2026-03-05"), "Statement C/01 2026-03-05.pdf");
  EXPECT_EQ(invoiceCopyName("A\\B/C:D*E?F\"G<H>I|J"), "Invoice A-B-C-D-E-F-G-H-I-J.pdf");
}

}  // namespace
}  // namespace lumeo::arap
