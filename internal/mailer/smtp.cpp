// The SMTP conversation. libcurl makes the connection (TLS from the first byte, or STARTTLS) and
// greets; the debug stream tells us what the server offered. The login, the envelope, the message
// and QUIT are ours, so that each step is checked and every failure gets its own sentence; the
// login policy holds: a password is never sent over a connection without TLS, except to this
// computer.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "base/encoding.h"
#include "base/strings.h"
#include "mailer/mailer.h"
#include "mailer/mailer_impl.h"
#include "platform/socket.h"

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

// What the debug stream told of the connection: the extensions of the last greeting, and whether
// STARTTLS took. libcurl makes the connection (TLS from the first byte or by STARTTLS, with its
// certificate checks) and greets; the rest of the conversation is ours.
struct Talk {
  bool greeted = false;
  bool offersStartTLS = false, offersAuth = false, offers8Bit = false, offersUTF8 = false;
  std::vector<std::string> mechanisms;  // of the AUTH extension, in capitals
  bool sentStartTLS = false, tlsUp = false;
  std::string lastReply;
};

std::string firstLine(std::string_view s) {
  size_t n = s.find_first_of("\r\n");
  return std::string(base::TrimView(s.substr(0, n)));
}

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* t = static_cast<Talk*>(user);
  std::string_view text(data, size);
  if (type == CURLINFO_HEADER_IN) {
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
        if (ext == "8BITMIME") t->offers8Bit = true;
        if (ext == "SMTPUTF8") t->offersUTF8 = true;
        if (ext.starts_with("AUTH ") || ext.starts_with("AUTH=")) {
          t->offersAuth = true;
          for (std::string_view m : base::Split(ext.substr(5), " "))
            if (!base::TrimView(m).empty()) t->mechanisms.emplace_back(base::TrimView(m));
        }
      }
      t->lastReply = line;
    }
  } else if (type == CURLINFO_HEADER_OUT) {
    std::string up = base::ToUpper(firstLine(text));
    if (up.starts_with("EHLO") || up.starts_with("HELO")) {
      if (t->sentStartTLS) t->tlsUp = true;
      // a new greeting lists them anew
      t->offersStartTLS = t->offersAuth = t->offers8Bit = t->offersUTF8 = false;
      t->mechanisms.clear();
    }
    if (up == "STARTTLS") t->sentStartTLS = true;
  }
  return 0;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Ctx*>(user)->Done() ? 1 : 0;
}

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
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

// One reply of the server: its code and the text of its last line ("250 OK" whole in line).
struct Reply {
  int code = 0;
  std::string line;
};

// The commands and replies after the greeting, over the connection libcurl made.
class Conversation {
 public:
  Conversation(CURL* h, platform::Socket sock, const base::Ctx& ctx, std::chrono::steady_clock::time_point deadline)
      : h_(h), sock_(sock), ctx_(ctx), deadline_(deadline) {}

  Result<Reply> Command(std::string_view line) {
    TRY(Write(std::string(line) + "\r\n"));
    return Read();
  }

  Status Write(std::string_view data) {
    while (!data.empty()) {
      size_t sent = 0;
      CURLcode rc = curl_easy_send(h_, data.data(), data.size(), &sent);
      if (rc == CURLE_AGAIN) {
        TRY(wait(false));
        continue;
      }
      if (rc != CURLE_OK) return base::Fail("the connection to the mail server broke off: {}", curl_easy_strerror(rc));
      data.remove_prefix(sent);
    }
    return {};
  }

