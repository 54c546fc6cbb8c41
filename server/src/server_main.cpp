// moonbrick_server: the backend behind HTTP, plus the web UI for browsers.
//
//   moonbrick_server [--listen HOST:PORT] [--database sqlite:PATH | postgresql://...]
//                    [--allow-host NAME]... [--max-connections N]
//                    [--header-timeout S] [--body-timeout S] [--idle-timeout S]
//
// When it is ready it prints one line, "moonbrick_server listening on
// http://HOST:PORT", with the actual port. SIGTERM or SIGINT stops accepting,
// lets requests in flight finish, closes the database and exits 0.
#include <moonbrick/backend.hpp>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "http_server.hpp"

namespace {

void usage(std::FILE* out) {
  std::fputs(
      "usage: moonbrick_server [--listen HOST:PORT] [--database sqlite:PATH | postgresql://...]\n"
      "  --listen    address to serve on (default 127.0.0.1:5150; port 0 picks a free port)\n"
      "  --database  storage (default sqlite:$XDG_DATA_HOME/moonbrick/moonbrick.db)\n"
      "  --allow-host  a host name clients may use besides localhost, 127.0.0.1, [::1]\n"
      "                and the --listen address (repeatable; for a public name behind a\n"
      "                proxy); requests naming any other Host are answered 421.\n"
      "                \"*\" answers every name: only behind a proxy that checks it\n"
      "  --max-connections  connections served at once (default 10000); more get 503\n"
      "  --header-timeout   seconds for a request's header once it starts (default 10)\n"
      "  --body-timeout     seconds for a request's body (default 10)\n"
      "  --idle-timeout     seconds a connection may wait between requests (default 15)\n"
      "  --version   print the version and exit\n"
      "  ADMIN_EMAIL in the environment names the administrator account\n",
      out);
}

std::string default_database() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = ".";
  }
  return "sqlite:" + base + "/moonbrick/moonbrick.db";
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
  moonbrick::server::ListenConfig listen;
  std::string database = default_database();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "moonbrick_server: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--listen") {
      if (!parse_listen(value(), listen)) {
        std::fprintf(stderr, "moonbrick_server: --listen wants HOST:PORT\n");
        return 2;
      }
    } else if (arg == "--database") {
      database = value();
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

  std::string error;
  auto backend = moonbrick::backend::Backend::open({.database = database}, &error);
  if (!backend) {
    std::fprintf(stderr, "moonbrick_server: cannot open the database: %s\n", error.c_str());
    return 1;
  }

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
