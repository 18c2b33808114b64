// The MIME text of a message and the address list reader.
#include <openssl/rand.h>

#include <random>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/strings.h"
#include "base/time.h"
#include "mailer/mailer.h"
#include "mailer/mailer_impl.h"

namespace lumeo::mailer {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// Printable ASCII and tabs. A line break counts as not plain, so text holding one gets encoded and
// cannot start a header of its own.
bool plainText(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Characters that have a meaning of their own in a display name or a quoted parameter: a name
// holding one is sent as encoded words so that it can never end the quoting or the header.
bool hasSpecials(std::string_view s, std::string_view specials) {
  return s.find_first_of(specials) != std::string_view::npos;
}

// Characters that stand for themselves in a Q-encoded word. "=", "?" and "_" are left out because
// they have a meaning there.
bool qSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

// Length of a UTF-8 character, judged by its first byte alone; the bytes that follow are not
// checked. The caller limits the result to what is left of the text.
size_t utf8Len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte travels on its own
}

// Writes text as one or more encoded words of at most 75 characters, the limit of RFC 2047. The
// frame takes 12 of them, which leaves 63 for content. Mail readers drop the blank between
// neighbouring encoded words, so the text joins up again without a gap; real blanks travel as "_".
std::string encodeWords(std::string_view text) {
  static constexpr std::string_view kOpen = "=?utf-8?q?", kClose = "?=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  const size_t room = 75 - kOpen.size() - kClose.size();
  std::string out, word;
  auto flush = [&] {
    if (!out.empty()) out += ' ';
    out += kOpen;
    out += word;
    out += kClose;
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    // Works by whole characters: each encoded word must be decodable alone, so the bytes of one
    // character may not be spread over two words. "é" becomes the single piece "=C3=A9".
    size_t n = std::min(utf8Len(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string piece;
    for (size_t k = 0; k < n; k++) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c == ' ') piece += '_';
      else if (qSafe(c)) piece += char(c);
      else {
        piece += '=';
        piece += kHex[c >> 4];
        piece += kHex[c & 15];
      }
    }
    if (word.size() + piece.size() > room) flush();
    word += piece;
    i += n;
  }
  // The second condition gives empty text one empty encoded word instead of no output.
  if (!word.empty() || out.empty()) flush();
  return out;
}

// Plain text without any of the specials stays readable as it is; otherwise the whole text is
// encoded, not just the characters concerned.
std::string encodeIf(std::string_view text, std::string_view specials) {
  if (plainText(text) && !hasSpecials(text, specials)) return std::string(text);
  return encodeWords(text);
}

// Bytes above 0x7F pass. The message quotes the address only up to its first line break, so the
// error text is not broken there.
Status checkAddress(std::string_view addr) {
  for (unsigned char c : addr)
    if (c < 0x20 || c == 0x7F)
      return base::Fail("the e-mail address \"{}\" holds a line break or another control character",
                        std::string(addr.substr(0, addr.find_first_of("\r\n"))));
  return {};
}

// Day and month names come from fixed English tables, as the mail format demands, and not from the
// locale.
std::string rfc5322Date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  base::SysTime now = base::Now();
  int off = base::zone().OffsetAt(now);
  base::Civil c = base::ToCivil(now, off);
  // The weekday is taken after adding the offset, so that it matches the local date: Sunday 23:30
  // UTC at +01:00 is already Monday.
  auto days = std::chrono::floor<std::chrono::days>(now + std::chrono::seconds(off));
  unsigned wd = std::chrono::weekday(std::chrono::sys_days(days)).c_encoding();
  // The sign is written separately, so hours and minutes are taken from the absolute value: -12600
  // seconds give "-0330".
  int a = off < 0 ? -off : off;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", kDays[wd], c.day,
                     kMonths[c.month - 1], c.year, c.hour, c.minute, c.second, off < 0 ? '-' : '+',
                     a / 3600, (a / 60) % 60);
}

// Writes the value as it stands, neither encoded nor folded; display names and subjects are
// encoded before the call.
void header(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += kCRLF;
}

// An address list folded after a comma wherever its line would pass 78 characters: a long list
// (dozens of contacts of a customer) never makes a header line longer than mail servers take.
void addressHeader(std::string& out, std::string_view name, const std::vector<std::string>& addrs) {
  std::string line = std::string(name) + ":";
  for (size_t i = 0; i < addrs.size(); i++) {
    std::string piece = " " + addrs[i] + (i + 1 < addrs.size() ? "," : "");
    // The blank that opens each piece also marks the new line as a continuation of the header. The
    // first address stays beside the header name, however long it is.
    if (i > 0 && line.size() + piece.size() > 78) {
      out += line;
      out += kCRLF;
      line.clear();
    }
    line += piece;
  }
  out += line;
  out += kCRLF;
}

}  // namespace

// A subject is free text without quoting, so no character counts as special.
std::string encodeWord(std::string_view text) { return encodeIf(text, ""); }

// Each line, the last included, ends with a line break, so the boundary that follows starts on a
// line of its own. Empty input still gives one. 100 characters become lines of 76 and 24, 104
// bytes with their breaks, which is what reserve asks for.
std::string wrap76(std::string_view b64) {
  if (b64.empty()) return std::string(kCRLF);
  std::string out;
  out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
  for (size_t i = 0; i < b64.size(); i += 76) {
    out += b64.substr(i, 76);
    out += kCRLF;
  }
  return out;
}

