/*
 * Checks the connection string text built from a ConnSettings, so no server is contacted. Each
 * test takes the same base settings, changes a few fields and compares the outcome for a FreeTDS
 * or a Microsoft driver, because the dialects write port, instance and encryption differently.
 * Settings that a dialect cannot express give a failed result instead of a string. One
 * ConnSettings is often changed step by step, so earlier changes still hold further down a test.
 */
#include "kdb/settings.h"

#include <gtest/gtest.h>

namespace lumeo::kdb {
namespace {

const Driver kTds{"FreeTDS", Dialect::FreeTDS};
const Driver kMs{"ODBC Driver 18 for SQL Server", Dialect::Microsoft};

ConnSettings base() {
  ConnSettings s;
  s.host = "sql1";
  s.database = "master";
  s.user = "sa";
  s.password = "pw";
  return s;
}

TEST(ConnString, FreeTDS) {
  ConnSettings s = base();
  s.port = 1433;
  s.instance = "KLIP";  // ignored with a port
  EXPECT_EQ(OdbcConnString(s, kTds).value(),
            "DRIVER=FreeTDS;SERVER=sql1;PORT=1433;DATABASE=master;APP=VORA Lumeo;TDS_Version=7.4;"
            "ClientCharset=UTF-8;Encryption=off;UID=sa;PWD=pw;");
  // With port 0 the instance counts, giving sql1\KLIP. Windows authentication leaves out UID and
  // PWD although base() filled them in.
  s.port = 0;
  s.encrypt = "true";
  s.windowsAuth = true;
  EXPECT_EQ(OdbcConnString(s, kTds).value(),
            "DRIVER=FreeTDS;SERVER=sql1\\KLIP;DATABASE=master;APP=VORA Lumeo;TDS_Version=7.4;"
            "ClientCharset=UTF-8;Encryption=require;cafile=system;Trusted_Connection=Yes;");
  s.trustCert = true;
  EXPECT_EQ(OdbcConnString(s, kTds).value().find("cafile"), std::string::npos);
  s.encrypt = "strict";
  EXPECT_FALSE(OdbcConnString(s, kTds));
}

TEST(ConnString, Microsoft) {
  ConnSettings s = base();
  s.port = 1500;
  s.encrypt = "strict";
  s.trustCert = true;
  EXPECT_EQ(OdbcConnString(s, kMs).value(),
            "DRIVER=ODBC Driver 18 for SQL Server;SERVER=tcp:sql1,1500;DATABASE=master;APP=VORA Lumeo;"
            "Encrypt=strict;TrustServerCertificate=yes;UID=sa;PWD=pw;");
  s.port = 0;
  s.instance = "KLIP";
  // An empty choice must still write Encrypt=no, because Driver 18 encrypts by default when the
  // keyword is absent.
  s.encrypt = "";
  EXPECT_NE(OdbcConnString(s, kMs).value().find("SERVER=sql1\\KLIP;DATABASE=master;APP=VORA Lumeo;Encrypt=no;"),
            std::string::npos);
}

TEST(ConnString, ValuesCannotAddKeywords) {
  ConnSettings s = base();
  s.password = "a;DATABASE=x";
  s.user = " spaced ";
  std::string cs = OdbcConnString(s, kTds).value();
  EXPECT_NE(cs.find("PWD={a;DATABASE=x};"), std::string::npos) << cs;
  EXPECT_NE(cs.find("UID={ spaced };"), std::string::npos) << cs;
  s.password = "p}w=1";  // needs no braces with FreeTDS
  EXPECT_NE(OdbcConnString(s, kTds).value().find("PWD=p}w=1;"), std::string::npos);
  // The Microsoft dialect doubles an inner closing brace, so p}w=1 is carried as {p}}w=1}.
  EXPECT_NE(OdbcConnString(s, kMs).value().find("PWD={p}}w=1};"), std::string::npos);
  s.password = "a;b}";  // FreeTDS has no way to carry this one
  EXPECT_FALSE(OdbcConnString(s, kTds));
  EXPECT_NE(OdbcConnString(s, kMs).value().find("PWD={a;b}}};"), std::string::npos);

  struct Bad {
    const char* host;
    const char* encrypt;
  } bad[] = {{"", "disable"}, {"a;b", "disable"}, {"a b", "disable"}, {"a\nb", "disable"}, {"sql1", "maybe"}};
  for (auto& b : bad) {
    ConnSettings t = base();
    t.host = b.host;
    t.encrypt = b.encrypt;
    EXPECT_FALSE(OdbcConnString(t, kTds)) << b.host << " " << b.encrypt;
  }
}

}  // namespace
}  // namespace lumeo::kdb
