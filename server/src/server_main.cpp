// moonbrick_server: the backend behind HTTP, plus the web UI for browsers.
//
//   moonbrick_server [--listen HOST:PORT] [--database sqlite:PATH | postgresql://...] [--key-file PATH]
//                    [--allow-host NAME]... [--max-connections N]
//                    [--header-timeout S] [--body-timeout S] [--idle-timeout S]
//   moonbrick_server admin [--database ...] [--key-file PATH] < password
//
// When it is ready it prints one line, "moonbrick_server listening on
// http://HOST:PORT", with the actual port. SIGTERM or SIGINT stops accepting,
// lets requests in flight finish, closes the database and exits 0.
#include <moonbrick/at_rest_key.hpp>
#include <moonbrick/backend.hpp>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "http_server.hpp"

namespace {

void usage(std::FILE* out) {
  std::fputs(
      "usage: moonbrick_server [--listen HOST:PORT] [--database URL] [--key-file PATH]\n"
      "       moonbrick_server admin [--database URL] [--key-file PATH] < password-file\n"
      "\n"
      "  --listen    address to serve on (default 127.0.0.1:5150; port 0 picks a free port)\n"
      "  --database  sqlite:PATH or postgresql://... (default sqlite:$XDG_DATA_HOME/moonbrick/moonbrick.db)\n"
      "  --key-file  the at-rest key that encrypts stored keys (default: at-rest.key beside a SQLite\n"
      "              database, else $XDG_DATA_HOME/moonbrick/at-rest.key; also MOONBRICK_KEY_FILE).\n"
      "              Created (0600) when missing; keep it, and back it up apart from the database:\n"
      "              without it the stored keys cannot be read. Servers sharing one database need\n"
      "              the same key file.\n"
      "  --trusted-proxy  address of a reverse proxy whose X-Forwarded-For names the client for\n"
      "              sign-in throttling (repeatable; loopback proxies are always trusted)\n"
      "  --allow-host  a host name clients may use besides localhost, 127.0.0.1, [::1]\n"
      "                and the --listen address (repeatable; for a public name behind a\n"
      "                proxy); requests naming any other Host are answered 421.\n"
      "                \"*\" answers every name: only behind a proxy that checks it\n"
      "  --max-connections  connections served at once (default 10000); more get 503\n"
      "  --header-timeout   seconds for a request's header once it starts (default 10)\n"
      "  --body-timeout     seconds for a request's body (default 10)\n"
      "  --idle-timeout     seconds a connection may wait between requests (default 15)\n"
      "  --version   print the version and exit\n"
      "\n"
      "  admin       creates the administrator account, or resets its password (ending its\n"
      "              sessions), reading the password from standard input (one line, at least\n"
      "              8 characters). Signing up with the administrator address is refused.\n"
      "\n"
      "  ADMIN_EMAIL in the environment names the administrator account\n",
      out);
}

std::string state_directory() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = ".";
  }
  return base + "/moonbrick";
}

std::string default_database() { return "sqlite:" + state_directory() + "/moonbrick.db"; }

// The key lives beside a SQLite file (its state directory), else in the
// server's own state directory.
std::string default_key_file(const std::string& database) {
  if (database.rfind("sqlite:", 0) == 0) {
    const std::string path = database.substr(7);
    const auto slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/at-rest.key";
  }
  return state_directory() + "/at-rest.key";
}

// Opens the backend with the key file; a wrong or missing key is a start-up
// error that says which file and what to do.
std::unique_ptr<moonbrick::backend::Backend> open_backend(const std::string& database,
                                                          const std::string& key_path,
                                                          const std::vector<std::string>& proxies = {}) {
  auto key = moonbrick::backend::load_or_create_key_file(key_path);
  if (!key.error.empty()) {
    std::fprintf(stderr, "moonbrick_server: %s\n", key.error.c_str());
    return nullptr;
  }
  std::string error;
  auto backend = moonbrick::backend::Backend::open(
      {.database = database, .at_rest_key = key.key, .trusted_proxies = proxies}, &error);
  if (backend) {
    if (key.created) std::fprintf(stderr, "moonbrick_server: created the at-rest key file %s\n", key_path.c_str());
    return backend;
  }
  if (key.created) {
    // A key made a moment ago for a database whose keys need another one:
    // the real key file is missing. Leave nothing behind that looks like it.
    ::unlink(key_path.c_str());
  }
  if (error.find("at-rest key") != std::string::npos) {
    std::fprintf(stderr,
                 key.created ? "moonbrick_server: the key file %s is missing, and this database's keys were "
                               "encrypted with an at-rest key: restore that key file (or name it with "
                               "--key-file or MOONBRICK_KEY_FILE)\n"
                             : "moonbrick_server: the key file %s holds another key than the one this "
                               "database's keys were encrypted with: give the right key file (--key-file "
                               "or MOONBRICK_KEY_FILE)\n",
                 key_path.c_str());
    return nullptr;
  }
  std::fprintf(stderr, "moonbrick_server: cannot open the database: %s\n", error.c_str());
  return nullptr;
}

