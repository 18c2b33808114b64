// The settings IT makes once per server or computer: the export folder, the outgoing mailbox with
// its test message, the automatic reminders and the scheduled task that sends them.
#include <algorithm>
#include <array>
#include <optional>

#include "agent/agent.h"
#include "base/files.h"
#include "base/strings.h"
#include "config/config.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "server/app.h"
#include "server/report.h"

namespace lumeo::server {

namespace {

constexpr std::string_view kReminderTask = "VORA Lumeo\\Accounts Receivable reminders";
// The computer's name is appended to this prefix, so each computer keeps its own encrypted mailbox
// password among the settings. On a computer called PC1 the key is "Email.PasswordEnc.PC1".
// Reading by the bare prefix gives the keys of all computers.
constexpr std::string_view kPasswordPrefix = "Email.PasswordEnc.";

// The keys the ar/settings route accepts. A key outside this list is skipped without an error, so
// a new reminder setting is not stored until it is added here.
constexpr std::array<std::string_view, 11> kARKeys = {
    "AR.Enabled",  "AR.Companies", "AR.TestMode",      "AR.TestTo",         "AR.MinOverdue", "AR.SendFrom",
    "AR.SendTo",   "AR.Weekdays",  "AR.InvoiceFolder", "AR.StatementNote", "AR.MaxPerRun"};

struct mailboxReq {
  std::string Host;
  int Port = 0;
  std::string Security, User, Password, FromName, FromAddr, ReplyTo, BCC;
};
LUMEO_JSON(mailboxReq, LUMEO_FIELD("host", Host), LUMEO_FIELD("port", Port), LUMEO_FIELD("security", Security),
           LUMEO_FIELD("user", User), LUMEO_FIELD("password", Password), LUMEO_FIELD("fromName", FromName),
           LUMEO_FIELD("fromAddress", FromAddr), LUMEO_FIELD("replyTo", ReplyTo), LUMEO_FIELD("bcc", BCC))

struct dirReq {
  std::string Dir;
};
LUMEO_JSON(dirReq, LUMEO_FIELD("dir", Dir))

struct toReq {
  std::string To;
};
LUMEO_JSON(toReq, LUMEO_FIELD("to", To))

struct enableReq {
  bool Enable = false;
};
LUMEO_JSON(enableReq, LUMEO_FIELD("enable", Enable))

bool taskExists(std::string_view name) {
  // Any failure of the query counts as "no such task", whatever its cause.
  return bool(platform::Run("schtasks", {"/Query", "/TN", std::string(name)}));
}

// The reminder settings that hold for every company and only IT changes, with what a key that was
// never stored means and how a refusal names it. The other five (on or off, the sending hours, the
// weekdays and the minimum amount) are the everyday user's.
struct itKey {
  std::string_view key, what;
  std::string_view blank;  // what a value that is missing or blank means
  bool flag = false;       // "1" is on, anything else off
  // The value as the reminder run reads it, so that sending what is in force changes nothing.
  std::string meaning(std::optional<std::string_view> v) const {
    // Only the exact text "1" is on. A setting never stored and a stored "0" both give "0", so
    // sending "0" for the first time is no change.
    if (flag) return v == "1" ? "1" : "0";
    // Text of spaces alone counts as blank. Other text is returned untrimmed, so " 100" and "100"
    // are different values.
    if (!v || base::TrimView(*v).empty()) return std::string(blank);
    return std::string(*v);
  }
};
// A key of kARKeys that is not repeated here may be changed by anybody who gets past need(). An
// entry here makes a change of its meaning need needAdmin() as well.
constexpr std::array<itKey, 6> kARForIT = {{
    {"AR.TestMode", "test mode or the invoice folder", "0", true},
    {"AR.InvoiceFolder", "test mode or the invoice folder", ""},
    {"AR.Companies", "the companies that get reminders", ""},
    {"AR.TestTo", "the test address", ""},
    {"AR.StatementNote", "the note on statements", ""},
    {"AR.MaxPerRun", "the most emails per run", "100"},
}};

}  // namespace

// Makes sure the named profile carries an encrypted SQL password before a background task relies
// on it. The changed profile is put back into cfg_ here; the ar/schedule route calls Save
// afterwards.
Status App::agentPassword(std::string_view name) {
  auto [p, found] = cfg_.Get(name);
  if (!found) return base::Err("connect first");
  // A Windows login has no SQL password to keep, and a password already encrypted in the profile
  // is left as it is.
  if (p.WindowsAuth() || !p.PasswordEnc.empty()) return {};
  auto [pw, saved] = config::UserSecret(name);
  if (!saved) {
    return base::Err(
        "background sending needs the SQL password saved on this computer - reconnect with 'Save password' ticked");
  }
  p.PasswordEnc = TRY(config::EncryptSecret(pw));
  cfg_.Put(p);
  return {};
}

// Creates the task, or replaces it, and tells how it will run: "always" for a SYSTEM task,
// "signed-in" for one of the current user. The route passes that word on as runsAs.
Result<std::string> App::createTask(std::string_view name, int minutes, std::string_view arg,
                                    const config::Profile& profile) {
  // The quotes keep a program path with spaces in one piece, so that the argument after it is not
  // taken as part of the path.
  std::string command = "\"" + Exe + "\" " + std::string(arg);
  // /F overwrites a task of the same name without asking, so calling this again updates the
  // schedule instead of failing.
  std::vector<std::string> args = {"/Create", "/F",  "/TN", std::string(name), "/SC", "MINUTE",
                                   "/MO",     std::to_string(minutes), "/TR", command};
  // A task of SYSTEM cannot use the user's Windows login nor reach a network share as the user.
  bool asSystem = !profile.WindowsAuth() && !base::Trim(profile.HostedFolder).starts_with("\\\\");
  if (asSystem) {
    // The arguments are copied so that the second attempt below starts without /RU.
    auto withUser = args;
    withUser.insert(withUser.end(), {"/RU", "SYSTEM"});
    // Windows lets only an elevated process create a SYSTEM task. A refusal is therefore not
    // reported; the task is tried again for the current user, and only an error of that second try
    // reaches the caller.
    if (platform::Run("schtasks", withUser)) return std::string("always");
  }
  auto r = platform::Run("schtasks", args);
  if (!r) return base::Err(r.status.error());
  return std::string("signed-in");
}

void App::settingsRoutes(const Reg& reg) {
  reg("email/settings", [this](Request& r) -> Result<Json> {
    auto c = TRY(conn());
    base::Ctx cx = ctx(r, std::chrono::seconds(60));
    if (r.method == "POST") {
      mailboxReq in;
      TRY(decode(r, in));
      // Every text is checked before the settings map is built, so one that is too long stops the
      // save with nothing stored.
      for (auto [field, value, max] : {std::tuple{"mail server", &in.Host, size_t(255)},
                                       std::tuple{"security", &in.Security, size_t(20)},
                                       std::tuple{"mailbox user", &in.User, size_t(320)},
                                       std::tuple{"mailbox password", &in.Password, size_t(256)},
                                       std::tuple{"sender name", &in.FromName, size_t(200)},
                                       std::tuple{"sender address", &in.FromAddr, size_t(320)},
                                       std::tuple{"reply address", &in.ReplyTo, size_t(320)},
                                       std::tuple{"copy addresses", &in.BCC, size_t(2000)}})
        TRY(checkName(field, *value, max));
      if (in.Port < 0 || in.Port > 65535) return base::Err("bad request: the port must be from 1 to 65535");
      std::map<std::string, std::string> kv = {
          {"Email.Host", base::Trim(in.Host)},         {"Email.Port", std::to_string(in.Port)},
          {"Email.Security", in.Security},             {"Email.User", base::Trim(in.User)},
          {"Email.FromName", in.FromName},             {"Email.FromAddress", base::Trim(in.FromAddr)},
          {"Email.ReplyTo", in.ReplyTo},               {"Email.BCC", in.BCC}};
      // An empty password adds no key to the map, so the other mailbox fields can be saved without
      // typing the password again.
      if (!in.Password.empty()) {
        kv[std::string(kPasswordPrefix) + config::ComputerName()] = TRY(config::EncryptSecret(in.Password));
      }
      TRY(c->SetSettings(cx, kv));
    }
    // The settings are read again after a save, so GET and POST give the same answer. A problem
    // found while reading them becomes a "warning" beside the settings rather than an error, and
    // the screen can still show them.
    auto mail = agent::MailSettings(cx, *c);
    auto keys = c->Settings(cx, kPasswordPrefix);
    Json out = {{"settings", Json(mail.settings)},
                {"passwordSaved", !mail.settings.Password.empty()},
                {"computer", config::ComputerName()},
                {"passwordComputers", keys ? agent::PasswordComputers(*keys) : std::vector<std::string>{}}};
    if (!mail.status) out["warning"] = mail.status.error().text();
    return out;
  });

  reg("email/test", [this](Request& r) -> Result<Json> {
    base::Ctx cx = ctx(r, std::chrono::seconds(120));
    toReq in;
    TRY(decode(r, in));
    TRY(checkName("address", in.To, 2000));
    mailer::Message m;
    m.To = mailer::SplitAddrs(in.To);
    m.Subject = "VORA Lumeo - test email";
    // The footer is plain text going into HTML, so it has to be escaped.
    m.HTML = "This test message confirms that VORA Lumeo can send email with these settings.<br><br>" +
             htmlEsc(config::Footer());
    TRY(sendMail(cx, "TEST", m));
    return Json{{"sent", true}};
  });

  reg("ar/settings", [this](Request& r) -> Result<Json> {
    // Reading needs a connection; changing needs the sign-in like every other write.
    auto c = TRY(r.method == "POST" ? need() : conn());
    base::Ctx cx = ctx(r, std::chrono::seconds(60));
    if (r.method == "POST") {
      // The values are gathered and checked here first. Nothing is stored until the whole body has
      // passed, including the IT check below.
      std::map<std::string, std::string> kept;
      TRY(decodeJson(r.body, [&](const Json& j) -> Status {
        if (!j.is_object()) return base::Err("the reminder settings must be an object");
        for (auto it = j.begin(); it != j.end(); ++it) {
          if (std::find(kARKeys.begin(), kARKeys.end(), it.key()) == kARKeys.end()) continue;
          // Everything is kept as text: the number 25 becomes "25" and null becomes "". A list or
          // an object has no such form and is refused.
          if (it->is_string()) kept[it.key()] = it->get<std::string>();
          else if (it->is_number() || it->is_boolean()) kept[it.key()] = it->dump();
          else if (it->is_null()) kept[it.key()] = "";
          else return base::Fail("the value of {} must be text", it.key());
        }
        for (const auto& [k, v] : kept) TRY(checkText(k, v, 20000));
        return {};
      }));
      auto old = TRY(c->Settings(cx, "AR."));
      // Compares meanings, not texts. With no AR.MaxPerRun stored, sending "100" equals the blank
      // meaning "100" and passes for anybody; sending "250" differs and needs IT. One refusal ends
      // the request before SetSettings, so no part of it is stored.
      for (const itKey& k : kARForIT) {
        auto it = kept.find(std::string(k.key));
        if (it == kept.end()) continue;
        auto was = old.find(std::string(k.key));
        // The view points into the old map, which has to stay alive and unchanged while the loop
        // runs.
        auto stored = was == old.end() ? std::nullopt : std::optional<std::string_view>(was->second);
        if (k.meaning(it->second) == k.meaning(stored)) continue;
        if (auto st = needAdmin(); !st) return base::Fail("only IT can change {}: {}", k.what, st.error().text());
      }
      TRY(c->SetSettings(cx, kept));
    }
    auto all = TRY(c->Settings(cx, "AR."));
    // The companies of automatic sending are shown only as far as the user may open them (none
    // to somebody not signed in).
    if (auto open = openCompanies(); !open || *open) {
      // When openCompanies fails, no name is shown. When it succeeds without a list, this block is
      // skipped and the stored text is answered whole.
      if (auto it = all.find("AR.Companies"); it != all.end()) {
        std::vector<std::string> shown;
        for (const std::string& db : base::Split(it->second, ";"))
          if (!base::TrimView(db).empty() && open && opens(*open, db)) shown.push_back(db);
        // Only the answer is shortened; the stored list is not touched.
        it->second = base::Join(shown, ";");
      }
    }
    std::string agent;
    {
      // The lock covers just the copy of the name and is released before schtasks is started
      // below.
      auto lock = cfg_.Lock();
      agent = cfg_.AgentProfile;
    }
    return Json{{"settings", all}, {"scheduled", taskExists(kReminderTask)}, {"agentProfile", agent}};
  });

  reg("ar/schedule", [this](Request& r) -> Result<Json> {
    enableReq in;
    TRY(decode(r, in));
    auto c = TRY(need());
    if (!in.Enable) {
      auto del = platform::Run("schtasks", {"/Delete", "/F", "/TN", std::string(kReminderTask)});
      if (!del) return base::Err(del.status.error());
      // The scheduler is asked again, so the answer is the real state of the task and not an
      // assumption.
      return Json{{"scheduled", taskExists(kReminderTask)}};
    }
    std::string name = c->Profile.Name;
    // This copy is taken before agentPassword changes the profile. That does no harm because
    // createTask reads only the login kind and the hosted folder, which agentPassword leaves
    // alone. An unknown name is refused by agentPassword, so found is not needed.
    auto [profile, found] = cfg_.Get(name);
    (void)found;
    // The password and the profile name are saved before the task is created, so a run started by
    // the task finds both. If one of these steps fails, no task is made.
    TRY(agentPassword(name));
    {
      auto lock = cfg_.Lock();
      cfg_.AgentProfile = name;
    }
    TRY(cfg_.Save());
    auto runsAs = TRY(createTask(kReminderTask, 30, "--agent", profile));
    return Json{{"scheduled", taskExists(kReminderTask)}, {"runsAs", runsAs}};
  });

  reg("exportdir", [this](Request& r) -> Result<Json> {
    dirReq in;
    TRY(decode(r, in));
    TRY(checkName("folder", in.Dir, 1000));
    std::string dir = base::Trim(in.Dir);
    if (dir.empty()) return base::Err("enter a folder");
    // The folder is created before it is stored, so a path that cannot be made never becomes the
    // export folder.
    TRY(platform::MakeFolders(base::PathOf(dir)));
    {
      auto lock = cfg_.Lock();
      cfg_.ExportDir = dir;
    }
    TRY(cfg_.Save());
    return Json{{"ok", true}};
  });
}

}  // namespace lumeo::server
