#include "loopback_return.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gobject_ptr.hpp"
#include "origin.hpp"

namespace moonbrick::desktop {
namespace {

// kMaxHead caps how much of a request is buffered; at that size the request is answered even
// without the blank line. kMaxConnections caps open clients. kRequestTime is each client's
// deadline, counted from accept.
constexpr std::size_t kMaxHead = 8 * 1024;
constexpr std::size_t kMaxConnections = 16;
constexpr auto kRequestTime = std::chrono::seconds(10);

// The pages the listener answers with in the system browser. They load
// nothing (no script, image or link), so the address with the code is never
// sent anywhere as a referrer.
constexpr std::string_view kPageHead =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<title>Moonbrick Video</title><style>"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "font-family:system-ui,sans-serif;background:#09090B;color:#F4F4F5}"
    "main{max-width:28rem;padding:2rem;text-align:center}"
    "h1{font-size:1.4rem;margin:0 0 .75rem}p{color:#A1A1AA;line-height:1.5;margin:0}"
    "b{color:#FF5F1F}"
    "@media (prefers-color-scheme:light){body{background:#FAFAFA;color:#18181B}p{color:#52525B}}"
    "</style></head><body><main>";
constexpr std::string_view kPageTail = "</main></body></html>";

const std::string kReturnedPage =
    std::string(kPageHead) +
    "<h1>Return to <b>Moonbrick Video</b></h1>"
    "<p>Your Google sign-in continues in the app window. You can close this tab.</p>" +
    std::string(kPageTail);

const std::string kRefusedPage =
    std::string(kPageHead) +
    "<h1>This sign-in address is not valid</h1>"
    "<p>Return to <b>Moonbrick Video</b> and start the Google sign-in again.</p>" +
    std::string(kPageTail);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in form style: '+' becomes a space and %XX becomes one byte, so "a%2Fb+c" gives "a/b c".
// A '%' without two hex digits after it fails the whole decode.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Builds the whole HTTP/1.1 response. Content-Length is the page size and the connection is closed
// after it. The policy permits only inline styles, which is all these pages use.
std::string http_answer(int status, std::string_view reason, std::string_view page) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                    "\r\nContent-Type: text/html; charset=utf-8"
                    "\r\nContent-Length: " + std::to_string(page.size()) +
                    "\r\nCache-Control: no-store"
                    "\r\nReferrer-Policy: no-referrer"
                    "\r\nX-Content-Type-Options: nosniff"
                    "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline';"
                    " frame-ancestors 'none'"
                    "\r\nConnection: close\r\n\r\n";
  out += page;
  return out;
}

// Sends until everything is written. It stops silently when send returns zero or an error.
// MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One accepted connection. `head` collects its bytes until the request head is complete. An fd of
// -1 marks a client that has already been answered.
struct Client {
  int fd;
  std::string head;
  std::chrono::steady_clock::time_point deadline;
};

// Delivery to the main thread: g_main_context_invoke queues it on the default
// context, which the GTK loop runs.
struct Delivery {
  // Delivery holds its own copy of the callback and the code, so the main-loop callback reads
  // nothing from the LoopbackReturn object.
  LoopbackReturn::Deliver deliver;
  ReturnedCode returned;
};

}  // namespace

// The request line must be "METHOD SP TARGET SP HTTP/1.x" and the target must start with '/'.
// Query pairs split on '&' and then on the first '='. A pair without '=' gets an empty value, and
// one bad escape rejects the request. Example: "GET /?code=a%2Fb&state=s HTTP/1.1" gives path "/",
// code "a/b" and state "s".
std::optional<ReturnRequest> parse_return_request(std::string_view head) {
  const auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return std::nullopt;
  ReturnRequest req;
  req.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target.front() != '/') return std::nullopt;
  const auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const auto eq = pair.find('=');
      auto name = percent_decode(pair.substr(0, eq));
      auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!name || !value) return std::nullopt;
      req.query.emplace(std::move(*name), std::move(*value));  // keeps the first
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return req;
}

// With no code the result is the bare callback path. Otherwise code and state are escaped with no
// reserved characters allowed, so "a/b" is sent as "a%2Fb".
std::string callback_url(const ReturnedCode& returned) {
  std::string url = std::string(kAppOrigin) + "/auth/callback";
  if (returned.code.empty()) return url;
  GCharPtr code(g_uri_escape_string(returned.code.c_str(), nullptr, FALSE));
  GCharPtr state(g_uri_escape_string(returned.state.c_str(), nullptr, FALSE));
  return url + "?code=" + code.get() + "&state=" + state.get();
}

// Every byte pair is XORed into `diff`, so the loop runs the full length wherever the first
// difference lies. Different lengths, or an empty string, never match.
bool same_state(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Binds port 0 on loopback and reads the chosen port back with getsockname. On any failure it
// closes what it already opened and returns null.
std::unique_ptr<LoopbackReturn> LoopbackReturn::open(std::chrono::milliseconds lifetime) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::fprintf(stderr, "moonbrick: cannot open the sign-in return listener: %s\n", std::strerror(errno));
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // the kernel picks a free port
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "moonbrick: cannot open the sign-in return listener: %s\n", std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<LoopbackReturn>(new LoopbackReturn(fd, wake, ntohs(addr.sin_port), lifetime));
}

