/*
 * Carries out the socket layer with Winsock, where a Socket holds a SOCKET handle and -1 stands
 * for none. Winsock must be started before use: ListenTCP, FreeLoopbackPort and ConnectLoopback do
 * so themselves, while the other functions work on sockets that exist already and count on that
 * start. Errors are kept per thread by Winsock, and SocketErrorText reads the last one, so it has
 * to come before the next socket call. Listeners and accepted connections are made
 * non-inheritable, so that started programs do not keep them open.
 */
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
// A hang-up or an error counts as ready too, so that the following recv or send reports it. A
// timeout, a failed poll and an invalid socket all give false.
bool waitFor(Socket s, short events, int timeoutMs) {
  WSAPOLLFD p{SOCKET(s), events, 0};
  int r = WSAPoll(&p, 1, timeoutMs);
  return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) && !(p.revents & POLLNVAL);
}
}  // namespace

bool WaitReadable(Socket s, int timeoutMs) { return waitFor(s, POLLRDNORM, timeoutMs); }
bool WaitWritable(Socket s, int timeoutMs) { return waitFor(s, POLLWRNORM, timeoutMs); }

// Winsock has no flag for a single non-blocking recv, so a poll with no waiting time goes first
// and recv runs only when it can return at once.
bool PeerClosed(Socket s) {
  if (!waitFor(s, POLLRDNORM, 0)) return false;  // nothing to read: still open
  char c;
  // Peeking leaves the byte for the next ReadSocket. A count of 1 means waiting data, so the peer
  // does not count as gone; 0 is the end of the stream and a negative result a failed connection.
  int r = recv(SOCKET(s), &c, 1, MSG_PEEK);
  return r <= 0;
}

// Winsock takes the length as an int, so n has to fit in one. The same holds for WriteSocket,
// which may also send fewer bytes than asked.
long ReadSocket(Socket s, char* buf, size_t n) { return recv(SOCKET(s), buf, int(n), 0); }
long WriteSocket(Socket s, const char* buf, size_t n) { return send(SOCKET(s), buf, int(n), 0); }
void ShutdownSocket(Socket s) { shutdown(SOCKET(s), SD_BOTH); }
void ShutdownSend(Socket s) { shutdown(SOCKET(s), SD_SEND); }

// The numeric flags make getnameinfo format the address without a name lookup, for IPv4 and IPv6
// alike. On failure ip and port are left as they were.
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
  // No SO_EXCLUSIVEADDRUSE: a port whose exclusive listener served connections stays refused
  // while those linger in TIME_WAIT (minutes), longer than the update hand-over's 30 seconds of
  // retries. The default options already refuse a second listener and keep other users off the
  // port; SO_REUSEADDR, the one way to share it, is never set here.
  BOOL yes = TRUE;
  setsockopt(SOCKET(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

Socket ListenTCP(const std::string& ip, int port, int* boundPort) {
  // Runs once, even when several threads arrive together, and Winsock then stays started for the
  // rest of the process. A failed start is remembered, so later calls return -1 as well.
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!started) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(u_short(port));
  // The range is checked on the int because the cast above wraps: 65536 would become 0, a port of
  // the system's choice. Malformed address text sets no error of its own, so one is set here.
  if (port < 0 || port > 65535 || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
    WSASetLastError(WSAEINVAL);
    return -1;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Socket handles are inheritable by default; a child process holding a copy would keep the port
  // taken after this process has closed it.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  ListenerOptions(Socket(s));
  // SOMAXCONN lets the provider choose its largest queue of waiting connections.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, SOMAXCONN) != 0) {
    // closesocket may replace the thread's last error, so the one that explains the failure is put
    // back after it.
    int e = WSAGetLastError();
    closesocket(s);
    WSASetLastError(e);
    return -1;
  }
  int len = sizeof a;
  // Reads back the port that bind really got, which matters when 0 was asked for.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int e = WSAGetLastError();
    closesocket(s);
    WSASetLastError(e);
    return -1;
  }
  if (boundPort) *boundPort = ntohs(a.sin_port);
  return Socket(s);
}

Socket AcceptSocket(Socket listener) {
  SOCKET c = accept(SOCKET(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return -1;
  // An inherited copy in a child process would keep the connection open after CloseSocket here.
  SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
  BOOL yes = TRUE;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  return Socket(c);
}

void CloseSocket(Socket s) {
  // The -1 of a failed call is ignored.
  if (s >= 0) closesocket(SOCKET(s));
}

std::string SocketErrorText() { return detail::systemText(DWORD(WSAGetLastError())); }

// Sockets are kernel handles here, not descriptors of the C library's table.
int OpenFileLimit() { return 0; }

// Binds to port 0, reads the system's choice and closes the socket again. The port is free from
// then on, so another program can take it before the caller does.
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
  // Winsock counts its starts; this takes back the one above and leaves those of other callers in
  // force.
  WSACleanup();
  return port;
}

Socket ConnectLoopback(int port, const std::string& from) {
  WSADATA wsa;
  // The start is not taken back on success, since the returned socket works only while Winsock
  // stays started.
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  if (!from.empty()) {
    // The local port stays 0, so from fixes just the address and the system picks the port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      closesocket(s);
      return -1;
    }
  }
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

}  // namespace lumeo::platform
