// The accounts and sealed-key backend as a plain function of one request: no
// sockets here. moonbrick_server puts an HTTP listener in front of it; the desktop
// app hands it the web view's moonbrick://localhost/api/... requests.
//
//   auto backend = moonbrick::backend::Backend::open({.database = "sqlite:/tmp/a.db"});
//   auto response = (*backend)->handle({.method = "GET", .path = "/api/health"});
#pragma once

#include <cstdint>
#include <functional>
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
  // The client's network address as the HTTP layer saw it ("203.0.113.9",
  // "2001:db8::1"); sign-in and sign-up are throttled per client. Empty for the
  // desktop's own window, its one and only client.
  std::string client{};
  // Where the sign-in provider returns to for a Google sign-in started by this
  // request. Set only by the program embedding the backend (the desktop's
  // loopback listener), never taken from a client; empty means the configured
  // address, else this server's own /auth/callback.
  std::string oauth_redirect_uri{};
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // always includes Content-Type
  std::string body;                                          // JSON text
};

// Google sign-in settings. Empty fields are read from the environment:
// GOOGLE_CLIENT_ID, GOOGLE_CLIENT_SECRET, GOOGLE_ISSUER (default Google's,
// https://accounts.google.com; any OpenID Connect provider with a discovery
// document serves) and GOOGLE_REDIRECT_URI. Without a client id and secret the
// Google endpoints answer 503 and the log says what to set.
struct GoogleOptions {
  std::string client_id{};
  std::string client_secret{};
  std::string issuer{};
  std::string redirect_uri{};
};

struct Options {
  // "sqlite:/path/to/file.db" or "postgresql://..."
  std::string database{};
  // Administrator address; empty means ADMIN_EMAIL from the environment, else the built-in default.
  std::string admin_email{};
  // Seconds since the Unix epoch. Empty means the system clock; tests move time
  // with it to reach token expiry and the end of a sign-in throttle window.
  std::function<std::int64_t()> clock{};
  // Argon2id cost of new password hashes. The defaults are OWASP's minimum and
  // are what the product uses; only tests lower them to stay fast. The cost is
  // part of each stored hash, so raising it later keeps old hashes verifiable.
  std::uint32_t argon2_memory_kib = 19456;
  std::uint32_t argon2_iterations = 2;
  std::uint32_t argon2_lanes = 1;
  GoogleOptions google{};
};

// Request bodies larger than this many bytes are refused with 413.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the database and applies migrations. Returns nullptr and fills `error` on failure.
  static std::unique_ptr<Backend> open(const Options& options, std::string* error = nullptr);
  // Thread-safe: may be called from several worker threads at once. May block
  // (password hashing, database), so never call it on a GUI event loop.
  virtual Response handle(const Request& request) = 0;
  // "SQLite" or "PostgreSQL": the engine behind this backend.
  virtual std::string database_engine() const = 0;
};

// The built-in default administrator address, shared with the web UI.
inline constexpr const char* kDefaultAdminEmail = "admin@moonbrick.video";

}  // namespace moonbrick::backend
