// The few socket calls that differ between systems, for the loopback HTTP servers: waiting with a
// time limit, telling that the peer has gone, and the options of a listening socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumeo::platform {

// A socket of the system (a descriptor here, a SOCKET on Windows).
using Socket = std::intptr_t;

// Waits until the socket can be read (data, or the peer closed it); false when timeoutMs ran out
// or the socket failed. A negative timeout waits without limit.
bool WaitReadable(Socket s, int timeoutMs);
// Waits until the socket can be written; false when timeoutMs ran out or the socket failed.
bool WaitWritable(Socket s, int timeoutMs);
// True when the peer has closed its end or the connection failed; data waiting to be read does not
// count. Does not block.
bool PeerClosed(Socket s);

// One receive or send; the count, 0 at the end of the stream, negative on failure.
long ReadSocket(Socket s, char* buf, size_t n);
long WriteSocket(Socket s, const char* buf, size_t n);
// Ends both directions, so that a thread blocked on the socket returns.
void ShutdownSocket(Socket s);
// Ends the sending direction only: the peer reads what was sent, then the end of the stream.
void ShutdownSend(Socket s);

// The address and port of this end (peer false) or of the other end (peer true).
bool SocketAddress(Socket s, bool peer, std::string& ip, int& port);

// Options of a listening socket: its port may be taken again at once after the previous owner
// ended, but never by two listeners at the same time.
void ListenerOptions(Socket s);

// A loopback port that the system chose and on which nothing listens now (bound and closed again);
// 0 when none could be had.
int FreeLoopbackPort();

// A connection to a port of 127.0.0.1, from the local address from (another address of
// 127.0.0.0/8; empty: the system's choice); -1 when it could not be made.
Socket ConnectLoopback(int port, const std::string& from = {});
// A TCP socket listening on an IPv4 address and port (0: one the system chooses) with the listener
// options and the system's largest queue of waiting connections; -1 on failure (SocketErrorText
// says why). boundPort receives the port.
Socket ListenTCP(const std::string& ip, int port, int* boundPort);
// The next waiting connection of a listener; -1 when there is none or the call failed.
Socket AcceptSocket(Socket listener);
void CloseSocket(Socket s);

// How many descriptors this process may have open at once, sockets included; 0 when the system
// sets no such limit on sockets.
int OpenFileLimit();

// The system's text of the last failed socket call on this thread.
std::string SocketErrorText();

}  // namespace lumeo::platform
