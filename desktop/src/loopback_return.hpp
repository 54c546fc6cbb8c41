// The return leg of a Google sign-in in the desktop app. The consent page runs
// in the system browser (providers refuse embedded web views), and a browser
// cannot be sent back to the app's private scheme; so, as native apps do
// with a loopback redirect (RFC 8252), the app listens on a free port of 127.0.0.1 for the
// one redirect that carries its sign-in's state, and hands the code to the
// window.
//
//   auto ret = LoopbackReturn::open(std::chrono::minutes(5));
//   backend_request.oauth_redirect_uri = ret->redirect_uri();
//   ... the backend answers with the consent address, which names the state ...
//   ret->arm(state, [](ReturnedCode r) { /* on the main thread */ });
//
// The listener runs on a thread of its own and never touches GTK: the
// delivery is posted to the default main context. It answers requests without
// the expected state with a small error page and keeps waiting; it closes
// after the one good request, after its lifetime, or when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace moonbrick::desktop {

struct ReturnedCode {
  std::string code;   // empty when the provider reported an error (consent refused)
  std::string state;
};

// One parsed request line of the loopback listener ("GET /path?query HTTP/1.1").
struct ReturnRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;  // decoded; the first of repeated names wins
};

// Reads the request line of an HTTP request head; nothing when it is not one.
std::optional<ReturnRequest> parse_return_request(std::string_view head);

// The app-origin address the window loads for a returned code.
std::string callback_url(const ReturnedCode& returned);

// True when `returned` matches `expected` without leaking how much of it did.
bool same_state(std::string_view a, std::string_view b);

class LoopbackReturn {
 public:
  using Deliver = std::function<void(ReturnedCode)>;

  // Binds 127.0.0.1 on a free port; nothing (with a line on stderr) when it cannot.
  static std::unique_ptr<LoopbackReturn> open(std::chrono::milliseconds lifetime);
  ~LoopbackReturn();
  LoopbackReturn(const LoopbackReturn&) = delete;
  LoopbackReturn& operator=(const LoopbackReturn&) = delete;

  // "http://127.0.0.1:PORT/", the address the provider sends the browser back to.
  std::string redirect_uri() const;
  int port() const { return port_; }

  // Starts waiting for the request carrying `state`; `deliver` runs once, on
  // the thread that owns the default GLib main context.
  void arm(std::string state, Deliver deliver);

 private:
  LoopbackReturn(int listen_fd, int wake_fd, int port, std::chrono::milliseconds lifetime);
  void serve();
  // Answers one request head; true when it was the awaited return.
  bool answer(int fd, const std::string& head);

  int listen_fd_;
  int wake_fd_;
  int port_;
  std::chrono::milliseconds lifetime_;
  std::string state_;
  Deliver deliver_;
  std::thread thread_;
};

}  // namespace moonbrick::desktop