// Twelve random bytes, written as 24 hex digits. The system's random device steps in when OpenSSL
// has none to give. The bodies are base64, which has no hyphen, so a delimiter line cannot turn up
// inside one.
std::string boundary() {
  unsigned char b[12];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  return "VORA" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// The result is trimmed whichever side it comes from, and empty when both are blank.
std::string nonBlank(std::string_view a, std::string_view b) {
  std::string ta = base::Trim(a);
  return ta.empty() ? base::Trim(b) : ta;
}

std::vector<std::string> SplitAddrs(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the last character so that the final piece is closed like the others.
  // Doubled separators give empty pieces, which fall away for lack of an "@", as does a display
  // name typed before an address. Duplicates stay.
  for (size_t i = 0; i <= text.size(); i++) {
    if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == ';' || text[i] == '\n') {
      std::string piece = base::Trim(text.substr(start, i - start));
      if (piece.find('@') != std::string::npos) out.push_back(std::move(piece));
      start = i + 1;
    }
  }
  return out;
}

// Stops at the first bad address. The blind copies are checked too, although build does not write
// them into the text.
Status checkAddresses(const Settings& s, const Message& m) {
  for (const auto& a : m.To) TRY(checkAddress(a));
  for (const auto& a : m.CC) TRY(checkAddress(a));
  TRY(checkAddress(m.ReplyTo));
  TRY(checkAddress(s.FromAddr));
  TRY(checkAddress(s.ReplyTo));
  for (const auto& a : SplitAddrs(s.BCC)) TRY(checkAddress(a));
  return {};
}

// Builds the message from the outside in: headers, a multipart/mixed body, and in it the HTML
// followed by the files. With inline images, the HTML and those images are wrapped in a
// multipart/related part of their own. Addresses are checked before anything is written, since
// they go into the headers unencoded.
Result<std::string> build(bool draft, const Settings& s, const Message& m) {
  TRY(checkAddresses(s, m));
  std::string out;
  if (draft) {
    header(out, "X-Unsent", "1");
  } else if (!s.FromName.empty()) {
    header(out, "From", encodeIf(s.FromName, "()<>[]:;@\\,.\"") + " <" + s.FromAddr + ">");
  } else {
    header(out, "From", s.FromAddr);
  }
  addressHeader(out, "To", m.To);
  if (!m.CC.empty()) addressHeader(out, "Cc", m.CC);
  if (!draft) {
    std::string reply = nonBlank(m.ReplyTo, s.ReplyTo);
    if (!reply.empty()) header(out, "Reply-To", reply);
  }
  header(out, "Subject", encodeWord(m.Subject));
  header(out, "Date", rfc5322Date());
  header(out, "MIME-Version", "1.0");
  header(out, "X-Mailer", "VORA Lumeo");
  std::string outer = boundary();
  header(out, "Content-Type", "multipart/mixed; boundary=\"" + outer + "\"");
  out += kCRLF;
  out += "--" + outer + std::string(kCRLF);

  std::vector<const Attachment*> inl, files;
  // Sorts by CID, because the two kinds end up in different containers; the order within each kind
  // is kept. The pointers refer to m, which outlives them.
  for (const auto& a : m.Attachments) (a.CID.empty() ? files : inl).push_back(&a);

  std::string inner;
  if (!inl.empty()) {
    // The two boundaries must differ, or a reader could not tell which container a delimiter
    // belongs to.
    do inner = boundary();
    while (inner == outer);
    header(out, "Content-Type", "multipart/related; boundary=\"" + inner + "\"");
    out += kCRLF;
    out += "--" + inner + std::string(kCRLF);
  }
  header(out, "Content-Type", "text/html; charset=utf-8");
  header(out, "Content-Transfer-Encoding", "base64");
  out += kCRLF;
  // Base64 keeps the lines short and the text plain ASCII, whatever the HTML holds.
  out += wrap76(base::Base64Encode(
      "<html><body style=\"font-family:Segoe UI,Arial,sans-serif;font-size:10.5pt;color:#222\">" + m.HTML +
      "</body></html>"));

  // A quoted file name: quotes, backslashes and control characters would end the parameter.
  auto fileName = [](std::string_view name) { return "\"" + encodeIf(name, "\"\\") + "\""; };
  for (const Attachment* a : inl) {
    out += "--" + inner + std::string(kCRLF);
    header(out, "Content-Type", a->Type.empty() ? "image/png" : a->Type);
    header(out, "Content-Transfer-Encoding", "base64");
    // The angle brackets belong to the header only; the HTML refers to the bare CID.
    header(out, "Content-ID", "<" + a->CID + ">");
    header(out, "Content-Disposition", "inline; filename=" + fileName(a->Name));
    out += kCRLF;
    out += wrap76(base::Base64Encode(a->Data));
  }
  // The inner container has to be closed before the first file, or the files would count as parts
  // of the related group.
  if (!inl.empty()) out += "--" + inner + "--" + std::string(kCRLF);
  for (const Attachment* a : files) {
    out += "--" + outer + std::string(kCRLF);
    header(out, "Content-Type",
           (a->Type.empty() ? std::string("application/octet-stream") : a->Type) + "; name=" + fileName(a->Name));
    header(out, "Content-Transfer-Encoding", "base64");
    header(out, "Content-Disposition", "attachment; filename=" + fileName(a->Name));
    out += kCRLF;
    out += wrap76(base::Base64Encode(a->Data));
  }
  // The trailing "--" ends the whole message body. Without attachments the HTML is simply the only
  // part.
  out += "--" + outer + "--" + std::string(kCRLF);
  return out;
}

Result<std::string> Build(const Settings& s, const Message& m) { return build(false, s, m); }
// Empty settings are enough: the address check passes empty strings, and a draft writes neither
// From nor Reply-To.
Result<std::string> Draft(const Message& m) { return build(true, Settings{}, m); }

}  // namespace lumeo::mailer
