#include "http_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <cctype>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <string_view>

#include "web_assets.hpp"

namespace moonbrick::server {
namespace {

// Start of the request being served on this worker thread; a worker serves one
// connection at a time, so a thread-local is enough to time each request.
thread_local std::chrono::steady_clock::time_point t_request_start;

bool is_api(std::string_view target) {
  return target == "/api" || target.rfind("/api/", 0) == 0 || target.rfind("/api?", 0) == 0;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view without_query(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::string http_layer_error(int status) {
  switch (status) {
    case 400: return R"({"error":"Bad request."})";
    case 404: return R"({"error":"Not found."})";
    case 405: return R"({"error":"Method not allowed."})";
    case 413: return R"({"error":"Request body is too large."})";
    case 414: return R"({"error":"Request target is too long."})";
    case 415: return R"({"error":"Unsupported media type."})";
    default: return status >= 500 ? R"({"error":"Internal server error."})"
                                  : R"({"error":"Request refused."})";
  }
}

}  // namespace

struct HttpServer::Impl {
  backend::Backend& backend;
  ListenConfig config;
  httplib::Server http;
  std::string origin;
  std::atomic<bool> serving_done{false};
};

HttpServer::HttpServer(backend::Backend& backend, ListenConfig config)
    : impl_(new Impl{backend, std::move(config), {}, {}, {false}}) {
  auto& http = impl_->http;
  // Without TCP_NODELAY small answers wait on Nagle's algorithm for the next ACK.
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(backend::kMaxBodyBytes);
  http.set_keep_alive_max_count(1000);
  http.set_read_timeout(10, 0);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // server bind the same port and silently share its traffic. Only
  // SO_REUSEADDR is wanted (quick restarts while old connections linger).
  http.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_write_timeout(10, 0);

  http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_request_start = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    if (is_api(req.target)) {
      backend::Request in;
      in.method = req.method;
      in.path = req.target;
      in.headers.assign(req.headers.begin(), req.headers.end());
      in.body = req.body;
      in.client = req.remote_addr;
      backend::Response out = impl->backend.handle(in);
      res.status = out.status;
      std::string type = "application/json";
      for (auto& [k, v] : out.headers) {
        if (iequals(k, "Content-Type")) {
          type = v;
        } else {
          res.set_header(k, v);
        }
      }
      res.set_content(std::move(out.body), type);
      return;
    }
    WebAnswer out = web_asset(impl->origin + req.target, impl->origin);
    res.status = out.status;
    std::string type = "application/octet-stream";
    for (auto& [k, v] : out.headers) {
      if (iequals(k, "Content-Type")) {
        type = v;
      } else if (!iequals(k, "Content-Length")) {
        res.set_header(k, v);
      }
    }
    res.set_content(std::move(out.body), type);
  };
  http.Get(".*", handler);
  http.Post(".*", handler);
  http.Put(".*", handler);
  http.Delete(".*", handler);
  http.Patch(".*", handler);
  http.Options(".*", handler);

  // Errors raised by the HTTP layer itself (oversized bodies, malformed requests)
  // still answer JSON under /api.
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (is_api(req.target) || req.target.empty()) {
      res.set_content(http_layer_error(res.status), "application/json");
      res.set_header("X-Content-Type-Options", "nosniff");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  // One line per request. Only the path is logged: queries, headers and bodies
  // may carry tokens or passwords.
  http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              t_request_start)
                        .count();
    const std::string path(without_query(req.target));
    std::fprintf(stderr, "%s %s %d %.1fms\n", req.method.c_str(), path.c_str(), res.status, ms);
  });
}

HttpServer::~HttpServer() = default;

std::string HttpServer::bind(std::string* error) {
  auto& cfg = impl_->config;
  int port = cfg.port;
  if (port == 0) {
    port = impl_->http.bind_to_any_port(cfg.host);
    if (port <= 0) {
      if (error) *error = "cannot listen on " + cfg.host + ":0";
      return {};
    }
  } else if (!impl_->http.bind_to_port(cfg.host, port)) {
    if (error) *error = "cannot listen on " + cfg.host + ":" + std::to_string(port);
    return {};
  }
  const bool v6 = cfg.host.find(':') != std::string::npos;
  impl_->origin = "http://" + (v6 ? "[" + cfg.host + "]" : cfg.host) + ":" + std::to_string(port);
  return impl_->origin;
}

bool HttpServer::serve() {
  const bool ok = impl_->http.listen_after_bind();
  impl_->serving_done = true;
  return ok;
}

void HttpServer::stop() {
  // The listener ignores stop() until its accept loop has started, and a signal
  // can arrive right after the ready line, before that: wait for the loop to
  // run, stop it once, then wait until serve() has let the requests in flight finish.
  bool stopped = false;
  while (!impl_->serving_done) {
    if (!stopped && impl_->http.is_running()) {
      impl_->http.stop();
      stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace moonbrick::server
