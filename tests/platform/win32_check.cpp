// Built only by the mingw-w64 check: a Windows program that reaches every operation of the layer, so
// that the link proves the Windows body complete. Run on Windows it prints what it finds.
#include <cstdio>

#include "platform/platform.h"
#include "platform/socket.h"

using namespace lumeo::platform;

int main(int argc, char**) {
  std::printf("data %s\nuser %s\nhome %s\nhost %s\nexe %s\npid %d\nadmin %d\n", DataDir().c_str(), UserDir().c_str(),
              HomeDir().c_str(), HostName().c_str(), ExePath().c_str(), ProcessId(), int(IsAdmin()));
  auto sealed = ProtectUser("secret");
  auto machine = Protect("secret");
  auto back = sealed ? Unprotect(*sealed) : sealed;
  std::printf("protect %s\n", back && *back == "secret" && machine ? "ok" : "failed");
  auto r = Run("cmd", {"/c", "echo", "hello"});
  std::printf("run %s: %s", r ? "ok" : r.status.error().c_str(), r.output.c_str());
  std::string ip;
  int port = 0;
  Socket none = -1;
  std::printf("socket %d %d %d %d %s\n", int(WaitReadable(none, 0)), int(WaitWritable(none, 0)), int(PeerClosed(none)),
              int(SocketAddress(none, true, ip, port)), SocketErrorText().c_str());
  if (argc > 2) {
    char buf[1];
    ReadSocket(none, buf, 1);
    WriteSocket(none, buf, 1);
    ShutdownSocket(none);
    ListenerOptions(none);
  }
  if (argc > 1) {
    // Only on request: these open windows.
    (void)OpenAppWindow("about:blank");
    (void)OpenFile(DataDir());
    (void)RunElevated("cmd.exe", "/c exit");
    (void)RegSetValues("SOFTWARE\\VORA Lumeo check", {{"n", uint32_t(1)}, {"s", std::string("x")}});
    (void)RegDeleteKey("SOFTWARE\\VORA Lumeo check");
    MessageBox("VORA Lumeo", "check", kMbOk | kMbIconInfo);
  }
  return 0;
}
