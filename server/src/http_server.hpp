// The HTTP listener of moonbrick_server: /api/... goes to the backend library,
// every other path to the compiled-in web UI.
#pragma once

#include <moonbrick/backend.hpp>

#include <memory>
#include <string>

namespace moonbrick::server {

struct ListenConfig {
  std::string host = "127.0.0.1";
  int port = 5150;  // 0 picks a free port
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
  // serve() has started its accept loop.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace moonbrick::server
