/*
 * Tags reminder-log failures so that they can be told from other errors, and prepares text for
 * letters: cut to a byte limit, dated, or escaped for HTML. The functions share no state.
 */
#include "arap/remind_send.h"

#include <fmt/format.h>


namespace lumeo::arap {

base::Error ErrLog(const base::Error& cause) {
  return base::Error::WithCause("could not write the reminder log: " + cause.text(), cause, kErrLog);
}

bool IsErrLog(const base::Error& e) { return e.Is(kErrLog); }

std::string cutBytes(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // For "aé" cut to 2 bytes, text[2] is the second byte of é, so n steps back to 1 and "a" is
  // left.
  size_t n = max;
  // Back over continuation bytes to the start of the character that would be split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return std::string(text.substr(0, n));
}

std::string letterDate(const base::Time& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  base::Civil c = t.ToCivil();
  return fmt::format("{:02} {} {:04}", c.day, kMonths[(c.month - 1) % 12], c.year);
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass, so the & of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace lumeo::arap
