/*
 * Checks the rules for command lines, folders, browser paths and message box defaults as plain
 * functions of their arguments. Environment values come from a map wrapped by envOf, so the
 * results do not depend on the machine's own variables. Command lines are quoted and then split
 * again, so the two directions have to agree with each other as well as with the written examples.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/platform.h"

namespace lumeo::platform {
namespace {

TEST(PlatformWindowsRules, ArgumentQuotingSurvivesTheStandardParsing) {
  // Quotes are added only to an empty argument or one with a space, tab or quote in it. For a
  // backslash followed by a quote the result has three backslashes before the quote: two for the
  // one backslash and one that escapes the quote.
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // backslash before the closing quote doubled
      {"C:\\dir\\file", "C:\\dir\\file"},                     // backslashes alone stay as they are
      {"a\\\"b", "\"a\\\\\\\"b\""},                           // backslash before a quote doubled, quote escaped
      {"--app=http://127.0.0.1:5000/?t=ab", "--app=http://127.0.0.1:5000/?t=ab"},
  };
  std::vector<std::string> all;
  for (const auto& c : cases) {
    EXPECT_EQ(quoteArg(c.arg), c.quoted) << c.arg;
    // Exactly one argument has to come back, so the empty text must survive as an argument instead
    // of vanishing.
    EXPECT_EQ(splitCommandLine(quoteArg(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
    all.push_back(c.arg);
  }
  // All the cases share one line here, so a wrongly closed quote would run into its neighbour.
  auto line = commandLine("C:\\Program Files\\VORA Lumeo\\voralumeo.exe", all);
  auto back = splitCommandLine(line);
  // One more than the arguments, for the program path in front. The checks below index into the
  // list, so a wrong size has to stop the test.
  ASSERT_EQ(back.size(), all.size() + 1);
  EXPECT_EQ(back[0], "C:\\Program Files\\VORA Lumeo\\voralumeo.exe");
  EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), all);
}

// An unset name gives empty text. The map is copied into the function, which outlives this call.
Env envOf(std::map<std::string, std::string> m) {
  return [m](std::string_view name) {
    auto it = m.find(std::string(name));
    return it == m.end() ? std::string() : it->second;
  };
}

TEST(PlatformWindowsRules, Folders) {
  EXPECT_EQ(windowsDataDir(envOf({})), "C:\\ProgramData\\VORA Lumeo");
  EXPECT_EQ(windowsDataDir(envOf({{"ProgramData", "D:\\Data"}})), "D:\\Data\\VORA Lumeo");
  // The temporary folder already ends in a backslash, and joining must not add a second one.
  EXPECT_EQ(windowsUserDir(envOf({}), "C:\\Temp\\"), "C:\\Temp\\VORA Lumeo");
  EXPECT_EQ(windowsUserDir(envOf({{"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"}}), "C:\\Temp\\"),
            "C:\\Users\\ann\\AppData\\Local\\VORA Lumeo");
  // A 32-bit process sees the 32-bit folder as ProgramFiles; programs of all users go to the 64-bit one.
  EXPECT_EQ(windowsProgramFiles(envOf({{"ProgramW6432", "C:\\PF64"}, {"ProgramFiles", "C:\\PF32"}})), "C:\\PF64");
  // The order is ProgramW6432, then ProgramFiles, then the fixed path.
  EXPECT_EQ(windowsProgramFiles(envOf({{"ProgramFiles", "C:\\PF32"}})), "C:\\PF32");
  EXPECT_EQ(windowsProgramFiles(envOf({})), "C:\\Program Files");
  EXPECT_EQ(windowsPublicDir(envOf({{"PUBLIC", "D:\\Users\\Public"}})), "D:\\Users\\Public");
  EXPECT_EQ(windowsPublicDir(envOf({})), "C:\\Users\\Public");
}

TEST(PlatformWindowsRules, BrowserCandidatesInTheirOrder) {
  // Edge comes before Chrome in every folder, but Edge is looked for first in the x86 folder and
  // Chrome first in ProgramFiles.
  auto all = browserCandidates(envOf({{"ProgramFiles(x86)", "X86"}, {"ProgramFiles", "PF"}, {"LOCALAPPDATA", "LAD"}}));
  EXPECT_EQ(all, (std::vector<std::string>{
                     "X86\\Microsoft\\Edge\\Application\\msedge.exe",
                     "PF\\Microsoft\\Edge\\Application\\msedge.exe",
                     "LAD\\Microsoft\\Edge\\Application\\msedge.exe",
                     "PF\\Google\\Chrome\\Application\\chrome.exe",
                     "X86\\Google\\Chrome\\Application\\chrome.exe",
                     "LAD\\Google\\Chrome\\Application\\chrome.exe",
                 }));
  // Without LOCALAPPDATA no candidate lies under it.
  auto noLocal = browserCandidates(envOf({{"ProgramFiles", "PF"}}));
  // The x86 variable is unset as well, so its two candidates drop out too and two of the six
  // remain.
  EXPECT_EQ(noLocal, (std::vector<std::string>{"PF\\Microsoft\\Edge\\Application\\msedge.exe",
                                               "PF\\Google\\Chrome\\Application\\chrome.exe"}));
}

TEST(PlatformWindowsRules, AppWindowArgumentsAndDefaultButtons) {
  EXPECT_EQ(appWindowArgs("http://x/", "P"),
            (std::vector<std::string>{"--app=http://x/", "--user-data-dir=P", "--window-size=1440,920", "--no-first-run",
                                      "--no-default-browser-check", "--disable-features=Translate"}));
  // Buttons, icon and default button share one number, so the icon bits must not change the
  // answer.
  EXPECT_EQ(defaultButton(kMbOk | kMbIconError), kIdOk);
  EXPECT_EQ(defaultButton(kMbYesNo | kMbIconQuestion), kIdYes);
  EXPECT_EQ(defaultButton(kMbYesNo | 0x100), kIdNo);  // second button is the default
  EXPECT_EQ(defaultButton(kMbOkCancel | 0x300), kIdOk);  // no fourth button: the first
}

}  // namespace
}  // namespace lumeo::platform
