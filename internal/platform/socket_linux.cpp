/*
 * Carries out the socket layer with the POSIX calls, where a Socket is a plain file descriptor. A
 * server gets its listener from ListenTCP, takes connections with AcceptSocket, and then waits,
 * reads and writes on each. Waiting, reading, writing and accepting start again when a signal
 * interrupts them, so callers do not see EINTR from these. Errors stay in errno, which
 * SocketErrorText reads, so it has to be called before anything else on the thread changes errno.
 * Sockets are opened close-on-exec, so that started programs do not hold them open.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace lumeo::platform {

namespace {
// A hang-up or an error also counts as ready, because the next recv or send then returns at once
// and reports it. POLLNVAL, a descriptor that is not open, gives false. After a signal the wait
// begins again with the full timeoutMs.
bool waitFor(Socket s, short events, int timeoutMs) {
  pollfd p{int(s), events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) && !(p.revents & POLLNVAL);
  }
}
}  // namespace

bool WaitReadable(Socket s, int timeoutMs) { return waitFor(s, POLLIN, timeoutMs); }
bool WaitWritable(Socket s, int timeoutMs) { return waitFor(s, POLLOUT, timeoutMs); }

// Peeks at one byte, which stays in place for the next ReadSocket. If the peer sent data and then
// closed, the answer is false until that data has been read.
bool PeerClosed(Socket s) {
  char c;
  ssize_t r = ::recv(int(s), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0) return true;
  if (r > 0) return false;
  // No data yet, or a signal, says nothing about the peer and counts as open; other errors, such
  // as a reset connection, count as closed.
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

long ReadSocket(Socket s, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::recv(int(s), buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return long(r);
  }
}

// May send fewer than n bytes, so the caller has to go on with the rest.
long WriteSocket(Socket s, const char* buf, size_t n) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process; with it the call fails with EPIPE.
    ssize_t r = ::send(int(s), buf, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return long(r);
  }
}

void ShutdownSocket(Socket s) { ::shutdown(int(s), SHUT_RDWR); }
void ShutdownSend(Socket s) { ::shutdown(int(s), SHUT_WR); }

// When the result is false, ip and port are left as they were. The storage is large enough for
// either address family.
bool SocketAddress(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  int r = peer ? ::getpeername(int(s), reinterpret_cast<sockaddr*>(&a), &len)
               : ::getsockname(int(s), reinterpret_cast<sockaddr*>(&a), &len);
  if (r != 0) return false;
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    port = ntohs(v6->sin6_port);
  } else {
    return false;
  }
  ip = buf;
  return true;
}

void ListenerOptions(Socket s) {
  // SO_REUSEADDR lets a new program bind the port of one that just ended (its connections may
  // linger in TIME_WAIT); unlike SO_REUSEPORT it never lets two listeners share the port.
  int yes = 1;
  ::setsockopt(int(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(int(s), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

Socket ListenTCP(const std::string& ip, int port, int* boundPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  // The range is checked on the int, since the cast above wraps: 65536 would turn into 0 and ask
  // for any free port. errno is set by hand because inet_pton does not set it for malformed text.
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
    errno = EINVAL;
    return -1;
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Has to come before bind, which is where SO_REUSEADDR takes effect.
  ListenerOptions(s);
  // SOMAXCONN asks for the most the system allows (the kernel caps it at net.core.somaxconn): a
  // burst of page requests must never wait for a queue of a handful.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, SOMAXCONN) != 0) {
    // close may overwrite errno, so the reason of the failed call is kept across it for
    // SocketErrorText.
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  socklen_t len = sizeof a;
  // With port 0 the system chooses during bind, so the real number has to be read back.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  if (boundPort) *boundPort = ntohs(a.sin_port);
  return s;
}

Socket AcceptSocket(Socket listener) {
  for (;;) {
    // The flag is set in the same call, which leaves no moment in which another thread could start
    // a program that inherits the connection.
    int c = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0 && errno == EINTR) continue;
    if (c >= 0) {
      // Sends small writes at once instead of holding them until earlier data is acknowledged.
      int yes = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    return c;
  }
}

void CloseSocket(Socket s) {
  // Accepts the -1 of a failed call and does nothing.
  if (s >= 0) ::close(int(s));
}

std::string SocketErrorText() { return std::strerror(errno); }

int OpenFileLimit() {
  rlimit l{};
  // Values above 2^30 are reported as no limit, which also keeps the cast to int in range.
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY || l.rlim_cur > rlim_t(1) << 30) return 0;
  return int(l.rlim_cur);
}

// Binding to port 0 makes the system choose. The port is held only until the close, so another
// program can take it before the caller does.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

Socket ConnectLoopback(int port, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!from.empty()) {
    // The local port stays 0: from fixes the address, and the system still picks the port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}


}  // namespace lumeo::platform
