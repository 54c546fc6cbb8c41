#include "http_server.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "http_handler.hpp"

namespace moonbrick::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size())); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view without_query(std::string_view target) { return target.substr(0, target.find('?')); }

// The refusals a request header can earn before any handler sees it; 0 when it
// may go on. Duplicate or conflicting framing is refused outright: two parsers
// in a chain (a proxy and us) that read the body's length differently are how
// a second request is smuggled inside the first.
int check_header(const http::request_parser<http::string_body>& parser,
                 const std::vector<std::string>& allowed_hosts) {
  const auto& req = parser.get();
  const auto lengths = req.count(http::field::content_length);
  const auto encodings = req.count(http::field::transfer_encoding);
  if (lengths > 1) return 400;
  if (lengths == 1 && req[http::field::content_length].find(',') != beast::string_view::npos) return 400;
  if (encodings > 0) {
    if (lengths > 0 || encodings > 1) return 400;
    // Only plain "chunked": any other coding leaves the body's end undefined.
    if (!iequals(trim(sv(req[http::field::transfer_encoding])), "chunked")) return 400;
  }
  const beast::string_view target = req.target();
  if (target.empty() || target.front() != '/') return 400;
  const auto hosts = req.count(http::field::host);
  if (hosts > 1) return 400;
  if (hosts == 0) return req.version() >= 11 ? 400 : 0;
  if (!host_allowed(sv(req[http::field::host]), allowed_hosts)) return 421;
  return 0;
}

// A read or write that failed because its deadline passed.
bool timed_out(const beast::error_code& ec) { return ec == beast::error::timeout; }