// One line from standard input, without echo when it is a terminal.
bool read_password(std::string* out) {
  const bool tty = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (tty) {
    std::fputs("Administrator password: ", stderr);
    std::fflush(stderr);
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  out->clear();
  int c = 0;
  bool got = false;
  while ((c = std::fgetc(stdin)) != EOF) {
    got = true;
    if (c == '\n') break;
    out->push_back(static_cast<char>(c));
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  return got;
}

int admin_command(const std::string& database, const std::string& key_path) {
  std::string password;
  if (!read_password(&password) || password.empty()) {
    std::fprintf(stderr, "moonbrick_server admin: no password on standard input\n");
    return 2;
  }
  auto backend = open_backend(database, key_path);
  if (!backend) return 1;
  const auto result = backend->put_administrator(password);
  if (!result.ok) {
    std::fprintf(stderr, "moonbrick_server admin: %s\n", result.error.c_str());
    return 1;
  }
  std::printf(result.created ? "moonbrick_server: created the administrator account %s\n"
                             : "moonbrick_server: reset the password of the administrator account %s "
                               "and ended its sessions\n",
              result.email.c_str());
  return 0;
}

bool parse_listen(const std::string& text, moonbrick::server::ListenConfig& out) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {  // [::1]:5150
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const int p = std::stoi(port);
  if (p > 65535) return false;
  out.host = host;
  out.port = p;
  return true;
}

// "2", "0.5": a positive number of seconds, at most a day.
bool parse_seconds(const std::string& text, std::chrono::milliseconds& out) {
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || !(s > 0) || s > 86400) return false;
  out = std::chrono::milliseconds(static_cast<long long>(s * 1000 + 0.5));
  return out.count() > 0;
}

bool parse_count(const std::string& text, std::size_t& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::stoul(text);
  return out > 0;
}

// Every connection is a descriptor: lift the soft limit to the hard one, so the
// connection cap, not the default of 1024 files, decides how many are served.
void raise_descriptor_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Everything the server writes (database, journal, key file) is its own.
  ::umask(077);
  moonbrick::server::ListenConfig listen;
  std::string database = default_database();
  std::string key_path;
  std::vector<std::string> proxies;
  if (const char* env = std::getenv("MOONBRICK_KEY_FILE"); env && *env) key_path = env;
  int first = 1;
  const bool admin = argc > 1 && std::string(argv[1]) == "admin";
  if (admin) first = 2;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "moonbrick_server: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--listen" && !admin) {
      if (!parse_listen(value(), listen)) {
        std::fprintf(stderr, "moonbrick_server: --listen wants HOST:PORT\n");
        return 2;
      }
    } else if (arg == "--database") {
      database = value();
    } else if (arg == "--key-file") {
      key_path = value();
    } else if (arg == "--trusted-proxy" && !admin) {
      proxies.push_back(value());
    } else if (arg == "--allow-host") {
      std::string name = value();
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name.empty() || name.find_first_of(" \t/") != std::string::npos) {
        std::fprintf(stderr, "moonbrick_server: --allow-host wants a host name\n");
        return 2;
      }
      listen.allowed_hosts.push_back(name);
    } else if (arg == "--max-connections") {
      if (!parse_count(value(), listen.limits.max_connections)) {
        std::fprintf(stderr, "moonbrick_server: --max-connections wants a positive number\n");
        return 2;
      }
    } else if (arg == "--header-timeout" || arg == "--body-timeout" || arg == "--idle-timeout") {
      auto& field = arg == "--header-timeout" ? listen.limits.header_timeout
                    : arg == "--body-timeout" ? listen.limits.body_timeout
                                              : listen.limits.idle_timeout;
      if (!parse_seconds(value(), field)) {
        std::fprintf(stderr, "moonbrick_server: %s wants a number of seconds\n", arg.c_str());
        return 2;
      }
    } else if (arg == "--version") {
      std::printf("moonbrick_server %s\n", MOONBRICK_VERSION);
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "moonbrick_server: unknown argument %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }

  if (key_path.empty()) key_path = default_key_file(database);
  if (admin) return admin_command(database, key_path);

  // Termination signals are taken by one thread with sigwait, so they never
  // interrupt a worker half-way through a request; every thread started from
  // here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  auto backend = open_backend(database, key_path, proxies);
  if (!backend) return 1;

  std::string error;
  moonbrick::server::HttpServer server(*backend, listen);
  const std::string origin = server.bind(&error);
  if (origin.empty()) {
    std::fprintf(stderr, "moonbrick_server: %s\n", error.c_str());
    return 1;
  }

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
  });

  std::cout << "moonbrick_server listening on " << origin << std::endl;
  const bool served = server.serve();
  // serve() also returns when the listener fails; wake the waiter in that case.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  backend.reset();  // closes every database connection
  if (!served) {
    std::fprintf(stderr, "moonbrick_server: the listener failed and stopped accepting connections\n");
    return 1;
  }
  return 0;
}
