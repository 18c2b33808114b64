// Every e-mail of the program: the mailbox settings, the message and its attachments, the SMTP
// conversation with its TLS and login policy, and the MIME text (sent form and unsent draft).
// Nothing is kept between calls; every operation may run on several threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"

namespace lumeo::mailer {

using base::Result;
using base::Status;

// The mailbox. Password never crosses JSON.
struct Settings {
  std::string Host;      // empty: e-mail is not set up
  int Port = 0;          // 0 means 587
  std::string Security;  // "ssl", "starttls", "" (STARTTLS when offered) or anything else (plain)
  std::string User;      // empty: no login
  std::string Password;
  std::string FromName;
  std::string FromAddr;  // envelope sender and From; empty: e-mail is not set up
  std::string ReplyTo;
  std::string BCC;  // address list as SplitAddrs reads it
};
LUMEO_JSON(Settings, LUMEO_FIELD("host", Host), LUMEO_FIELD("port", Port),
           LUMEO_FIELD("security", Security), LUMEO_FIELD("user", User),
           LUMEO_FIELD("fromName", FromName), LUMEO_FIELD("fromAddress", FromAddr),
           LUMEO_FIELD("replyTo", ReplyTo), LUMEO_FIELD("bcc", BCC))

struct Attachment {
  std::string Name;
  std::string Type;  // empty: image/png inline, application/octet-stream attached
  std::string Data;
  std::string CID;  // non-empty: an inline image the HTML refers to as cid:<CID>
};

struct Message {
  std::vector<std::string> To;
  std::vector<std::string> CC;
  std::string ReplyTo;  // blank: the mailbox's
  std::string Subject;
  std::string HTML;  // a fragment, without html and body elements
  std::vector<Attachment> Attachments;
};

// Sends one message over one connection. ctx cancels a send that is under way.
Status Send(const Settings& s, const Message& m, const base::Ctx& ctx = base::Ctx::Background());

// The MIME text in the sent form (a From header).
Result<std::string> Build(const Settings& s, const Message& m);
// The unsent draft for the desktop mail program: X-Unsent instead of From, no Reply-To.
Result<std::string> Draft(const Message& m);

// The addresses of a typed list: pieces cut at blanks, commas, semicolons and line feeds that
// hold an "@", in order.
std::vector<std::string> SplitAddrs(std::string_view text);

// A file of extra trusted roots in PEM form, added to the system's (an in-house authority, or a
// test authority); empty restores the system's roots alone.
void SetExtraRoots(std::string pemFile);

// Exposed for tests.
std::string encodeWord(std::string_view text);
std::string wrap76(std::string_view b64);
std::string boundary();
std::string nonBlank(std::string_view a, std::string_view b);

}  // namespace lumeo::mailer
