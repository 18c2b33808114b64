/*
 * Turns connection settings into the ODBC connection string of the chosen driver. Host, port,
 * texts and encryption are checked first; then key=value pairs are appended in the keywords of the
 * driver's dialect, each value passing through val. An error met while appending is kept in bad
 * and returned at the end in place of the string. The user name and password are written only when
 * Windows authentication is off.
 */
#include "kdb/settings.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace lumeo::kdb {
namespace {

using base::Fail;
using base::Result;

// A connection-string value, written so that no password or name can add or change a keyword:
// braced when it holds a character with a meaning there. Microsoft's driver reads "}}" inside
// braces as "}"; FreeTDS does not, so there a value that needs braces cannot hold "}".
Result<std::string> val(std::string_view what, std::string_view v, Dialect d) {
  // The empty test comes first, so front() and back() have a character to read. An empty value is
  // written {}, and "a;b" becomes {a;b}, so the semicolon does not end the pair.
  bool braces = v.empty() || v.front() == ' ' || v.back() == ' ' || v.front() == '{' ||
                v.find(';') != std::string_view::npos;
  if (d == Dialect::Microsoft) {
    // The Microsoft dialect braces more freely because it can double a closing brace: p}w is
    // written {p}}w}.
    braces = braces || v.find_first_of("{}=") != std::string_view::npos;
    if (!braces) return std::string(v);
    return "{" + base::ReplaceAll(v, "}", "}}") + "}";
  }
  if (!braces) return std::string(v);
  // Without a need for braces, p}w has already gone out bare above; p};w needs them and is
  // refused. The doubled braces in the message are fmt's escape for single ones.
  if (v.find('}') != std::string_view::npos)
    return Fail(
        "the {} cannot be given to the FreeTDS driver: it holds \"}}\" together with \";\", a leading \"{{\" or a "
        "blank at an end",
        what);
  return "{" + std::string(v) + "}";
}

base::Status checkChars(std::string_view what, std::string_view v) {
  // The bytes are read as unsigned because UTF-8 bytes from 0x80 up could be negative as plain
  // char and would then count as below 0x20.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return Fail("the {} holds a control character", what);
  return {};
}

// Host and instance are joined into one SERVER value with a backslash, a comma or blanks as
// boundaries, so these characters would move the split between the parts.
base::Status checkHost(std::string_view what, std::string_view v) {
  TRY(checkChars(what, v));
  for (char c : v)
    if (c == ' ' || c == ';' || c == ',' || c == '{' || c == '}' || c == '=' || c == '\\')
      return Fail("the {} {} holds the character '{}'", what, v, c);
  return {};
}

}  // namespace

Dialect DialectOf(std::string_view name) {
  // The name may be a library path, so a path ending in libtdsodbc.so counts as FreeTDS; whatever
  // matches neither word is treated as Microsoft's.
  if (base::ContainsFold(name, "freetds") || base::ContainsFold(name, "tdsodbc")) return Dialect::FreeTDS;
  return Dialect::Microsoft;
}

Result<std::string> OdbcConnString(const ConnSettings& s, const Driver& d) {
  if (s.host.empty()) return Fail("the server name is empty");
  TRY(checkHost("server name", s.host));
  // A port above 0 takes precedence and the instance is then not used, so it is checked only when
  // it will be written.
  if (s.port <= 0 && !s.instance.empty()) TRY(checkHost("instance name", s.instance));
  if (s.port > 65535) return Fail("the port {} is not a port number", s.port);
  TRY(checkChars("database name", s.database));
  TRY(checkChars("user name", s.user));
  TRY(checkChars("password", s.password));

  std::string enc = base::ToLower(base::Trim(s.encrypt));
  if (enc.empty()) enc = "disable";
  if (enc != "disable" && enc != "true" && enc != "strict")
    return Fail("the encryption {} is not one of disable, true and strict", s.encrypt);

  std::string out = "DRIVER=" + TRY(val("driver name", d.name, d.dialect)) + ";";
  // Starts as success. add can only note a failure here, and the first one is kept, so the final
  // TRY reports the earliest bad value.
  base::Status bad;
  auto add = [&](std::string_view key, std::string_view v) {
    auto q = val(key == "PWD" ? "password" : key == "UID" ? "user name" : "setting " + std::string(key), v, d.dialect);
    if (!q) {
      if (bad) bad = std::unexpected(q.error());
      return;
    }
    out += fmt::format("{}={};", key, *q);
  };

  if (d.dialect == Dialect::FreeTDS) {
    if (s.port > 0) {
      add("SERVER", s.host);
      add("PORT", std::to_string(s.port));
    } else if (!s.instance.empty()) {
      add("SERVER", s.host + "\\" + s.instance);
    } else {
      add("SERVER", s.host);
    }
    add("DATABASE", s.database);
    add("APP", s.app);
    add("TDS_Version", "7.4");
    add("ClientCharset", "UTF-8");
    if (enc == "strict")
      return Fail(
          "strict encryption (TDS 8) is not offered by the FreeTDS driver of this computer - choose Encryption "
          "'On', or install Microsoft's ODBC Driver 18 for SQL Server");
    // "strict" has returned above, so only "true" and "disable" reach this choice.
    add("Encryption", enc == "true" ? "require" : "off");
    // FreeTDS checks the server's certificate only when it is given roots to check it against.
    if (enc != "disable" && !s.trustCert) add("cafile", "system");
    if (s.windowsAuth) {
      add("Trusted_Connection", "Yes");
    } else {
      add("UID", s.user);
      add("PWD", s.password);
    }
  } else {
    // Microsoft's driver takes the port inside SERVER, as in tcp:host,1433, where the FreeTDS
    // branch uses a keyword of its own.
    if (s.port > 0)
      add("SERVER", fmt::format("tcp:{},{}", s.host, s.port));
    else if (!s.instance.empty())
      add("SERVER", s.host + "\\" + s.instance);
    else
      add("SERVER", s.host);
    add("DATABASE", s.database);
    add("APP", s.app);
    add("Encrypt", enc == "disable" ? "no" : enc == "true" ? "yes" : "strict");
    if (s.trustCert) add("TrustServerCertificate", "yes");
    if (s.windowsAuth) {
      add("Trusted_Connection", "yes");
    } else {
      add("UID", s.user);
      add("PWD", s.password);
    }
  }
  TRY(bad);
  return out;
}

}  // namespace lumeo::kdb