// A client that went away: nothing to answer.
bool gone(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

// The status for a failed header or body read that still deserves an answer.
int status_for(const beast::error_code& ec, bool in_body) {
  if (timed_out(ec)) return 408;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  // The read buffer is bounded too: a line longer than it (a header field, a
  // chunk header with endless extensions) fills it.
  if (ec == http::error::buffer_overflow) return in_body ? 413 : 431;
  return 400;
}

unsigned default_io_threads(const Limits& limits) {
  return limits.io_threads ? limits.io_threads : std::max(1u, std::thread::hardware_concurrency());
}

unsigned default_worker_threads(const Limits& limits) {
  return limits.worker_threads ? limits.worker_threads
                               : std::max(8u, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

std::string busy_answer() {
  const std::string body = R"({"error":"The server is busy; try again shortly."})";
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
         "X-Content-Type-Options: nosniff\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(backend::Backend& b, ListenConfig c)
      : backend(b),
        config(std::move(c)),
        io_threads(default_io_threads(config.limits)),
        worker_threads(default_worker_threads(config.limits)) {
    allowed_hosts = {"localhost", "127.0.0.1", "[::1]"};
    for (const auto& h : config.allowed_hosts) allowed_hosts.push_back(h);
  }

  backend::Backend& backend;
  ListenConfig config;
  unsigned io_threads = 1;
  unsigned worker_threads = 8;
  std::vector<std::string> allowed_hosts;
  std::string origin;

  asio::io_context ioc{static_cast<int>(io_threads)};
  std::optional<asio::thread_pool> workers;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> refusing{0};
  std::atomic<bool> stopping{false};
  bool listener_failed = false;

  // Sessions alive, so stop() can close the idle ones at once.
  struct Session;
  std::mutex sessions_mutex;
  std::unordered_set<Session*> sessions;

  std::mutex state_mutex;
  std::condition_variable state_cv;
  bool serving = false;
  bool done = false;

  void accept();
  void refuse_busy(tcp::socket socket);
  void shut_down();
};

// One client connection: reads a request, has it answered, writes the answer,
// and starts over while the connection is kept alive. Every step runs on the
// session's strand; only the handler runs elsewhere (the worker pool).
struct HttpServer::Impl::Session : std::enable_shared_from_this<Session> {
  Session(std::shared_ptr<Impl> server, tcp::socket&& socket)
      : server_(std::move(server)), stream_(std::move(socket)), deadline_(stream_.get_executor()) {
    buffer_.max_size(server_->config.limits.header_bytes + 4096);
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      auto address = peer.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      }
      client_ = address.to_string();
    }
  }

  ~Session() {
    {
      std::lock_guard lock(server_->sessions_mutex);
      server_->sessions.erase(this);
    }
    server_->connections.fetch_sub(1);
  }

  void start() {
    {
      std::lock_guard lock(server_->sessions_mutex);
      server_->sessions.insert(this);
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
  }

  // Called by stop(): an idle connection is closed now; one busy with a
  // request finishes it and then closes.
  void stop() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->idle_) {
        beast::error_code ec;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        self->stream_.socket().close(ec);
      }
    });
  }

 private:
  // Waits for the first byte of the next request under the idle deadline; the
  // header deadline then runs from that byte.
  void wait_for_request() {
    if (stopping_) return close();
    if (buffer_.size() > 0) return read_header();
    idle_ = true;
    stream_.expires_after(server_->config.limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->idle_ = false;
                              if (ec) return self->close();  // idle timeout or the client left
                              self->buffer_.commit(n);
                              if (self->stopping_) return self->close();
                              self->read_header();
                            });
  }

  void read_header() {
    started_ = Clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->config.limits.header_bytes));
    parser_->body_limit(server_->config.limits.body_bytes);
    arm(server_->config.limits.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (disarm()) ec = beast::error::timeout;
    if (ec) {
      if (gone(ec) && !timed_out(ec)) return close();
      take_request_line();
      return refuse(status_for(ec, false), target_, method_);
    }
    auto& req = parser_->get();
    method_ = std::string(req.method_string());
    target_ = std::string(req.target());
    if (const int status = check_header(*parser_, server_->allowed_hosts)) {
      return refuse(status, target_, method_);
    }
    if (parser_->is_done()) return dispatch();
    // The body: one deadline for all of it; its size limit counts every
    // transfer encoding as the bytes arrive.
    arm(server_->config.limits.body_timeout);
    if (iequals(trim(sv(req[http::field::expect])), "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      http::async_write(stream_, *cont,
                        [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
                          if (ec) {
                            self->disarm();
                            return self->close();
                          }
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  // For the log of a request the parser refused: method and target as far as
  // they can be made out of the unread bytes of its first line.
  void take_request_line() {
    // The parser keeps the request line once it has read it whole.
    if (parser_ && !parser_->get().target().empty()) {
      method_ = std::string(parser_->get().method_string());
      target_ = std::string(parser_->get().target());
      return;
    }
    const auto data = buffer_.data();
    std::string_view line(static_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 1024));
    line = line.substr(0, line.find('\n'));
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return;
    method_ = std::string(line.substr(0, std::min<std::size_t>(space, 32)));
    std::string_view rest = line.substr(space + 1);
    const auto end = rest.rfind(" HTTP/");
    target_ = std::string(end == std::string_view::npos ? rest : rest.substr(0, end));
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->disarm()) ec = beast::error::timeout;
      if (ec) {
        if (gone(ec) && !timed_out(ec)) return self->close();
        return self->refuse(status_for(ec, true), self->target_, self->method_);
      }
      self->dispatch();
    });
  }

  // The whole request is in: the handler runs on the worker pool and its answer
  // comes back to this session's strand.
  void dispatch() {
    stream_.expires_never();
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive() && !stopping_;
    version_ = req.version();
    head_ = req.method() == http::verb::head;
    HttpRequest in;
    in.method = head_ ? "GET" : method_;
    in.target = target_;
    in.headers.reserve(static_cast<std::size_t>(std::distance(req.begin(), req.end())));
    for (const auto& field : req) in.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    in.body = std::move(req.body());
    in.client = client_;
    parser_.reset();
    if (answers_without_blocking(in.target)) return write(answer(std::move(in)));
    WorkGuard guard(server_->ioc.get_executor());
    asio::post(*server_->workers, [self = shared_from_this(), in = std::move(in), guard = std::move(guard)]() mutable {
      asio::post(self->stream_.get_executor(), [self, answer = self->answer(std::move(in))]() mutable {
        self->write(std::move(answer));
      });
    });
  }

  HttpAnswer answer(HttpRequest in) {
    try {
      return answer_request(server_->backend, server_->origin, std::move(in));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "moonbrick_server: request failed: %s\n", e.what());
      return refusal(500, target_);
    }
  }

  // A refusal by the layer itself: the connection closes after it, since what
  // follows on the wire can no longer be trusted to start a request.
  void refuse(int status, const std::string& target, const std::string& method) {
    if (method_.empty()) method_ = method;
    if (target_.empty()) target_ = target;
    version_ = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    head_ = false;
    keep_alive_ = false;
    parser_.reset();
    write(refusal(status, target));
  }

  void write(HttpAnswer answer) {
    if (stopping_) keep_alive_ = false;
    status_ = answer.status;
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status),
                                                                    version_);
    bool has_nosniff = false;
    for (auto& [name, value] : answer.headers) {
      if (iequals(name, "X-Content-Type-Options")) has_nosniff = true;
      if (iequals(name, "Allow") && value.find("GET") != std::string::npos &&
          value.find("HEAD") == std::string::npos) {
        value += ", HEAD";  // HEAD is served wherever GET is
      }
      res->insert(name, value);
    }
    if (!has_nosniff) res->set("X-Content-Type-Options", "nosniff");
    res->keep_alive(keep_alive_);
    const std::size_t length = answer.body.size();
    if (!head_) res->body() = std::move(answer.body);
    res->content_length(length);
    stream_.expires_after(server_->config.limits.write_timeout);
    // For HEAD the Content-Length says what GET would send; the body stays empty.
    auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
    if (head_) {
      http::async_write_header(stream_, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, std::size_t) {
        self->on_written(ec);
      });
    } else {
      http::async_write(stream_, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, std::size_t) {
        self->on_written(ec);
      });
    }
  }

  void on_written(beast::error_code ec) {
    log();
    if (ec || !keep_alive_) return close();
    method_.clear();
    target_.clear();
    wait_for_request();
  }

  // One line per request. Only the path is logged: queries, headers and bodies
  // may carry tokens or passwords.
  void log() {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    const std::string method = escape_for_log(method_.empty() ? "-" : method_);
    const std::string path = escape_for_log(without_query(target_.empty() ? "-" : target_));
    std::fprintf(stderr, "%s %s %d %.1fms\n", method.c_str(), path.c_str(), status_, ms);
  }

  // The header and body deadlines. The stream's own deadline would close the
  // socket when it passes, leaving no way to say 408; this one only cancels
  // the read, and the answer still goes out.
  void arm(std::chrono::milliseconds limit) {
    stream_.expires_never();
    const unsigned generation = ++deadline_generation_;
    expired_ = false;
    deadline_.expires_after(limit);
    deadline_.async_wait([weak = weak_from_this(), generation](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || generation != self->deadline_generation_) return;
      self->expired_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
  }

  // Ends the current deadline; true when it had passed.
  bool disarm() {
    ++deadline_generation_;
    deadline_.cancel();
    return std::exchange(expired_, false);
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  std::shared_ptr<Impl> server_;
  beast::tcp_stream stream_;
  asio::steady_timer deadline_;
  unsigned deadline_generation_ = 0;
  bool expired_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string client_;
  std::string method_;
  std::string target_;
  Clock::time_point started_ = Clock::now();
  unsigned version_ = 11;
  int status_ = 0;
  bool keep_alive_ = false;
  bool head_ = false;
  bool idle_ = false;
  bool stopping_ = false;
};

void HttpServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(ioc), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || self->stopping) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        auto timer = std::make_shared<asio::steady_timer>(self->acceptor.get_executor(), std::chrono::milliseconds(50));
        timer->async_wait([self, timer](beast::error_code) {
          if (!self->stopping) self->accept();
        });
        return;
      }
      if (ec != asio::error::connection_aborted) {
        std::fprintf(stderr, "moonbrick_server: accept failed: %s\n", ec.message().c_str());
      }
      return self->accept();
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (self->connections.fetch_add(1) >= self->config.limits.max_connections) {
      self->connections.fetch_sub(1);
      self->refuse_busy(std::move(socket));
    } else {
      std::make_shared<Session>(self, std::move(socket))->start();
    }
    self->accept();
  });
}

