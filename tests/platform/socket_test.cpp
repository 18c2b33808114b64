// The listener options on which the update hand-over relies: the new program binds the port of the
// old one as soon as the old listener is closed (its served connections may still linger), and no
// two listeners ever hold one port.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/socket.h"

namespace lumeo::platform {
namespace {
using namespace std::chrono_literals;

TEST(Listener, ItsPortIsTakenAgainRightAfterItClosedButNeverTwice) {
  int port = 0;
  Socket first = ListenTCP("127.0.0.1", 0, &port);
  ASSERT_NE(first, -1) << SocketErrorText();
  // A second listener on the same port is refused while the first listens.
  EXPECT_EQ(ListenTCP("127.0.0.1", port, nullptr), -1);

  // The first server served a connection and closed its end first, as a server ending does.
  Socket client = ConnectLoopback(port);
  ASSERT_NE(client, -1) << SocketErrorText();
  Socket served = AcceptSocket(first);
  ASSERT_NE(served, -1) << SocketErrorText();
  ASSERT_EQ(WriteSocket(served, "bye", 3), 3);
  char buf[8];
  ASSERT_TRUE(WaitReadable(client, 5000));
  EXPECT_EQ(ReadSocket(client, buf, sizeof buf), 3);
  CloseSocket(served);
  CloseSocket(first);

  // The hand-over tries every half second for 30 seconds; it must not need more than the first try.
  auto started = std::chrono::steady_clock::now();
  Socket second = -1;
  int tries = 0;
  while (second == -1 && std::chrono::steady_clock::now() - started < 30s) {
    if (tries++) std::this_thread::sleep_for(500ms);
    second = ListenTCP("127.0.0.1", port, nullptr);
  }
  ASSERT_NE(second, -1) << "the port stayed taken for 30 s: " << SocketErrorText();
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(ListenTCP("127.0.0.1", port, nullptr), -1);
  CloseSocket(second);
  CloseSocket(client);
}

}  // namespace
}  // namespace lumeo::platform
