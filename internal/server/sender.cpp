// A Windows user's own sender (sender.json) and colour scheme (look.txt) in the per-user folder.
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>

#include "base/files.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "server/app.h"
#include "server/report.h"

namespace lumeo::server {

namespace fs = std::filesystem;

namespace {

// Keeps two small per-user settings on disk, a mail sender and a colour scheme, and checks mail
// addresses. A GET answers from the file and falls back to an empty sender or the default scheme
// when nothing usable is there. Other requests are decoded and checked first; the folder is made
// and the file written only after that, so a refused request leaves the stored value alone. The
// address checks are small predicates that parseAddress combines to turn the header form into a
// bare address.
constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr std::array<std::string_view, 4> kLooks = {"teal", "tealband", "slate", "orange"};

struct senderInfo {
  std::string Name;
  std::string Email;
};
LUMEO_JSON(senderInfo, LUMEO_FIELD("name", Name), LUMEO_FIELD("email", Email))

bool knownLook(std::string_view look) {
  for (std::string_view l : kLooks)
    if (l == look) return true;
  return false;
}

// The characters of an atom in a mail address; bytes of UTF-8 characters count as such.
bool atext(unsigned char c) {
  if (c >= 0x80) return true;
  // std::isalnum is defined only for values that fit an unsigned char, hence the parameter type
  // and the casts at the callers.
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool dotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '.') {
      // Reading s[i + 1] stays in range because a text ending in a dot was refused above; "a..b"
      // fails here at i = 1.
      if (s[i + 1] == '.') return false;
    } else if (!atext(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

bool quotedLocal(std::string_view s) {
  // The length check keeps a lone quote from counting as both the opening and the closing one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // A backslash takes the next character with it, and that must not be the closing quote: in
      // the four characters "a\" the index moves from 2 to 3, and 3 + 1 >= 4 refuses the text.
      if (++i + 1 >= s.size()) return false;
    } else if (c == '"' || c < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

bool addrSpec(std::string_view a) {
  // The last @ is the split, because a quoted local part may hold one itself, as in
  // "a@b"@c.example.
  size_t at = a.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
  return (dotAtom(local) || quotedLocal(local)) && dotAtom(domain);
}

}  // namespace

// The bare address of an address in the mail-header form: "a@b.example", or a display name (plain
// or in double quotes) followed by the address in angle brackets.
std::optional<std::string> parseAddress(std::string_view text) {
  std::string_view t = base::TrimView(text);
  if (t.empty()) return std::nullopt;
  if (t.back() != '>') {
    if (addrSpec(t)) return std::string(t);
    return std::nullopt;
  }
  size_t open = t.rfind('<');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view addr = t.substr(open + 1, t.size() - open - 2);
  std::string_view name = base::TrimView(t.substr(0, open));
  if (!name.empty() && name.front() == '"') {
    if (!quotedLocal(name)) return std::nullopt;
  } else {
    for (char c : name)
      if (c == '<' || c == '>' || c == '@' || c == '"' || c == ',' || c == ';' || static_cast<unsigned char>(c) < 0x20)
        return std::nullopt;
  }
  if (!addrSpec(addr)) return std::nullopt;
  return std::string(addr);
}

namespace {

// The per-user folder, made for its owner alone when it is missing.
Status userDir() {
  fs::path dir = base::PathOf(platform::UserDir());
  if (auto st = platform::MakeOwnFolder(dir); !st)
    return base::Fail("could not create the folder {}: {}", base::PathText(dir), st.error());
  return {};
}

senderInfo loadSender() {
  senderInfo s;
  auto text = base::ReadFile(senderPath());
  if (!text) return s;
  // Decoding goes into a second object, so a failure half way returns the empty sender and not a
  // partly filled one.
  senderInfo read;
  if (!base::DecodeJson(*text, read)) return s;
  return read;
}

}  // namespace

std::string senderPath() { return (fs::path(platform::UserDir()) / "sender.json").string(); }
std::string lookPath() { return (fs::path(platform::UserDir()) / "look.txt").string(); }

std::string currentUser() {
  std::string u = base::ToUpper(base::Trim(platform::UserName()));
  return u.empty() ? "UNKNOWN" : u;
}

Result<Json> App::meSender(Request& r) {
  if (r.method == "GET") return Json(loadSender());
  senderInfo in;
  TRY(decode(r, in));
  TRY(checkName("sender name", in.Name, 200));
  TRY(checkName("sender address", in.Email, 320));
  senderInfo out{base::Trim(in.Name), base::Trim(in.Email)};
  // An empty address is accepted and stored as empty; any other must parse, and its display name
  // is dropped.
  if (!out.Email.empty()) {
    auto bare = parseAddress(out.Email);
    if (!bare) return base::Err("your email address does not look right");
    out.Email = *bare;
  }
  TRY(userDir());
  TRY(base::WriteFile(senderPath(), base::DumpJson(Json(out)), kOwnerOnly));
  return Json(out);
}

Result<Json> App::meLook(Request& r) {
  if (r.method == "GET") {
    auto text = base::ReadFile(lookPath());
    std::string look = text ? base::Trim(*text) : "";
    return Json{{"look", knownLook(look) ? look : "teal"}};
  }
  struct lookReq {
    std::string Look;
  } in;
  TRY(decodeJson(r.body, [&](const Json& j) -> Status {
    // A missing or null "look" leaves the string empty and is refused by knownLook below; only a
    // value of another type gets the type error.
    const Json* v = base::FindKey(j, "look");
    if (v && v->is_string()) in.Look = v->get<std::string>();
    else if (v && !v->is_null()) return base::Err("the value of \"look\" has the wrong type");
    return {};
  }));
  if (!knownLook(in.Look)) return base::Err("unknown look " + base::DumpJson(Json(in.Look)));
  TRY(userDir());
  TRY(base::WriteFile(lookPath(), in.Look, kOwnerOnly));
  return Json{{"look", in.Look}};
}

}  // namespace lumeo::server
