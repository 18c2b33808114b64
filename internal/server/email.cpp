// Report e-mail delivery: SMTP through the shared mailbox (signed by the person sending and
// logged), a web-mail compose page with the files saved, or an unsent draft for the desktop mail
// program; and sendMail, through which every interactive SMTP send of the desktop is logged.
#include <cctype>

#include <fmt/format.h>

#include "agent/agent.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "server/app.h"
#include "server/report.h"

namespace lumeo::server {

namespace {

std::string formValue(std::string_view s) {
  std::string out;
  // The byte must be unsigned: isalnum is undefined for negative values, and UTF-8 bytes from 0x80
  // up would be negative in a signed char. They are written one by one, so é becomes %C3%A9, and
  // "a b&c" becomes a+b%26c.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string joinAddrs(std::string_view text, std::string_view sep) {
  std::string out;
  for (const auto& a : mailer::SplitAddrs(text)) {
    if (!out.empty()) out += sep;
    out += a;
  }
  return out;
}

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

std::string emailReq::sender() const {
  auto a = parseAddress(base::Trim(SenderEmail));
  return a ? *a : std::string();
}

// m is a copy, so the caller's message stays unsigned. Without a usable sender address it comes
// back unchanged.
mailer::Message emailReq::signedMsg(mailer::Message m) const {
  std::string addr = sender();
  if (addr.empty()) return m;
  bool listed = false;
  for (const auto* list : {&m.To, &m.CC})
    for (const auto& a : *list)
      if (base::EqualFold(base::Trim(a), addr)) listed = true;
  // The sender gets a copy, but only once: an address already in To or CC, in whatever letter
  // case, is not added again.
  if (!listed) m.CC.push_back(addr);
  std::string name = base::Trim(SenderName);
  std::string label = name.empty() ? addr : name + " (" + addr + ")";
  m.HTML += "<br><br><span style='color:#555;font-size:9pt'>Sent by " + htmlEsc(label) +
            " using VORA Lumeo. Replies go to " + htmlEsc(addr) + ".</span>";
  m.ReplyTo = addr;
  return m;
}

// The text is escaped in one pass over the input, so the ampersands written here are not escaped a
// second time. Quotes stay as they are, so the result fits between tags, not inside an attribute.
std::string htmlEsc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

std::string gmailURL(std::string_view to, std::string_view cc, std::string_view subject, std::string_view body) {
  std::string q = "body=" + formValue(body);
  std::string ccs = joinAddrs(cc, ",");
  if (!ccs.empty()) q += "&cc=" + formValue(ccs);
  // The separating commas are encoded too, as %2C, since the joined list is one query value.
  q += "&fs=1&su=" + formValue(subject) + "&to=" + formValue(joinAddrs(to, ",")) + "&view=cm";
  return "https://mail.google.com/mail/?" + q;
}

App::mailSent App::sendLogged(const base::Ctx& ctx, std::string_view kind, const mailer::Message& m) {
  mailSent out;
  auto c = conn();
  if (!c) {
    // logged keeps its initial value on both early returns: nothing was sent, so no row is
    // written.
    out.mail = std::unexpected(c.error());
    return out;
  }
  auto mail = agent::MailSettings(ctx, **c);
  if (!mail.status) {
    out.mail = base::Err(mail.status.error());
    return out;
  }
  // The conversation keeps to the mailer's own limits; the row is written even when the request's
  // time ran out meanwhile, so that a send that went out is never missing from the log.
  out.mail = mailer::Send(mail.settings, m);
  base::Ctx logCtx = base::Ctx::Background().WithTimeout(std::chrono::seconds(30));
  out.logged = (*c)->LogEmail(logCtx, kind, joined(m.To, "; "), m.Subject, out.mail ? "SENT" : "FAILED",
                              out.mail ? std::string() : out.mail.error().text());
  logCtx.Cancel();
  return out;
}

std::string App::claimHolder(std::string_view what) {
  std::optional<Session> s = session();
  std::string w(what);
  if (s && !s->User.empty()) w += ", " + s->User;
  return agent::claimHolder(w);
}

Status App::mailSent::status(const mailer::Message& m) const {
  // With the row written, the mail result stands alone. A mail that went out without its row is
  // still an error, but marked kWentUnlogged, so a caller can tell it from a failed send and need
  // not send twice. If both failed, the text carries both reasons.
  if (logged) return mail;
  if (mail)
    return std::unexpected(base::Error::WithCause(
        fmt::format("the e-mail went to {}, but it could not be written to the e-mail log: {}",
                                              joined(m.To, ", "), logged.error().text()),
        logged.error(), kWentUnlogged));
  return base::Fail("{} (and the e-mail log could not be written: {})", mail.error(), logged.error());
}

Result<Json> App::deliverReport(const base::Ctx& ctx, const emailReq& req, std::string_view baseName,
                                const mailer::Message& m) {
  // Mode picks one of three ways: gmail, outlook, and SMTP for any other value, the empty one
  // included.
  if (req.Mode == "gmail") {
    // last ends as the path of the last attachment saved, or empty without attachments. The folder
    // is opened beside the compose page because the link carries no files.
    std::string last;
    for (const auto& a : m.Attachments) {
      last = TRY(saveExport(a.Name, a.Data, false));
    }
    std::string dir;
    {
      // The lock covers only the copy of the folder name, so it is not held while the platform
      // opens the folder.
      auto lock = cfg_.Lock();
      dir = cfg_.ExportDir;
    }
    (void)platform::OpenFile(dir);
    TRY(platform::OpenFile(gmailURL(req.To, req.CC, m.Subject, req.Message)));
    return Json{{"gmail", true}, {"path", last}};
  }
  if (req.Mode == "outlook") {
    auto text = TRY(mailer::Draft(m));
    auto path = TRY(saveExport(std::string(baseName) + ".eml", text, true));
    return Json{{"draft", true}, {"path", path}};
  }
  // Only SMTP needs a recipient here; the two ways above return before this check.
  if (m.To.empty()) return base::Err("type who the email goes to in the To box");
  TRY(sendMail(ctx, "REPORT", req.signedMsg(m)));
  return Json{{"sent", true}};
}

}  // namespace lumeo::server