// Over the connection cap: a short 503 and the door closes. Only a bounded
// number of these are in flight; past that the connection is just closed.
void HttpServer::Impl::refuse_busy(tcp::socket socket) {
  if (refusing.fetch_add(1) >= 256) {
    refusing.fetch_sub(1);
    beast::error_code ec;
    socket.close(ec);
    return;
  }
  static const std::string kBusy = busy_answer();
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  stream->expires_after(std::chrono::seconds(1));
  asio::async_write(*stream, asio::buffer(kBusy), [self = shared_from_this(), stream](beast::error_code, std::size_t) {
    beast::error_code ec;
    stream->socket().shutdown(tcp::socket::shutdown_send, ec);
    stream->close();
    self->refusing.fetch_sub(1);
  });
}

void HttpServer::Impl::shut_down() {
  stopping = true;
  asio::dispatch(acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor.close(ec);
  });
  std::vector<std::shared_ptr<Session>> alive;
  {
    std::lock_guard lock(sessions_mutex);
    for (Session* s : sessions) {
      // A session being destroyed is still listed until its destructor runs.
      if (auto p = s->weak_from_this().lock()) alive.push_back(std::move(p));
    }
  }
  for (auto& s : alive) s->stop();
}

HttpServer::HttpServer(backend::Backend& backend, ListenConfig config)
    : impl_(std::make_shared<Impl>(backend, std::move(config))) {}

