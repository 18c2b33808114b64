// The branding record: its lines, how it is laid over the company record, what Save stores and
// Load reads back from a settings file, and which logos may be saved.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding.h"
#include "base/files.h"
#include "brand/brand.h"
#include "store/file.h"
#include "support/temp_path.h"

namespace lumeo::brand {
namespace {

const std::string kDot = "  \u00b7  ";

TEST(Brand, ApplyLaysTheBrandingOverTheCompanyRecord) {
  // The record's lines hold their own phone and tax number, so a case can show whether branding
  // lines replace them or are mixed with them. They replace them: a phone alone leaves just "Tel:
  // 555", with no address from the record.
  const CompanyInfo record{"paldbDEMO1", "Demo Trading", {"1 Main Road", "Harare", "Tel: 111", "VAT/BP: 42"}, ""};
  struct Case {
    const char* what;
    std::optional<Brand> b;
    std::string name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no branding", std::nullopt, "Demo Trading", record.Lines},
      {"an empty branding", Brand{}, "Demo Trading", record.Lines},
      {"only a name keeps the record's lines", Brand{.Name = "Demo Brand"}, "Demo Brand", record.Lines},
      {"only a phone replaces every line", Brand{.Phone = "555"}, "Demo Trading", {"Tel: 555"}},
      {"phone, e-mail and website share one line",
       Brand{.Phone = "555", .Email = "a@b.c", .Website = "demo.example"},
       "Demo Trading",
       {"Tel: 555" + kDot + "Email: a@b.c" + kDot + "demo.example"}},
      {"a website alone", Brand{.Website = "demo.example"}, "Demo Trading", {"demo.example"}},
      {"address, contact and tax line in that order",
       Brand{.Name = "B", .Address = {"PO Box 1", "Bulawayo"}, .Email = "x@y.z", .TaxNo = "TIN 77"},
       "B",
       {"PO Box 1", "Bulawayo", "Email: x@y.z", "TIN 77"}},
      {"who saved it does not count", Brand{.UpdatedBy = "sa", .UpdatedAt = "2026-01-01T00:00:00Z"}, "Demo Trading",
       record.Lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompanyInfo got = Apply(record, c.b, "data:image/png;base64,AA==");
    EXPECT_EQ(got.DB, "paldbDEMO1");
    EXPECT_EQ(got.Name, c.name);
    EXPECT_EQ(got.Lines, c.lines);
    // The logo comes with or without a branding.
    EXPECT_EQ(got.Logo, "data:image/png;base64,AA==");
    // Empty() must be true exactly when Apply leaves name and lines as they were. A new case with
    // a branding that repeats the record's own values would break this check, so its values have
    // to differ from the record's.
    EXPECT_EQ(c.b ? c.b->Empty() : true, c.name == record.Name && c.lines == record.Lines);
  }
}

// Gives each test a settings store on a file in its own temporary folder, so no test sees keys
// another one saved. A fatal failure in SetUp keeps the test body from running, so the bodies can
// use st_ without checking it.
class Stored : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempFolder("lumeo-brand-");
    ASSERT_FALSE(dir_.empty());
    auto f = store::OpenFile((dir_ / "S.json").string(), "S");
    ASSERT_TRUE(f) << f.error().text();
    st_ = *f;
  }
  void TearDown() override {
    // With an error code the removal reports a failure instead of throwing, so a file that cannot
    // be deleted does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  std::shared_ptr<store::Store> st_;
  base::Ctx ctx_ = base::Ctx::Background();
};

TEST_F(Stored, SaveTrimsTheAddressAndLoadReadsItBack) {
  Brand b{.Name = "  Demo Brand ", .Address = {" 1 Main Road ", "", "   ", "Harare"}, .Phone = " 555 ",
          .UpdatedBy = "administrator"};
  // Saved as paldbDemo1 and loaded as PALDBdemo1: both spellings must lead to the one key with the
  // upper-case name, or a company would lose its branding when its database name is typed
  // differently.
  ASSERT_TRUE(Save(ctx_, *st_, "paldbDemo1", b));
  auto raw = st_->Settings(ctx_, "Brand.");
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->count("Brand.PALDBDEMO1"), 1u);

