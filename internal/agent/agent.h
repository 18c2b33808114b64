// What every process of the program relies on when nobody sits in front of it: the background
// connection, and the outgoing-mail settings of a connection with this computer's mailbox
// password. Also the background reminder run, started by Task Scheduler with --agent.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ctx.h"
#include "base/result.h"
#include "kdb/client.h"
#include "mailer/mailer.h"

namespace lumeo::agent {

// Opens its own monthly log "agent", runs the due reminders and returns the process exit code:
// 0 done, 1 the run failed, 2 the background connection could not be opened.
int Main();

// The connection IT chose for background sending on this computer, with the password saved for
// the machine. The caller closes it. Nothing is written.
base::Result<std::shared_ptr<kdb::Client>> Open(const base::Ctx& ctx);

// The mailbox of a connection, password included. On an error the settings read so far come back
// too (without password), so that a screen can show them.
struct MailResult {
  mailer::Settings settings;
  base::Status status;
};

// Reads every "Email." setting of a store, given as a reader of settings by prefix.
using SettingsReader =
    std::function<base::Result<std::map<std::string, std::string>>(const base::Ctx&, std::string_view prefix)>;
MailResult MailSettings(const base::Ctx& ctx, const SettingsReader& read);
MailResult MailSettings(const base::Ctx& ctx, kdb::Client& c);
// The same over settings already read, for the named computer.
MailResult mailSettingsOf(const std::map<std::string, std::string>& all, std::string_view computer);

// The computers whose mailbox password key holds a value, sorted.
std::vector<std::string> PasswordComputers(const std::map<std::string, std::string>& settings);

}  // namespace lumeo::agent
