/*
 * Checks how a logo travels from a data URL to a PDF page. Parse turns the URL into picture bytes
 * and a file extension, and Draw places the picture and returns the width used, or 0 when nothing
 * is drawn. The drawing tests share a fixture with a one-page document, and its error state must
 * be the same after a logo as before it.
 */
#include "logo/logo.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "support/doccheck.h"

namespace lumeo::logo {
namespace {

std::string fixture(const char* name) {
  return testing::ReadFile(std::string(LUMEO_FIXTURES) + "/images/" + name);
}
// The head comes without its comma, which is added here.
std::string dataURL(const std::string& head, const std::string& bytes) {
  return head + "," + base::Base64Encode(bytes);
}

TEST(Parse, AcceptsPngAndJpegDataURLsOnly) {
  std::string png = fixture("logo-200x100.png"), jpg = fixture("logo-200x100.jpg");
  auto p = Parse(dataURL("data:image/png;base64", png));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ext, ".png");
  EXPECT_EQ(p->bytes, png);
  auto j = Parse(dataURL("data:image/jpeg;base64", jpg));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->ext, ".jpg");
  EXPECT_EQ(Parse(dataURL("data:image/jpg;base64", jpg))->ext, ".jpg");
  // Base64 split over lines, as some browsers and mail programs write it.
  std::string b64 = base::Base64Encode(png);
  b64.insert(40, "\r\n");
  EXPECT_EQ(Parse("data:image/png;base64," + b64)->bytes, png);

  // In order: an upper-case head, a type not accepted, no comma, no data, characters outside
  // Base64, and nothing at all.
  for (std::string bad : {dataURL("DATA:IMAGE/PNG;base64", png), dataURL("data:image/gif;base64", png),
                          std::string("data:image/png;base64"), std::string("data:image/png;base64,"),
                          std::string("data:image/png;base64,@@@@"), std::string("")}) {
    EXPECT_FALSE(Parse(bad)) << bad.substr(0, 30);
  }
}

struct Page : ::testing::Test {
  pdf::Document d;
  void SetUp() override { d.AddPage(); }
};

TEST_F(Page, DrawKeepsProportionsWithinTheLargestWidth) {
  std::string url = dataURL("data:image/png;base64", fixture("logo-200x100.png"));
  // The picture is 200 by 100, so a height of 18 gives a width of 36, within the limit of 50.
  EXPECT_DOUBLE_EQ(Draw(d, url, false, 15, 14, 18, 50), 36);
  // Here 36 would exceed the limit of 30, so the width becomes 30 and the height shrinks to 15.
  EXPECT_DOUBLE_EQ(Draw(d, url, false, 15, 40, 18, 30), 30);
  // With true, x is the right edge: 190 - 36 puts the picture at 154.
  EXPECT_DOUBLE_EQ(Draw(d, url, true, 190, 70, 18, 50), 36);
  auto placed = d.Images(1);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_DOUBLE_EQ(placed[0].h, 18);
  EXPECT_DOUBLE_EQ(placed[1].w, 30);
  EXPECT_DOUBLE_EQ(placed[1].h, 15);
  EXPECT_DOUBLE_EQ(placed[2].x, 154);
  // Registered once, under a name taken from the picture's SHA-1.
  EXPECT_EQ(placed[0].name, placed[2].name);
  EXPECT_TRUE(placed[0].name.starts_with("logo"));
  EXPECT_EQ(placed[0].name.size(), 4u + 12u);
  // Three logos at other places leave the document's own position where it was.
  EXPECT_DOUBLE_EQ(d.X(), 10);
  EXPECT_TRUE(d.Output());
}

TEST_F(Page, AnythingButALogoDrawsNothingAndLeavesNoError) {
  EXPECT_EQ(Draw(d, "not a logo", false, 0, 0, 18, 50), 0);
  EXPECT_FALSE(d.Failed());
  // Accepted as a data URL but not a picture: nothing drawn, and the document goes on.
  std::string fake = dataURL("data:image/png;base64", "definitely not a PNG");
  EXPECT_EQ(Draw(d, fake, false, 0, 0, 18, 50), 0);
  EXPECT_FALSE(d.Failed());
  EXPECT_TRUE(d.Images(1).empty());
}

TEST_F(Page, AnEarlierFailureIsNotClearedByTheLogo) {
  // A font that was not added puts the document into its failed state; even a good logo then draws
  // nothing.
  d.SetFont("Missing", "", 10);
  ASSERT_TRUE(d.Failed());
  std::string url = dataURL("data:image/jpeg;base64", fixture("logo-200x100.jpg"));
  EXPECT_EQ(Draw(d, url, false, 0, 0, 18, 50), 0);
  EXPECT_TRUE(d.Failed());
  EXPECT_FALSE(d.Output());
}

}  // namespace
}  // namespace lumeo::logo
