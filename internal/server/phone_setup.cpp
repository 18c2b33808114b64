// Setting phone access up from the desktop program: IT's switch, the public address the tunnel
// publishes, and the Task Scheduler task that starts the phone server with the computer.
#include "base/strings.h"
#include "platform/platform.h"
#include "server/app.h"
#include "server/phone.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

struct phoneSettingsReq {
  bool Enabled = false;
  std::string Address;
};
LUMEO_JSON(phoneSettingsReq, LUMEO_FIELD("enabled", Enabled), LUMEO_FIELD("address", Address))

struct phoneTaskReq {
  bool Enable = false;
};
LUMEO_JSON(phoneTaskReq, LUMEO_FIELD("enable", Enable))

constexpr std::string_view kAddrExample = "yourcompany.vora-lumeo.com";

bool phoneTaskExists() { return bool(platform::Run("schtasks", {"/Query", "/TN", std::string(kPhoneTask)})); }

}  // namespace

std::string phoneAddrNormal(std::string_view address) {
  std::string a = base::ToLower(base::Trim(address));
  for (std::string_view scheme : {"https://", "http://"})
    if (a.starts_with(scheme)) a.erase(0, scheme.size());
  while (a.ends_with('/')) a.pop_back();
  return a;
}

bool phoneAddrOK(std::string_view address) {
  if (address.size() < 4 || address.size() > 200 || address.find('.') == std::string_view::npos) return false;
  for (char ch : address)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-')) return false;
  return true;
}

Result<Json> App::phoneSettings(Request& r) {
  std::shared_ptr<Client> c = TRY(conn());
  base::Ctx cx = ctx(r, 60s);
  struct release {
    base::Ctx& c;
    ~release() { c.Cancel(); }
  } releaseDeadline{cx};
  if (r.method == "POST") {
    TRY(needAdmin());
    phoneSettingsReq in;
    TRY(decode(r, in));
    TRY(checkName("address", in.Address, 2000));
    std::string addr = phoneAddrNormal(in.Address);
    if (!addr.empty() && !phoneAddrOK(addr))
      return base::Err("the address should look like " + std::string(kAddrExample));
    TRY(c->SetSettings(cx, {{"Phone.Enabled", in.Enabled ? "1" : "0"}, {"Phone.Address", addr}}));
  }
  bool task = phoneTaskExists();
  std::string agent;
  {
    auto lock = cfg_.Lock();
    agent = cfg_.AgentProfile;
  }
  return Json{{"enabled", c->Setting(cx, "Phone.Enabled") == "1"},
              {"address", c->Setting(cx, "Phone.Address")},
              {"port", kPhonePort},
              {"task", task},
              {"agentProfile", agent}};
}

Result<Json> App::phoneTask(Request& r) {
  TRY(needAdmin());
  phoneTaskReq in;
  TRY(decode(r, in));
  if (!in.Enable) {
    (void)platform::Run("schtasks", {"/End", "/TN", std::string(kPhoneTask)});
    auto del = platform::Run("schtasks", {"/Delete", "/F", "/TN", std::string(kPhoneTask)});
    if (!del) return base::Err(del.status.error());
    return Json{{"task", false}};
  }
  std::shared_ptr<Client> c = TRY(conn());
  std::string name = c->Profile.Name;
  TRY(agentPassword(name));
  {
    auto lock = cfg_.Lock();
    cfg_.AgentProfile = name;
  }
  TRY(cfg_.Save());
  // The phone server faces the internet, so it runs with the rights of the network service
  // account, not the computer's own: what it needs is its port, the machine configuration with the
  // saved connection, the settings folder and the log folder.
  auto made = platform::Run("schtasks", {"/Create", "/F", "/TN", std::string(kPhoneTask), "/SC", "ONSTART", "/TR",
                                         "\"" + Exe + "\" --phone", "/RU", std::string(kPhoneAccount)});
  if (!made)
    return base::Fail(
        "the background program could not be installed: open VORA Lumeo as administrator (right-click, Run as "
        "administrator) and try again ({})",
        made.status.error().text());
  auto run = platform::Run("schtasks", {"/Run", "/TN", std::string(kPhoneTask)});
  Json out = {{"task", true}, {"started", bool(run)}};
  if (!run) out["startError"] = run.status.error().text();
  return out;
}

}  // namespace lumeo::server
