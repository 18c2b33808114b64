/*
 * Opens the database connection for unattended work and builds the mailbox settings together with
 * a decrypted password. The connection comes from the local configuration, the mailbox from the
 * "Email." settings of a store, read through a function so that a client is just one possible
 * source. Both MailSettings overloads end in mailSettingsOf, which prefers the password saved for
 * the named computer and otherwise words its error by where passwords are found.
 */
#include <algorithm>
#include <charconv>

#include "agent/agent.h"
#include "config/config.h"

namespace lumeo::agent {

namespace {
constexpr std::string_view kPasswordKey = "Email.PasswordEnc";
constexpr std::string_view kComputerKey = "Email.PasswordEnc.";

std::string get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// A whole decimal number and nothing else; 0 otherwise.
int portOf(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "587" gives 587, while "587x" and a value too large for int
  // give 0.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}
}  // namespace

base::Result<std::shared_ptr<kdb::Client>> Open(const base::Ctx& ctx) {
  config::Config cfg = config::Load();
  auto [profile, found] = cfg.Get(cfg.AgentProfile);
  if (!found || cfg.AgentProfile.empty()) return base::Err("no connection chosen for background sending");
  std::string password;
  if (!profile.WindowsAuth()) {
    auto plain = config::DecryptSecret(profile.PasswordEnc);
    // An empty decrypted password counts as none, so no login with a blank password is tried.
    if (!plain || plain->empty()) return base::Fail("no saved password for connection {}", profile.Name);
    password = std::move(*plain);
  }
  auto client = kdb::Connect(ctx, password, profile);
  if (!client) return base::Fail("connect: {}", client.error());
  return client;
}

std::vector<std::string> PasswordComputers(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> out;
  // The prefix ends in a dot, so the shared key without a computer name is not listed.
  for (const auto& [k, v] : settings)
    if (k.starts_with(kComputerKey) && !v.empty()) out.push_back(k.substr(kComputerKey.size()));
  std::sort(out.begin(), out.end());
  return out;
}

MailResult mailSettingsOf(const std::map<std::string, std::string>& all, std::string_view computer) {
  MailResult r;
  mailer::Settings& s = r.settings;
  s.Host = get(all, "Email.Host");
  s.Port = portOf(get(all, "Email.Port"));
  s.Security = get(all, "Email.Security");
  s.User = get(all, "Email.User");
  s.FromName = get(all, "Email.FromName");
  s.FromAddr = get(all, "Email.FromAddress");
  s.ReplyTo = get(all, "Email.ReplyTo");
  s.BCC = get(all, "Email.BCC");
  std::string protectedPw = get(all, std::string(kComputerKey) + std::string(computer));
  // The shared key is used only when this computer has no value of its own, not when that value
  // fails to decrypt.
  if (protectedPw.empty()) protectedPw = get(all, std::string(kPasswordKey));
  if (!protectedPw.empty()) {
    if (auto plain = config::DecryptSecret(protectedPw)) {
      s.Password = std::move(*plain);
      return r;
    }
  }
  // No user and no stored password is no error: the settings go back as they are.
  if (s.User.empty() && protectedPw.empty()) return r;
  auto where = PasswordComputers(all);
  if (!where.empty()) {
    std::string list;
    for (const auto& w : where) list += (list.empty() ? "" : ", ") + w;
    r.status = base::Fail(
        "the email password has not been entered on this computer ({}). It is saved on {}. Enter it once under "
        "Email on this computer",
        std::string(computer), list);
  } else if (!protectedPw.empty()) {
    r.status = base::Fail(
        "the email password was saved on another computer: enter it once under Email on this computer ({})",
        std::string(computer));
  }
  // A user name with no password stored under either kind of key also arrives here with a good
  // status and an empty password.
  return r;
}

MailResult MailSettings(const base::Ctx& ctx, const SettingsReader& read) {
  auto all = read(ctx, "Email.");
  if (!all) return MailResult{{}, base::Err(all.error())};
  return mailSettingsOf(*all, config::ComputerName());
}

MailResult MailSettings(const base::Ctx& ctx, kdb::Client& c) {
  return MailSettings(ctx, [&c](const base::Ctx& x, std::string_view prefix) { return c.Settings(x, prefix); });
}

}  // namespace lumeo::agent
