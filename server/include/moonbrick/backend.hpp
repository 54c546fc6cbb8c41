// The accounts and sealed-key backend as a plain function of one request: no
// sockets here. moonbrick_server puts an HTTP listener in front of it; the desktop
// app hands it the web view's moonbrick://localhost/api/... requests.
//
//   auto backend = moonbrick::backend::Backend::open({.database = "sqlite:/tmp/a.db"});
//   auto response = (*backend)->handle({.method = "GET", .path = "/api/health"});
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace moonbrick::backend {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // "/api/..." possibly with a query string
  std::vector<std::pair<std::string, std::string>> headers;  // names in any case
  std::string body;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // always includes Content-Type
  std::string body;                                          // JSON text
};

struct Options {
  // "sqlite:/path/to/file.db" or "postgresql://..."
  std::string database;
  // Administrator address; empty means ADMIN_EMAIL from the environment, else the built-in default.
  std::string admin_email;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the database and applies migrations. Returns nullptr and fills `error` on failure.
  static std::unique_ptr<Backend> open(const Options& options, std::string* error = nullptr);
  // Thread-safe: may be called from several worker threads at once. May block
  // (password hashing, database), so never call it on a GUI event loop.
  virtual Response handle(const Request& request) = 0;
};

// The built-in default administrator address, shared with the web UI.
inline constexpr const char* kDefaultAdminEmail = "admin@moonbrick.video";

}  // namespace moonbrick::backend
