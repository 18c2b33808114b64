#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/perms.h"

#include "base/files.h"
#include "config/config.h"
#include "support/temp_env.h"

namespace lumeo::config {
namespace {
using lumeo::testing::TestFolders;

TEST(Secrets, UserSecretsStayWithTheirUser) {
  TestFolders f;
  ASSERT_TRUE(SaveUserSecret("Zeta", "z-pass"));
  ASSERT_TRUE(SaveUserSecret("Alpha", "a-pass"));
  EXPECT_EQ(UserSecret("Alpha"), std::make_pair(std::string("a-pass"), true));
  std::string text = base::ReadFile(userSecretsPath()).value();
  EXPECT_TRUE(text.starts_with("{\n \"Alpha\": \"")) << text;  // sorted, one blank per level
  EXPECT_LT(text.find("Alpha"), text.find("Zeta"));
  EXPECT_EQ(text.find("a-pass"), std::string::npos);
  EXPECT_PERMS(base::PathOf(userSecretsPath()), 0600);

  ASSERT_TRUE(SaveUserSecret("Zeta", ""));  // an empty password removes the entry
  EXPECT_EQ(UserSecret("Zeta").second, false);
  EXPECT_EQ(base::ReadFile(userSecretsPath()).value().find("Zeta"), std::string::npos);
  EXPECT_EQ(UserSecret("Nobody").second, false);

  // The same file read by another user (or after the key is gone) does not decrypt: not found.
  // Only the stand-in can play another user (by another user folder); on Windows it is the
  // signed-in user whatever the folders.
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the stand-in plays another Windows user by another folder";
  std::string copy = text;
  f.becomeOtherUser("bob");
  std::filesystem::create_directories(std::filesystem::path(userSecretsPath()).parent_path());
  ASSERT_TRUE(base::WriteFile(userSecretsPath(), copy));
  EXPECT_EQ(UserSecret("Alpha"), std::make_pair(std::string(), false));
}

// The per-user folder is its owner's alone however it comes to be: made by the start, by the first
// secret, or found as an earlier version left it.
TEST(Secrets, ThePerUserFolderIsForItsOwnerOnly) {
  TestFolders f;
  std::filesystem::path dir = base::PathOf(platform::UserDir());
  ASSERT_TRUE(SaveUserSecret("Alpha", "a-pass"));
  EXPECT_PERMS(dir, 0700);
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  MakeUserDir();
  EXPECT_PERMS(dir, 0700);
  std::filesystem::remove_all(dir);
  MakeUserDir();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_PERMS(dir, 0700);
}

TEST(Secrets, MachineSecretsFromAnotherComputerGiveAClearError) {
  TestFolders here;
  EXPECT_EQ(EncryptSecret("").value(), "");
  EXPECT_EQ(DecryptSecret("").value(), "");
  std::string saved = EncryptSecret("sql-pass").value();
  EXPECT_EQ(DecryptSecret(saved).value(), "sql-pass");
  here.becomeOtherUser("bob");  // same computer, other user: still readable
  EXPECT_EQ(DecryptSecret(saved).value(), "sql-pass");
  // Another computer is played by other machine folders, which only the stand-in can do.
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the stand-in plays another computer by other folders";

  TestFolders elsewhere;
  auto r = DecryptSecret(saved);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the saved password was encrypted on another computer - enter it again here");
  EXPECT_FALSE(DecryptSecret("not base64!"));
}

}  // namespace
}  // namespace lumeo::config
