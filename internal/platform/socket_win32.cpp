#include "platform/socket.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace lumeo::platform {

namespace {
bool waitFor(Socket s, short events, int timeoutMs) {
  WSAPOLLFD p{SOCKET(s), events, 0};
  int r = WSAPoll(&p, 1, timeoutMs);
  return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) && !(p.revents & POLLNVAL);
}
}  // namespace

bool WaitReadable(Socket s, int timeoutMs) { return waitFor(s, POLLRDNORM, timeoutMs); }
bool WaitWritable(Socket s, int timeoutMs) { return waitFor(s, POLLWRNORM, timeoutMs); }

bool PeerClosed(Socket s) {
  if (!waitFor(s, POLLRDNORM, 0)) return false;  // nothing to read: still open
  char c;
  int r = recv(SOCKET(s), &c, 1, MSG_PEEK);
  return r <= 0;
}

long ReadSocket(Socket s, char* buf, size_t n) { return recv(SOCKET(s), buf, int(n), 0); }
long WriteSocket(Socket s, const char* buf, size_t n) { return send(SOCKET(s), buf, int(n), 0); }
void ShutdownSocket(Socket s) { shutdown(SOCKET(s), SD_BOTH); }

bool SocketAddress(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_storage a{};
  int len = sizeof a;
  int r = peer ? getpeername(SOCKET(s), reinterpret_cast<sockaddr*>(&a), &len)
               : getsockname(SOCKET(s), reinterpret_cast<sockaddr*>(&a), &len);
  if (r != 0) return false;
  char host[NI_MAXHOST] = {}, serv[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return false;
  ip = host;
  port = atoi(serv);
  return true;
}

void ListenerOptions(Socket s) {
  // The port is this listener's alone, however the other program set its socket up.
  BOOL yes = TRUE;
  setsockopt(SOCKET(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  setsockopt(SOCKET(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

std::string SocketErrorText() {
  int code = WSAGetLastError();
  char buf[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code), 0, buf,
                           sizeof buf, nullptr);
  std::string t(buf, n);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == '.')) t.pop_back();
  return t.empty() ? "socket error " + std::to_string(code) : t;
}

}  // namespace lumeo::platform