  // A whole reply, "250-..." lines up to the "250 ..." one.
  Result<Reply> Read() {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
            (line.size() == 3 || line[3] != '-'))
          return Reply{std::stoi(line.substr(0, 3)), base::Trim(line)};
        if (buf_.size() > 64 * 1024) return base::Err("the mail server sent a reply too long to read");
        continue;
      }
      if (buf_.size() > 64 * 1024) return base::Err("the mail server sent a reply too long to read");
      char chunk[4096];
      size_t got = 0;
      CURLcode rc = curl_easy_recv(h_, chunk, sizeof chunk, &got);
      if (rc == CURLE_AGAIN) {
        TRY(wait(true));
        continue;
      }
      if (rc != CURLE_OK) return base::Fail("the connection to the mail server broke off: {}", curl_easy_strerror(rc));
      if (got == 0) return base::Err("the mail server closed the connection without an answer");
      buf_.append(chunk, got);
    }
  }

 private:
  Status wait(bool read) {
    for (;;) {
      TRY(ctx_.Err());
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return base::Err("the mail server did not answer in time");
      int slice = int(std::min<long long>(left.count(), 250));
      if (read ? platform::WaitReadable(sock_, slice) : platform::WaitWritable(sock_, slice)) return {};
    }
  }

  CURL* h_;
  platform::Socket sock_;
  const base::Ctx& ctx_;
  std::chrono::steady_clock::time_point deadline_;
  std::string buf_;
};

bool positive(const Reply& r) { return r.code >= 200 && r.code < 400; }

// The login, by PLAIN with its initial response when the server lists it, else by LOGIN.
Status login(Conversation& c, const Talk& talk, const Settings& s) {
  auto listed = [&](std::string_view m) {
    return std::find(talk.mechanisms.begin(), talk.mechanisms.end(), m) != talk.mechanisms.end();
  };
  if (listed("PLAIN")) {
    std::string token = std::string(1, '\0') + s.User + std::string(1, '\0') + s.Password;
    Reply r = TRY_WRAP(c.Command("AUTH PLAIN " + base::Base64Encode(token)), "mail login failed");
    if (r.code != 235) return base::Fail("mail login failed: {}", r.line);
    return {};
  }
  Reply r = TRY_WRAP(c.Command("AUTH LOGIN"), "mail login failed");
  if (r.code >= 500 && !listed("LOGIN"))
    return base::Fail(
        "mail login failed: the mail server offers no login method that VORA Lumeo knows (it offers {}; VORA Lumeo "
        "uses PLAIN or LOGIN): {}",
        talk.mechanisms.empty() ? std::string("none") : base::Join(talk.mechanisms, ", "), r.line);
  while (r.code == 334) {
    std::string challenge = base::Trim(r.line.substr(3));
    if (auto decoded = base::Base64Decode(challenge)) challenge = base::Trim(*decoded);
    std::string low = base::ToLower(challenge);
    std::string answer;
    if (low.find("user") != std::string::npos) answer = s.User;
    else if (low.find("pass") != std::string::npos) answer = s.Password;
    else {
      (void)c.Command("*");  // cancels the exchange
      return base::Fail("mail login failed: unexpected server challenge \"{}\"", challenge);
    }
    r = TRY_WRAP(c.Command(base::Base64Encode(answer)), "mail login failed");
  }
  if (r.code != 235) return base::Fail("mail login failed: {}", r.line);
  return {};
}