HttpServer::~HttpServer() {
  stop();
}

std::string HttpServer::bind(std::string* error) {
  auto& cfg = impl_->config;
  beast::error_code ec;
  const auto address = asio::ip::make_address(cfg.host, ec);
  const std::string where = cfg.host + ":" + std::to_string(cfg.port);
  if (ec) {
    if (error) *error = "cannot listen on " + where + ": not an IP address";
    return {};
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(cfg.port));
  auto& acc = impl_->acceptor;
  acc.open(endpoint.protocol(), ec);
  // SO_REUSEADDR for quick restarts while old connections linger; never
  // SO_REUSEPORT, which would let a second server share our port silently.
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(endpoint, ec);
  if (!ec) acc.listen(cfg.limits.accept_backlog, ec);
  if (ec) {
    if (error) *error = "cannot listen on " + where + ": " + ec.message();
    beast::error_code ignored;
    acc.close(ignored);
    return {};
  }
  const int port = acc.local_endpoint().port();
  const bool v6 = address.is_v6();
  impl_->origin = "http://" + (v6 ? "[" + cfg.host + "]" : cfg.host) + ":" + std::to_string(port);
  // The listen address itself is one of the names clients may use.
  impl_->allowed_hosts.push_back(v6 ? "[" + cfg.host + "]" : cfg.host);
  return impl_->origin;
}

bool HttpServer::serve() {
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.state_mutex);
    if (impl.done || impl.stopping) {
      impl.done = true;
      impl.state_cv.notify_all();
      return true;
    }
    impl.serving = true;
  }
  impl.workers.emplace(impl.worker_threads);
  impl.accept();
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < impl.io_threads; ++i) threads.emplace_back([&] { impl.ioc.run(); });
  impl.ioc.run();
  for (auto& t : threads) t.join();
  impl.workers->join();
  {
    std::lock_guard lock(impl.state_mutex);
    impl.done = true;
  }
  impl.state_cv.notify_all();
  return !impl.listener_failed;
}

void HttpServer::stop() {
  auto& impl = *impl_;
  std::unique_lock lock(impl.state_mutex);
  if (impl.done) return;
  if (!impl.serving) {
    // serve() has not started: it will return at once.
    impl.stopping = true;
    return;
  }
  lock.unlock();
  impl.shut_down();
  lock.lock();
  impl.state_cv.wait(lock, [&] { return impl.done; });
}

}  // namespace moonbrick::server
