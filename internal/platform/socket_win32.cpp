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

#include "platform/win32_util.h"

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

std::string SocketErrorText() { return detail::systemText(DWORD(WSAGetLastError())); }

int FreeLoopbackPort() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int port = 0;
  if (s != INVALID_SOCKET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    closesocket(s);
  }
  WSACleanup();
  return port;
}

Socket ConnectLoopback(int port) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s);
    return -1;
  }
  return Socket(s);
}

void CloseSocket(Socket s) {
  if (s != -1 && SOCKET(s) != INVALID_SOCKET) closesocket(SOCKET(s));
}

}  // namespace lumeo::platform
