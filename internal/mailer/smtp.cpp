// The SMTP conversation, over libcurl. libcurl runs the commands; the debug stream tells us what
// the server offered and which command was last sent, so that every failure gets its own sentence
// and the login policy holds: a password is never sent over a connection without TLS, except to
// this computer.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "mailer/mailer.h"
#include "mailer/mailer_impl.h"

namespace lumeo::mailer {

namespace {

std::mutex rootsMu;
std::string rootsFile;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class Policy { Implicit, Required, IfOffered, Never };

Result<Policy> policyOf(std::string_view security) {
  std::string s = base::ToLower(base::Trim(security));
  if (s == "ssl") return Policy::Implicit;
  if (s == "starttls") return Policy::Required;
  if (s.empty()) return Policy::IfOffered;
  if (s == "none") return Policy::Never;
  return base::Fail("unknown mail security \"{}\": choose SSL, STARTTLS or None", std::string(security));
}

bool localHost(std::string_view host) {
  return base::EqualFold(host, "localhost") || host == "127.0.0.1" || host == "::1";
}

// A host name or address literal; anything else could change what the server address means.
bool validHost(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':';
  });
}

// What the debug stream told of the conversation so far.
struct Talk {
  bool greeted = false;
  bool offersStartTLS = false, offersAuth = false;
  bool sentStartTLS = false, tlsUp = false, sentAuth = false;
  bool inAuth = false;  // the lines after AUTH carry credentials and are never kept
  bool quitting = false;  // the reply to QUIT must not hide the reply that ended the send
  std::string lastCmd, lastReply;
  // Filled by the data reader when it refuses to go on.
  std::string refusal;
};

std::string firstLine(std::string_view s) {
  size_t n = s.find_first_of("\r\n");
  return std::string(base::TrimView(s.substr(0, n)));
}

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* t = static_cast<Talk*>(user);
  std::string_view text(data, size);
  if (t->quitting) return 0;
  if (type == CURLINFO_HEADER_IN) {
    // One or more reply lines.
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = firstLine(text.substr(pos, end == std::string_view::npos ? end : end - pos));
      pos = end == std::string_view::npos ? text.size() : end + 1;
      if (line.empty()) continue;
      t->greeted = true;
      if (line.size() > 4 && line.starts_with("250")) {
        std::string ext = base::ToUpper(line.substr(4));
        if (ext == "STARTTLS") t->offersStartTLS = true;
        if (ext.starts_with("AUTH ") || ext.starts_with("AUTH=")) t->offersAuth = true;
      }
      t->lastReply = line;
    }
  } else if (type == CURLINFO_HEADER_OUT) {
    std::string cmd = firstLine(text);
    std::string up = base::ToUpper(cmd);
    if (up == "QUIT") {
      t->quitting = true;
      return 0;
    }
    if (t->inAuth && !up.starts_with("MAIL ")) return 0;
    t->inAuth = false;
    if (up.starts_with("EHLO") || up.starts_with("HELO")) {
      if (t->sentStartTLS) t->tlsUp = true;
      t->offersStartTLS = t->offersAuth = false;  // a new greeting lists them anew
    }
    if (up == "STARTTLS") t->sentStartTLS = true;
    if (up.starts_with("AUTH")) {
      t->sentAuth = t->inAuth = true;
      cmd = "AUTH";  // never keep the credentials of an initial response
    }
    t->lastCmd = cmd;
  }
  return 0;
}

struct Reader {
  const std::string* data;
  size_t pos = 0;
  Talk* talk;
  bool needLogin;
  bool tls;
};

size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reader*>(user);
  if (r->pos == 0 && r->needLogin && !r->talk->sentAuth) {
    // The server went on to the message without a login: either it offers none on this port, or
    // we held the password back on a connection without TLS.
    if (r->talk->offersAuth && !r->tls) r->talk->refusal = "mail login failed: unencrypted connection";
    else r->talk->refusal = "mail server does not accept a login on this port";
    return CURL_READFUNC_ABORT;
  }
  size_t left = r->data->size() - r->pos;
  size_t k = std::min(left, size * n);
  std::copy_n(r->data->data() + r->pos, k, buf);
  r->pos += k;
  return k;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Ctx*>(user)->Done() ? 1 : 0;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* rcpt = nullptr;
  ~Easy() {
    if (rcpt) curl_slist_free_all(rcpt);
    if (h) curl_easy_cleanup(h);
  }
};

bool tlsFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return true;
    default:
      return false;
  }
}

}  // namespace

void SetExtraRoots(std::string pemFile) {
  std::lock_guard lock(rootsMu);
  rootsFile = std::move(pemFile);
}

