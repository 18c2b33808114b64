// A Windows user's own sender and colour scheme over the API.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/files.h"
#include "base/strings.h"
#include "harness.h"

namespace lumeo::server {
namespace {

// Exercises the me/sender and me/look routes over real HTTP and then checks the files they leave
// on disk, so both the reply and the stored form are pinned. A test starts a Served, sends
// requests through call, and compares the parsed reply with what fileOf reads from senderPath or
// lookPath. Steps within a test build on each other: a refused request is judged by the value
// saved before it still being there. Some steps write the file directly, to show how the server
// reads content it did not save itself.
struct Answer {
  int status = 0;
  Json body;
};

// An empty body means GET and anything else is a POST, so a POST without a body cannot be sent
// from here. No reply at all gives status 0, and a reply that is not JSON gives a null body, so
// either shows up as a failed expectation.
Answer call(const Served& s, const std::string& route, const std::string& body = "") {
  httplib::Client c = s.client();
  httplib::Result r = body.empty() ? c.Get("/api/" + route, s.auth()) : c.Post("/api/" + route, s.auth(), body, "application/json");
  if (!r) return {};
  return {r->status, base::ParseJson(r->body).value_or(Json())};
}

std::string fileOf(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

TEST(Sender, SavesTheBareAddress) {
  Served s;
  Answer a = call(s, "me/sender");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(base::DumpJson(a.body), R"({"name":"","email":""})");

  // Keys match whatever their case, outer spaces go, and only the address inside the angle
  // brackets is kept.
  a = call(s, "me/sender", R"({"NAME":"  Anna Moyo ","Email":"  Anna Moyo <anna@demo.example>  "})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(base::DumpJson(a.body), R"({"name":"Anna Moyo","email":"anna@demo.example"})");
  EXPECT_EQ(fileOf(senderPath()), R"({"name":"Anna Moyo","email":"anna@demo.example"})");
#ifndef _WIN32
  // Windows keeps the per-user folder private by its own rights; the bits are POSIX's.
  struct stat st{};
  // ASSERT, because after a failed stat the mode bits below would mean nothing.
  ASSERT_EQ(::stat(senderPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(s.folders.userDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

  // In order: no @, nothing after it, no @ inside the brackets, an empty domain part, an unclosed
  // bracket, a space before the @.
  for (const char* bad : {"anna", "anna@", "Anna <anna>", "anna@demo..example", "<anna@demo.example", "a b@demo.example"}) {
    SCOPED_TRACE(bad);
    a = call(s, "me/sender", base::DumpJson(Json{{"name", "X"}, {"email", bad}}));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"], "your email address does not look right");
  }
  // Must come before the accepted addresses, which overwrite the file: six refusals have left the
  // first save untouched.
  EXPECT_EQ(fileOf(senderPath()), R"({"name":"Anna Moyo","email":"anna@demo.example"})");
  // A comma within a quoted name and a domain without a dot are both accepted.
  for (const char* good : {"\"Moyo, Anna\" <anna.moyo+ar@demo.example>", "<a@b>", "tendai@demo.co.zw"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(call(s, "me/sender", base::DumpJson(Json{{"name", "X"}, {"email", good}})).status, 200);
  }

  // An empty address clears the sender; a damaged file reads as nothing saved.
  a = call(s, "me/sender", R"({"name":"Anna","email":" "})");
  EXPECT_EQ(base::DumpJson(a.body), R"({"name":"Anna","email":""})");
  ASSERT_TRUE(base::WriteFile(senderPath(), "{oops"));
  EXPECT_EQ(base::DumpJson(call(s, "me/sender").body), R"({"name":"","email":""})");
}

TEST(Look, FourSchemesByExactName) {
  Served s;
  EXPECT_EQ(call(s, "me/look").body["look"], "teal");
  Answer a = call(s, "me/look", R"({"look":"slate"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(base::DumpJson(a.body), R"({"look":"slate"})");
  EXPECT_EQ(fileOf(lookPath()), "slate");

  // A missing look is reported like an empty one, and a quote inside the name is escaped in the
  // message: a"b is shown as "a\"b".
  struct Case {
    const char* body;
    const char* error;
  } refused[] = {
      {R"({"look":"Slate"})", R"(unknown look "Slate")"},
      {R"({})", R"(unknown look "")"},
      {R"({"look":""})", R"(unknown look "")"},
      {R"({"look":"a\"b"})", R"(unknown look "a\"b")"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.body);
    a = call(s, "me/look", c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"], c.error);
  }
  EXPECT_EQ(call(s, "me/look").body["look"], "slate");

  // The file is changed behind the running server, so the look has to be read again for each
  // request; the trailing newline is ignored.
  ASSERT_TRUE(base::WriteFile(lookPath(), "orange\n"));
  EXPECT_EQ(call(s, "me/look").body["look"], "orange");
  // A name outside the known schemes reads as the default, not as an error.
  ASSERT_TRUE(base::WriteFile(lookPath(), "purple"));
  EXPECT_EQ(call(s, "me/look").body["look"], "teal");

  // Another Windows user of the computer keeps a look and sender of their own.
  s.folders.becomeOtherUser("tendai");
  EXPECT_EQ(call(s, "me/look").body["look"], "teal");
  EXPECT_EQ(call(s, "me/sender").body["email"], "");
}

TEST(CurrentUser, UpperCasedName) {
  std::string u = currentUser();
  EXPECT_FALSE(u.empty());
  // Upper-casing again changes nothing, which holds whatever account runs the test.
  EXPECT_EQ(u, base::ToUpper(u));
}

}  // namespace
}  // namespace lumeo::server
