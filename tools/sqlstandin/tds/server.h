// The TDS listener of the stand-in SQL Server: accepts connections on a loopback address, logs
// each client in through the engine and serves its batches and RPC calls, one thread per
// connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sqlstandin/session.h"

namespace sqlstandin::tds {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port chosen by the system
  // Where connection events and protocol faults are told; none when empty.
  std::function<void(std::string_view)> log;
  // How long a new connection may take to log in before it is dropped.
  int loginTimeoutSeconds = 60;
};

class Server {
 public:
  // The engine must outlive the server.
  explicit Server(Engine& engine);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and starts accepting; false with *error when the address cannot be bound.
  bool Start(const ServerOptions& options, std::string* error);
  // The port listened on (known once Start has succeeded).
  int Port() const;
  // Stops listening, ends every connection (cancelling what runs) and waits for their threads.
  void Stop();
  // Connections currently open.
  size_t OpenConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sqlstandin::tds