  auto [got, logo] = Load(ctx_, st_.get(), "PALDBdemo1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "Demo Brand");
  // Address lines are trimmed and those left blank are dropped, so four lines become two.
  EXPECT_EQ(got->Address, (std::vector<std::string>{"1 Main Road", "Harare"}));
  EXPECT_EQ(got->Phone, " 555 ");  // stored as typed
  EXPECT_EQ(got->UpdatedBy, "administrator");
  EXPECT_FALSE(got->UpdatedAt.empty());
  EXPECT_EQ(logo, "");
}

TEST_F(Stored, LoadGivesNoBrandingForWhatCannotBeRead) {
  EXPECT_FALSE(Load(ctx_, nullptr, "paldbDEMO1").first);
  // Another key that merely starts with this one's name is not this company's.
  ASSERT_TRUE(st_->SetSettings(ctx_, {{"Brand.PALDBDEMO10", R"({"name":"Other"})"}, {"Logo.PALDBDEMO10", "x"}}));
  EXPECT_FALSE(Load(ctx_, st_.get(), "paldbDEMO1").first);
  EXPECT_EQ(Load(ctx_, st_.get(), "paldbDEMO1").second, "");
  for (const char* bad : {"not json", "[1,2]", R"({"name": 5})", ""}) {
    SCOPED_TRACE(bad);
    // Each round overwrites the same two keys. Text that is no JSON, JSON that is no object and a
    // name of the wrong type all cost the whole branding, not just one field.
    ASSERT_TRUE(st_->SetSettings(ctx_, {{"Brand.PALDBDEMO1", bad}, {"Logo.PALDBDEMO1", "data:image/png;base64,AA=="}}));
    auto [b, logo] = Load(ctx_, st_.get(), "paldbDEMO1");
    EXPECT_FALSE(b);
    EXPECT_EQ(logo, "data:image/png;base64,AA==");  // a logo stands without a branding
  }
}

std::string fixture(const char* name) {
  auto bytes = base::ReadFile(std::string(LUMEO_FIXTURES) + "/images/" + name);
  // A missing picture is reported here, but the function goes on and returns an empty string: the
  // fatal ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(bytes) << name;
  return bytes.value_or("");
}

// A PNG data URL of exactly n characters: the picture with bytes after its end, and the line break
// that the reader skips to make up the length base64 cannot reach.
std::string pngOfLength(size_t n) {
  const std::string head = "data:image/png;base64,";
  std::string png = fixture("logo-200x100.png");
  size_t room = n - head.size();
  // Base64 turns 3 bytes into 4 characters, so the encoded part is the largest multiple of 4 that
  // fits and the picture is resized to three quarters of it, which needs no padding. With room for
  // 10 characters that is 8 from 6 bytes, plus 2 line breaks. n must leave room for the whole
  // picture, or the resize would cut it.
  size_t b64 = room / 4 * 4;
  png.resize(b64 / 4 * 3, '\0');
  std::string url = head + std::string(room - b64, '\n') + base::Base64Encode(png);
  EXPECT_EQ(url.size(), n);
  return url;
}

TEST(Brand, CheckLogoTakesPngAndJpegPicturesUpToTheLimit) {
  const std::string png = base::Base64Encode(fixture("logo-200x100.png"));
  const std::string jpg = base::Base64Encode(fixture("logo-200x100.jpg"));
  const std::string kind = "use a PNG or JPG picture";
  const std::string size = "the picture is too large - use one under 500 KB";
  struct Case {
    std::string logo, error;
  };
  // An empty logo passes. The limit counts the characters of the whole data URL and is inclusive:
  // kMaxLogo passes and one more is refused. The head must be in lower case, and the decoded bytes
  // must match the type it names; the first 12 bytes of a PNG hold its signature but no complete
  // header, so they are refused too.
  const Case cases[] = {
      {"", ""},
      {"data:image/png;base64," + png, ""},
      {"data:image/jpeg;base64," + jpg, ""},
      {"data:image/jpg;base64," + jpg, ""},
      {pngOfLength(kMaxLogo), ""},
      {pngOfLength(kMaxLogo + 1), size},
      {"data:image/gif;base64,R0lGODlhAQABAAAAACw=", kind},
      {"DATA:IMAGE/PNG;base64," + png, kind},
      {"data:image/png;base64,!!!", kind},
      // The head says PNG; the bytes are a JPEG, or no picture at all.
      {"data:image/png;base64," + jpg, kind},
      {"data:image/png;base64," + base::Base64Encode("<svg xmlns='http://www.w3.org/2000/svg'/>"), kind},
      {"data:image/png;base64," + base::Base64Encode(fixture("logo-200x100.png").substr(0, 12)), kind},
  };
  for (const Case& c : cases) {
    // Shows just the start and the length, since the logos at the limit would flood the output.
    SCOPED_TRACE(c.logo.substr(0, 40) + " (" + std::to_string(c.logo.size()) + ")");
    base::Status st = CheckLogo(c.logo);
    // Success is turned into an empty text, so one column of the table covers both outcomes.
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error);
  }
}

}  // namespace
}  // namespace lumeo::brand
