// A relay on loopback between the program and a server's port that can hold the server's answers
// back: what the server sends waits in the relay while it holds, as a stuck network or a server
// that stopped answering would keep it. What the program sends goes through at all times.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace lumeo::testsupport {

class HeldProxy {
 public:
  explicit HeldProxy(int target) : target_(target) {
    listener_ = platform::ListenTCP("127.0.0.1", 0, &port_);
    if (listener_ < 0) throw std::runtime_error("the relay cannot listen: " + platform::SocketErrorText());
    accept_ = std::thread([this] { acceptLoop(); });
  }
  ~HeldProxy() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
      held_ = false;
    }
    cv_.notify_all();
    platform::ShutdownSocket(listener_);
    platform::CloseSocket(listener_);
    accept_.join();
    std::vector<std::thread> relays;
    {
      std::lock_guard l(mu_);
      for (platform::Socket s : sockets_) platform::ShutdownSocket(s);
      relays.swap(relays_);
    }
    for (auto& t : relays) t.join();
    for (platform::Socket s : sockets_) platform::CloseSocket(s);
  }
  HeldProxy(const HeldProxy&) = delete;
  HeldProxy& operator=(const HeldProxy&) = delete;

  int port() const { return port_; }
  // While held, the server's answers go nowhere; released, what waited flows on.
  void Hold(bool on) {
    {
      std::lock_guard l(mu_);
      held_ = on;
    }
    cv_.notify_all();
  }

 private:
  void acceptLoop() {
    for (;;) {
      platform::Socket client = platform::AcceptSocket(listener_);
      if (client < 0) return;
      platform::Socket server = platform::ConnectLoopback(target_);
      std::lock_guard l(mu_);
      if (stop_ || server < 0) {
        platform::CloseSocket(client);
        if (server >= 0) platform::CloseSocket(server);
        if (stop_) return;
        continue;
      }
      sockets_.push_back(client);
      sockets_.push_back(server);
      relays_.emplace_back([this, client, server] { relay(client, server, false); });
      relays_.emplace_back([this, client, server] { relay(server, client, true); });
    }
  }
  void relay(platform::Socket from, platform::Socket to, bool answers) {
    char buf[16384];
    for (;;) {
      if (answers) {
        {
          std::unique_lock l(mu_);
          cv_.wait(l, [&] { return !held_ || stop_; });
          if (stop_) break;
        }
        // A held answer is not even read: it waits in the system's buffers.
        if (!platform::WaitReadable(from, 50)) {
          if (platform::PeerClosed(from)) break;
          continue;
        }
        std::lock_guard l(mu_);
        if (held_ && !stop_) continue;
      }
      long n = platform::ReadSocket(from, buf, sizeof buf);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        long w = platform::WriteSocket(to, buf + at, size_t(n - at));
        if (w <= 0) {
          platform::ShutdownSocket(from);
          return;
        }
        at += w;
      }
    }
    platform::ShutdownSocket(to);
  }

  int target_, port_ = 0;
  platform::Socket listener_;
  std::thread accept_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, stop_ = false;
  std::vector<platform::Socket> sockets_;
  std::vector<std::thread> relays_;
};

}  // namespace lumeo::testsupport