LoopbackReturn::LoopbackReturn(int listen_fd, int wake_fd, int port, std::chrono::milliseconds lifetime)
    : listen_fd_(listen_fd), wake_fd_(wake_fd), port_(port), lifetime_(lifetime) {}

// The eventfd write makes poll in serve() return with fds[0] set, which ends the loop. The join
// comes before the closes, so the thread never polls a closed descriptor.
LoopbackReturn::~LoopbackReturn() {
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The thread still ends at its deadline.
  }
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string LoopbackReturn::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// Only the first call has any effect: once the thread exists, `thread_` stays joinable until the
// destructor. State and callback are stored before the thread starts, so serve() reads them
// without locking.
void LoopbackReturn::arm(std::string state, Deliver deliver) {
  if (thread_.joinable()) return;
  state_ = std::move(state);
  deliver_ = std::move(deliver);
  thread_ = std::thread([this] { serve(); });
}

void LoopbackReturn::serve() {
  using clock = std::chrono::steady_clock;
  // The lifetime counts from arm(), not from open().
  const auto end = clock::now() + lifetime_;
  std::vector<Client> clients;
  bool done = false;
  while (!done) {
    const auto now = clock::now();
    if (now >= end) break;
    // Connections that sent nothing usable in time are dropped (a browser
    // may open a spare connection it never uses).
    for (auto it = clients.begin(); it != clients.end();) {
      if (now >= it->deadline) {
        ::close(it->fd);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
    // The poll timeout is the nearest of the overall end and every client deadline. The +1 ms
    // keeps truncation from waking just short of a deadline and spinning: 2.4 ms left gives 2,
    // then 3.
    auto wait = end - now;
    for (const auto& c : clients) wait = std::min<clock::duration>(wait, c.deadline - now);
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    const int timeout_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1;
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Slot 0 is the eventfd and slot 1 the listener; clients follow from slot 2 in the order of
    // `clients`, hence clients[i - 2].
    if (fds[0].revents != 0) break;  // closed by the owner
    for (std::size_t i = 2; i < fds.size() && !done; ++i) {
      if (fds[i].revents == 0) continue;
      Client& c = clients[i - 2];
      char buffer[2048];
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      // A peer that closed (0) or failed gets its deadline set to the minimum, so the sweep at the
      // top of the next turn closes it.
      if (n <= 0) {
        c.deadline = clock::time_point::min();  // dropped on the next turn
        continue;
      }
      c.head.append(buffer, static_cast<std::size_t>(n));
      // Only one recv per wake-up; the client keeps waiting until the blank line after the headers
      // arrives or kMaxHead bytes have been read.
      if (c.head.find("\r\n\r\n") == std::string::npos && c.head.size() < kMaxHead) continue;
      // `done` turns true only for the awaited return. A refused request closes just that
      // connection while listening goes on.
      done = answer(c.fd, c.head);
      ::close(c.fd);
      c.fd = -1;
      c.deadline = clock::time_point::min();
    }
    // Removes the answered clients. Clients marked only by their deadline still hold an open fd
    // and are closed by the next sweep.
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](const Client& c) { return c.fd < 0; }),
                  clients.end());
    // Accepting comes after reading, so a new client first joins the poll set on the next turn.
    // Beyond the cap, the connection is closed without an answer.
    if (!done && (fds[1].revents & POLLIN) != 0) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (clients.size() >= kMaxConnections) {
          ::close(fd);
        } else {
          clients.push_back({fd, {}, clock::now() + kRequestTime});
        }
      }
    }
  }
  // Closes the clients that were never answered; answered ones were already closed and removed
  // above.
  for (const auto& c : clients) ::close(c.fd);
  // No further connection is taken: the port is released when the owner
  // destroys this object, and until then nothing accepts on it.
  ::shutdown(listen_fd_, SHUT_RDWR);
}

bool LoopbackReturn::answer(int fd, const std::string& head) {
  // The sockets are non-blocking; answers this small fit the send buffer.
  const auto req = parse_return_request(head);
  // Any request but GET / is answered 404, and a missing or different state is answered 400. Both
  // return false so that listening continues.
  if (!req || req->method != "GET" || req->path != "/") {
    write_all(fd, http_answer(404, "Not Found", kRefusedPage));
    return false;
  }
  auto state = req->query.find("state");
  if (state == req->query.end() || !same_state(state->second, state_)) {
    write_all(fd, http_answer(400, "Bad Request", kRefusedPage));
    return false;
  }
  // The awaited return. Without a code the provider reports an error (the
  // user refused consent); the window then shows the sign-in as failed.
  auto code = req->query.find("code");
  // When the code is missing, the code stays empty and callback_url then yields the bare callback
  // path.
  ReturnedCode returned{code != req->query.end() ? code->second : std::string(), state->second};
  write_all(fd, http_answer(200, "OK", kReturnedPage));
  // The Delivery is freed by the destroy notify once its single run returns G_SOURCE_REMOVE.
  auto* delivery = new Delivery{deliver_, std::move(returned)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        if (d->deliver) d->deliver(std::move(d->returned));
        return G_SOURCE_REMOVE;
      },
      delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
  return true;
}

}  // namespace moonbrick::desktop