// The message text with every line that begins with a dot given a second one, and the end mark.
std::string dotStuffed(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 8);
  bool lineStart = true;
  for (char ch : text) {
    if (lineStart && ch == '.') out += '.';
    out += ch;
    lineStart = ch == '\n';
  }
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out + ".\r\n";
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
  // required, and with TLS switched off the password is held back.
  bool remoteLogin = login && !localHost(host);
  curl_usessl useSSL = CURLUSESSL_NONE;
  if (policy == Policy::Required) useSSL = CURLUSESSL_ALL;
  if (policy == Policy::IfOffered) useSSL = remoteLogin ? CURLUSESSL_ALL : CURLUSESSL_TRY;

  globalInit();
  Easy e;
  if (!e.h) return base::Err("could not start the mail client");
  Talk talk;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string url = (policy == Policy::Implicit ? "smtps://" : "smtp://") + addr + "/localhost";
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_PROXY, "");
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_CONNECT_ONLY, 1L);  // connect, TLS and greeting; the rest is ours
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, 30L);
  long total = 210;  // 30 s to connect, then the greeting within the conversation's 180 s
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
  curl_easy_setopt(e.h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e.h, CURLOPT_DEBUGFUNCTION, onDebug);
  curl_easy_setopt(e.h, CURLOPT_DEBUGDATA, &talk);
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &ctx);

  const auto connected = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(e.h);
  if (rc != CURLE_OK) {
    std::string cause = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      TRY(ctx.Err());
      return base::Err("the e-mail was not sent: the work was cancelled");
    }
    if (!talk.greeted) return base::Fail("cannot reach mail server {}: {}", addr, cause);
    if (talk.sentStartTLS && !talk.tlsUp) return base::Fail("STARTTLS failed: {}", cause);
    if (rc == CURLE_USE_SSL_FAILED) {
      if (policy == Policy::Required)
        return base::Err("mail server does not offer STARTTLS - try SSL (port 465) or None");
      // TLS was made required only to protect the login.
      if (talk.offersAuth) return base::Err("mail login failed: unencrypted connection");
      return base::Err("mail server does not accept a login on this port");
    }
    if (tlsFailure(rc)) return base::Fail("cannot reach mail server {}: {}", addr, cause);
    if (rc == CURLE_OPERATION_TIMEDOUT) return base::Fail("the mail server did not answer in time: {}", cause);
    return base::Err(talk.lastReply.empty() ? cause : talk.lastReply);
  }
  curl_socket_t raw = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(e.h, CURLINFO_ACTIVESOCKET, &raw) != CURLE_OK || raw == CURL_SOCKET_BAD)
    return base::Fail("cannot reach mail server {}: the connection was lost after the greeting", addr);
  auto deadline = connected + std::chrono::seconds(180);
  if (auto rem = ctx.Remaining()) deadline = std::min(deadline, std::chrono::steady_clock::now() + *rem);
  Conversation c(e.h, platform::Socket(raw), ctx, deadline);

  if (login) {
    if (!talk.offersAuth) return base::Err("mail server does not accept a login on this port");
    bool tls = policy == Policy::Implicit || talk.tlsUp;
    if (remoteLogin && !tls) return base::Err("mail login failed: unencrypted connection");
    TRY(mailer::login(c, talk, s));
  }
  std::string from = "MAIL FROM:<" + base::Trim(s.FromAddr) + ">";
  if (talk.offers8Bit) from += " BODY=8BITMIME";
  if (talk.offersUTF8) from += " SMTPUTF8";
  Reply r = TRY(c.Command(from));
  if (!positive(r)) return base::Err(r.line);
  std::vector<std::string> rcpts;
  for (const auto& a : m.To) rcpts.push_back(base::Trim(a));
  for (const auto& a : m.CC) rcpts.push_back(base::Trim(a));
  for (auto& a : SplitAddrs(s.BCC)) rcpts.push_back(std::move(a));
  for (const auto& a : rcpts) {
    r = TRY(c.Command("RCPT TO:<" + a + ">"));
    if (!positive(r)) return base::Fail("recipient {} refused: {}", a, r.line);
  }
  r = TRY(c.Command("DATA"));
  if (r.code != 354) return base::Err(r.line);
  TRY(c.Write(dotStuffed(text)));
  r = TRY(c.Read());
  if (!positive(r)) return base::Err(r.line);
  // The server has the message; only a clean end of the session says that it will deliver it.
  auto quit = c.Command("QUIT");
  if (!quit) return base::Fail("the mail server took the message but did not end the session: {}", quit.error().text());
  if (quit->code < 200 || quit->code >= 300)
    return base::Fail("the mail server took the message but refused to end the session: {}", quit->line);
  return {};
}

}  // namespace lumeo::mailer