Status Send(const Settings& s, const Message& m, const base::Ctx& ctx) {
  if (base::Trim(s.Host).empty() || base::Trim(s.FromAddr).empty())
    return base::Err("email is not set up yet: IT sets the mailbox up once on the Email screen");
  if (m.To.empty()) return base::Err("no recipient email address");
  TRY(checkAddresses(s, m));
  Policy policy = TRY(policyOf(s.Security));
  std::string host = base::Trim(s.Host);
  if (!validHost(host)) return base::Fail("the mail server name \"{}\" is not valid", host);
  int port = s.Port == 0 ? 587 : s.Port;
  if (port < 1 || port > 65535) return base::Fail("the mail server port {} is not valid", port);
  std::string addr =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string text = TRY(build(false, s, m));

  bool login = !s.User.empty();
  // A login away from this computer must travel over TLS: when TLS is only optional, it becomes
  // required, and with TLS switched off the password is held back (the reader refuses the send).
  bool remoteLogin = login && !localHost(host);
  bool sendCredentials = login && !(remoteLogin && policy == Policy::Never);
  curl_usessl useSSL = CURLUSESSL_NONE;
  if (policy == Policy::Required) useSSL = CURLUSESSL_ALL;
  if (policy == Policy::IfOffered) useSSL = remoteLogin ? CURLUSESSL_ALL : CURLUSESSL_TRY;

  globalInit();
  Easy e;
  if (!e.h) return base::Err("could not start the mail client");
  Talk talk;
  Reader reader{&text, 0, &talk, login, policy == Policy::Implicit};
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string url = (policy == Policy::Implicit ? "smtps://" : "smtp://") + addr + "/localhost";
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_PROXY, "");
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, 30L);
  long total = 210;  // 30 s to connect, then 180 s for the conversation
  if (auto rem = ctx.Remaining()) total = std::clamp<long>(long(rem->count() / 1000) + 1, 1, total);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT, total);
  curl_easy_setopt(e.h, CURLOPT_USE_SSL, long(useSSL));
  curl_easy_setopt(e.h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard lock(rootsMu);
    if (!rootsFile.empty()) curl_easy_setopt(e.h, CURLOPT_CAINFO, rootsFile.c_str());
  }
  if (sendCredentials) {
    curl_easy_setopt(e.h, CURLOPT_USERNAME, s.User.c_str());
    curl_easy_setopt(e.h, CURLOPT_PASSWORD, s.Password.c_str());
    curl_easy_setopt(e.h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  }
  std::string from = "<" + base::Trim(s.FromAddr) + ">";
  curl_easy_setopt(e.h, CURLOPT_MAIL_FROM, from.c_str());
  std::vector<std::string> rcpts;
  for (const auto& a : m.To) rcpts.push_back(base::Trim(a));
  for (const auto& a : m.CC) rcpts.push_back(base::Trim(a));
  for (auto& a : SplitAddrs(s.BCC)) rcpts.push_back(std::move(a));
  for (const auto& a : rcpts) e.rcpt = curl_slist_append(e.rcpt, ("<" + a + ">").c_str());
  curl_easy_setopt(e.h, CURLOPT_MAIL_RCPT, e.rcpt);
  curl_easy_setopt(e.h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e.h, CURLOPT_INFILESIZE_LARGE, curl_off_t(text.size()));
  curl_easy_setopt(e.h, CURLOPT_READFUNCTION, onRead);
  curl_easy_setopt(e.h, CURLOPT_READDATA, &reader);
  curl_easy_setopt(e.h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e.h, CURLOPT_DEBUGFUNCTION, onDebug);
  curl_easy_setopt(e.h, CURLOPT_DEBUGDATA, &talk);
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &ctx);

  CURLcode rc = curl_easy_perform(e.h);
  if (rc == CURLE_OK) return {};

  std::string cause = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  std::string reply = talk.lastReply.empty() ? cause : talk.lastReply;
  if (!talk.refusal.empty()) return base::Err(talk.refusal);
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    TRY(ctx.Err());
    return base::Err("the e-mail was not sent: the work was cancelled");
  }
  if (!talk.greeted) return base::Fail("cannot reach mail server {}: {}", addr, cause);
  if (talk.sentStartTLS && !talk.tlsUp) return base::Fail("STARTTLS failed: {}", cause);
  if (rc == CURLE_USE_SSL_FAILED) {
    if (policy == Policy::Required) return base::Err("mail server does not offer STARTTLS - try SSL (port 465) or None");
    // TLS was made required only to protect the login.
    if (talk.offersAuth) return base::Err("mail login failed: unencrypted connection");
    return base::Err("mail server does not accept a login on this port");
  }
  if (rc == CURLE_LOGIN_DENIED || talk.lastCmd == "AUTH") return base::Fail("mail login failed: {}", reply);
  if (tlsFailure(rc)) return base::Fail("cannot reach mail server {}: {}", addr, cause);
  if (base::StartsWithFold(talk.lastCmd, "RCPT TO:")) {
    std::string who = talk.lastCmd.substr(8);
    if (who.size() >= 2 && who.front() == '<' && who.back() == '>') who = who.substr(1, who.size() - 2);
    return base::Fail("recipient {} refused: {}", who, reply);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) return base::Fail("the mail server did not answer in time: {}", cause);
  return base::Err(reply);
}

}  // namespace lumeo::mailer
