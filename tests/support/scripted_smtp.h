// An SMTP server on loopback that plays a script, for the mail servers that differ from the test
// servers of aiosmtpd: it greets, then answers every command line with what the test's function
// gives, and records the commands (the message itself as one entry "<data>" followed by its text).
// Plain TCP only; it serves one connection.
//
//   ScriptedSmtp srv([](const std::string& cmd) -> std::string {
//     if (cmd.starts_with("EHLO")) return "250-hello\r\n250 AUTH CRAM-MD5";
//     return "250 OK";
//   });
//   ... send to 127.0.0.1:srv.Port() ...
//   srv.Commands();  // waits until the client has gone
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace lumeo::testsupport {

class ScriptedSmtp {
 public:
  // The reply lines to a command, joined by CRLF; empty closes the connection.
  using Answer = std::function<std::string(const std::string& command)>;

  explicit ScriptedSmtp(Answer answer, std::string greeting = "220 scripted ESMTP")
      : answer_(std::move(answer)), greeting_(std::move(greeting)) {
    listener_ = platform::ListenTCP("127.0.0.1", 0, &port_);
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedSmtp() {
    if (thread_.joinable()) {
      // A client that never came: one that hangs up at once lets the server go.
      platform::Socket d = platform::ConnectLoopback(port_);
      if (d >= 0) platform::CloseSocket(d);
      thread_.join();
    }
    if (listener_ >= 0) platform::CloseSocket(listener_);
  }
  ScriptedSmtp(const ScriptedSmtp&) = delete;
  ScriptedSmtp& operator=(const ScriptedSmtp&) = delete;

  int Port() const { return port_; }

  // What the client sent, once it has closed the connection.
  std::vector<std::string> Commands() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mu_);
    return commands_;
  }

 private:
  void serve() {
    platform::Socket c = platform::AcceptSocket(listener_);
    if (c < 0) return;
    std::string buf;
    auto send = [&](const std::string& lines) { platform::WriteSocket(c, (lines + "\r\n").data(), lines.size() + 2); };
    // One line without its CRLF; false at the end of the stream or after 30 seconds of silence.
    auto line = [&](std::string& out) {
      for (;;) {
        size_t nl = buf.find("\r\n");
        if (nl != std::string::npos) {
          out = buf.substr(0, nl);
          buf.erase(0, nl + 2);
          return true;
        }
        if (!platform::WaitReadable(c, 30000)) return false;
        char chunk[4096];
        long n = platform::ReadSocket(c, chunk, sizeof chunk);
        if (n <= 0) return false;
        buf.append(chunk, size_t(n));
      }
    };
    send(greeting_);
    std::string cmd;
    while (line(cmd)) {
      record(cmd);
      std::string reply = answer_(cmd);
      if (reply.empty()) break;
      send(reply);
      if (reply.starts_with("354")) {
        std::string data, l;
        while (line(l) && l != ".") data += l + "\r\n";
        record("<data>");
        record(data);
        reply = answer_(".");
        if (reply.empty()) break;
        send(reply);
      }
    }
    platform::ShutdownSocket(c);
    platform::CloseSocket(c);
  }
  void record(std::string s) {
    std::lock_guard lock(mu_);
    commands_.push_back(std::move(s));
  }

  Answer answer_;
  std::string greeting_;
  platform::Socket listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> commands_;
};

}  // namespace lumeo::testsupport
