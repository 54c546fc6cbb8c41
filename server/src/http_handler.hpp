// The small interface between the HTTP layer and what answers a request: the
// layer parses, limits and times; a handler turns one whole request into one
// whole answer. Handlers may block (password hashing, database), so the layer
// calls them on its worker pool, never on a connection's I/O thread, unless
// answers_without_blocking says the answer cannot block.
#pragma once

#include <moonbrick/backend.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonbrick::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "HEAD" arrives here as "GET"; the layer drops the body
  std::string target;  // origin-form: "/path?query"
  HeaderList headers;  // as received, names in any case
  std::string body;
  // The peer's address as the socket saw it ("127.0.0.1", "::1"), for
  // per-client decisions such as throttling.
  std::string client;
};

struct HttpAnswer {
  int status = 200;
  HeaderList headers;  // Content-Length is the layer's business
  std::string body;
};

// /api/... to the backend, everything else to the asset table. `origin` is the
// server's own ("http://127.0.0.1:5150"): the asset answers name it.
HttpAnswer answer_request(backend::Backend& backend, const std::string& origin, HttpRequest request);

bool is_api_target(std::string_view target);

// Answers that never wait on storage or password hashing (the asset table,
// the health probe): the layer gives these on the connection's own thread and
// saves the trip to the worker pool and back.
bool answers_without_blocking(std::string_view target);

// The layer's own refusals (limits, malformed requests): JSON under /api (and
// when the target is unknown), plain text elsewhere.
HttpAnswer refusal(int status, std::string_view target);

// A request line or path made safe for a one-line log: control bytes, bytes
// outside ASCII and the backslash are written as \xNN (\\ for the backslash),
// so nothing a client sends can start a new line or steer a terminal.
std::string escape_for_log(std::string_view text);

// Whether a Host header value ("name", "name:port", "[v6]:port") names one of
// `allowed` (lower-case names without port; "*" allows any).
bool host_allowed(std::string_view host_header, const std::vector<std::string>& allowed);

}  // namespace moonbrick::server
