#include "server/httpd.h"

#include "platform/httplib.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/socket.h"

namespace lumeo::server {
namespace {

using platform::Socket;

constexpr int kReadTimeoutMs = 30'000;      // reading a request, the header above all
constexpr int kKeepAliveMs = 30'000;        // an idle connection is closed after this
constexpr size_t kKeepAliveRequests = 1000;
constexpr int kWatchMs = 100;               // how often running requests are checked for a gone client

// The socket of the connection that the current thread serves.
thread_local Socket tl_socket = -1;

class SocketStream : public httplib::Stream {
 public:
  explicit SocketStream(Socket s) : s_(s) {}
  bool is_readable() const override { return platform::WaitReadable(s_, kReadTimeoutMs); }
  bool is_writable() const override { return platform::WaitWritable(s_, -1); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    return platform::ReadSocket(s_, ptr, size);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return platform::WriteSocket(s_, ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { platform::SocketAddress(s_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { platform::SocketAddress(s_, false, ip, port); }
  socket_t socket() const override { return socket_t(s_); }

 private:
  Socket s_;
};

// A thread for every task (connection), joined when the server shuts down.
class ThreadPerTask : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          *done = true;
                        }),
                        done});
  }
  void shutdown() override {
    std::list<Entry> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& e : all) e.thread.join();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->done) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mu_;
  std::list<Entry> threads_;
};

}  // namespace

struct HttpServer::Impl : httplib::Server {
  Handle handle;
  base::Ctx root = base::Ctx::Background();
  std::atomic<bool> closing{false};
  bool listenDone = false;  // guarded by mu
  int port = 0;

  std::mutex mu;
  std::set<Socket> connections;
  std::map<uint64_t, std::pair<Socket, base::Ctx>> running;
  uint64_t nextId = 1;
  std::condition_variable wake;
  std::thread watcher;

  explicit Impl(Handle h) : handle(std::move(h)) {
    new_task_queue = [] { return new ThreadPerTask; };
    set_socket_options([](socket_t s) { platform::ListenerOptions(Socket(s)); });
    set_keep_alive_max_count(kKeepAliveRequests);
    set_read_timeout(kReadTimeoutMs / 1000, 0);
    set_write_timeout(24 * 3600, 0);  // answers have no time limit
    auto any = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    Get(".*", any);
    Post(".*", any);
    Put(".*", any);
    Patch(".*", any);
    Delete(".*", any);
    Options(".*", any);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    base::Ctx ctx = root.WithCancel();
    uint64_t id;
    {
      std::lock_guard lock(mu);
      id = nextId++;
      running.emplace(id, std::make_pair(tl_socket, ctx));
    }
    handle(req, res, ctx);
    std::lock_guard lock(mu);
    running.erase(id);
  }

  // Cancels the requests whose clients have gone. Once the server is closing it also stops the
  // listener, which covers a Close that came just before the listener ran.
  void watch() {
    std::unique_lock lock(mu);
    while (!listenDone) {
      wake.wait_for(lock, std::chrono::milliseconds(kWatchMs));
      std::vector<base::Ctx> gone;
      for (auto& [id, r] : running)
        if (r.first >= 0 && platform::PeerClosed(r.first)) gone.push_back(r.second);
      bool stopNow = closing && !listenDone;
      lock.unlock();
      for (auto& c : gone) c.Cancel();
      if (stopNow) stop();
      lock.lock();
    }
  }

  bool process_and_close_socket(socket_t sock) override {
    Socket s = Socket(sock);
    tl_socket = s;
    {
      std::lock_guard lock(mu);
      connections.insert(s);
    }
    SocketStream strm(s);
    bool ok = false;
    for (size_t left = kKeepAliveRequests; left > 0 && !closing; left--) {
      if (!waitForRequest(s)) break;
      bool closed = false;
      ok = process_request(strm, left == 1 || closing, closed, nullptr);
      if (!ok || closed) break;
    }
    {
      std::lock_guard lock(mu);
      connections.erase(s);
    }
    tl_socket = -1;
    platform::ShutdownSocket(s);
    httplib::detail::close_socket(sock);
    return ok;
  }

  // Waits for the next request on a connection, up to the keep-alive limit or the server's close.
  bool waitForRequest(Socket s) {
    for (int waited = 0; waited < kKeepAliveMs && !closing; waited += kWatchMs)
      if (platform::WaitReadable(s, kWatchMs)) return !closing;
    return false;
  }
};

HttpServer::HttpServer(Handle handle) : impl_(std::make_unique<Impl>(std::move(handle))) {}

HttpServer::~HttpServer() { Close(); }

base::Status HttpServer::Listen(const std::string& host, int port) {
  errno = 0;
  if (port == 0) {
    int p = impl_->bind_to_any_port(host);
    if (p <= 0) return base::Fail("could not listen on {}: {}", host, platform::SocketErrorText());
    impl_->port = p;
  } else {
    if (!impl_->bind_to_port(host, port))
      return base::Fail("could not listen on {}:{}: {}", host, port, platform::SocketErrorText());
    impl_->port = port;
  }
  return {};
}

int HttpServer::Port() const { return impl_->port; }

base::Status HttpServer::Run() {
  impl_->watcher = std::thread([this] { impl_->watch(); });
  bool ok = impl_->closing || impl_->listen_after_bind();
  bool closedByCall = impl_->closing;
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
    impl_->listenDone = true;
  }
  impl_->wake.notify_all();
  impl_->watcher.join();
  if (!ok && !closedByCall) return base::Err("the server stopped accepting connections");
  return {};
}

void HttpServer::Close() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
    for (Socket s : impl_->connections) platform::ShutdownSocket(s);
  }
  impl_->wake.notify_all();
  impl_->root.Cancel();
  impl_->stop();
}

}  // namespace lumeo::server
