// The HTTP listener of moonbrick_server: /api/... goes to the backend library,
// every other path to the compiled-in web UI.
//
// Event-driven (Boost.Beast over Asio): a connection costs a session object and
// its buffers, not a thread, so thousands of idle or slow clients do not delay
// the others. Every read has a deadline, every size a limit, and the blocking
// work (password hashing, database) runs on a separate pool of threads that
// posts each answer back to its connection.
#pragma once

#include <moonbrick/backend.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace moonbrick::server {

// What one client may cost, and how long it may take. The defaults suit a
// small team server; tests shorten the deadlines.
struct Limits {
  // Request line plus header fields.
  std::size_t header_bytes = 16 * 1024;
  // Request body, whatever its transfer encoding, counted as it is read.
  std::size_t body_bytes = backend::kMaxBodyBytes;
  // From the first byte of a request to the end of its header.
  std::chrono::milliseconds header_timeout{10'000};
  // For the whole body, once the header is in.
  std::chrono::milliseconds body_timeout{10'000};
  // How long a connection may wait for its next request (also a fresh
  // connection's wait for its first byte).
  std::chrono::milliseconds idle_timeout{15'000};
  // For writing one answer to a client that does not read.
  std::chrono::milliseconds write_timeout{10'000};
  // Connections served at once; one more is answered 503 and closed.
  std::size_t max_connections = 10'000;
  // Connections the kernel holds for us before we accept them.
  int accept_backlog = 1024;
  // 0: one per core.
  unsigned io_threads = 0;
  // Threads for the backend and the asset answers; 0: twice the cores, at least 8.
  unsigned worker_threads = 0;
};

struct ListenConfig {
  std::string host = "127.0.0.1";
  int port = 5150;  // 0 picks a free port
  // Host names answered besides the loopback names (localhost, 127.0.0.1,
  // [::1]) and `host` itself; a request naming any other host gets 421, so a
  // page on some other site cannot reach the server by rebinding its DNS name
  // to a local address. "*" answers every name (only behind a proxy that
  // checks it).
  std::vector<std::string> allowed_hosts{};
  Limits limits{};
};

// Usage: bind(), print the origin, serve() on one thread, stop() from another.
class HttpServer {
 public:
  HttpServer(backend::Backend& backend, ListenConfig config);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the socket; returns the origin, or "" with `error` filled.
  std::string bind(std::string* error);
  // Serves until stop(); returns once in-flight requests have finished. False
  // when the listener failed rather than being stopped.
  bool serve();
  // Stops accepting and returns when serve() has returned. Safe to call before
  // serve() has started.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace moonbrick::server
