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
  // The 32-byte at-rest key: every sealed key is encrypted with it before it is
  // written and decrypted when it is answered. It is kept outside the database
  // (the server's key file, the desktop's keyring); open() refuses to run without one.
  std::string at_rest_key{};
  // When the database's keys were written under another at-rest key: true (the
  // server) refuses to open, so a wrong or lost key file is a start-up error
  // rather than keys silently answered as empty; false (the desktop) opens,
  // logs why, and answers the keys that do not open as empty.
  bool strict_at_rest_key = true;
  // Whether a sign-up with the administrator address creates the administrator.
  // The server refuses it (the operator creates the account on the server
  // machine with put_administrator); the desktop's one local user may claim it.
  bool admin_by_sign_up = false;
  // Reverse proxies whose X-Forwarded-For names the real client (exact
  // addresses), besides loopback addresses, which are always looked through.
  std::vector<std::string> trusted_proxies{};
};

// What put_administrator did, or why it could not.
struct AdminAccountResult {
  bool ok = false;
  bool created = false;  // a new account; false: an existing one was reset
  std::string email;     // the administrator address
  std::string error;     // for the operator when !ok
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
  // Creates the administrator account (the configured address) with this
  // password, or, when the address has an account, gives it this password and
  // the administrator role and ends all its sessions.
  virtual AdminAccountResult put_administrator(const std::string& password) = 0;
};

// The built-in default administrator address, shared with the web UI.
inline constexpr const char* kDefaultAdminEmail = "admin@moonbrick.video";

}  // namespace moonbrick::backend
