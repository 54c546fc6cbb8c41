/*
 * Sends each whole request either to the backend (targets under /api) or to the asset table, and
 * builds the layer's own refusals. It also supplies the checks the HTTP layer makes before a
 * handler runs: whether a target can be answered on the I/O thread, and whether a Host header
 * names an allowed host. escape_for_log turns request text into one printable line. None of these
 * functions keeps state of its own.
 */
#include "http_handler.hpp"

#include <cctype>
#include <cstdio>

#include "web_assets.hpp"

namespace moonbrick::server {
namespace {

// The cast to unsigned char comes first because passing a negative char (a byte of 0x80 or above
// where char is signed) to std::tolower is undefined behaviour.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view refusal_text(int status) {
  switch (status) {
    case 400: return "Bad request.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 408: return "The request took too long to arrive.";
    case 413: return "Request body is too large.";
    case 414: return "Request target is too long.";
    case 415: return "Unsupported media type.";
    case 421: return "This server does not answer for that host name.";
    case 431: return "Request header is too large.";
    case 501: return "Not implemented.";
    case 503: return "The server is busy; try again shortly.";
    default: return status >= 500 ? "Internal server error." : "Request refused.";
  }
}

}  // namespace

bool is_api_target(std::string_view target) {
  // The three forms keep "/apix" or "/api-docs" out of the backend, which a bare prefix test on
  // "/api" would let in.
  return target == "/api" || target.starts_with("/api/") || target.starts_with("/api?");
}

bool answers_without_blocking(std::string_view target) {
  if (!is_api_target(target)) return true;
  // The query is cut off first, so "/api/health?x=1" also counts.
  return target.substr(0, target.find('?')) == "/api/health";
}

HttpAnswer refusal(int status, std::string_view target) {
  HttpAnswer a;
  a.status = status;
  const std::string_view text = refusal_text(status);
  if (target.empty() || is_api_target(target)) {
    a.headers = {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}};
    // The text comes from the fixed table above, none of whose entries holds a quote or backslash,
    // so it goes into the JSON without escaping.
    a.body = std::string(R"({"error":")") + std::string(text) + "\"}";
  } else {
    a.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    a.body = std::string(text) + "\n";
  }
  return a;
}

HttpAnswer answer_request(backend::Backend& backend, const std::string& origin, HttpRequest request) {
  if (is_api_target(request.target)) {
    backend::Request in;
    in.method = std::move(request.method);
    in.path = std::move(request.target);
    in.headers = std::move(request.headers);
    in.body = std::move(request.body);
    in.client = std::move(request.client);
    backend::Response out = backend.handle(in);
    return {out.status, std::move(out.headers), std::move(out.body)};
  }
  WebAnswer out = web_asset(origin + request.target, origin);
  HttpAnswer a{out.status, {}, std::move(out.body)};
  for (auto& [name, value] : out.headers) {
    // Matched in any case; the layer sets Content-Length from the body it actually sends.
    if (!iequals(name, "Content-Length")) a.headers.emplace_back(std::move(name), std::move(value));
  }
  return a;
}

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed) {
  while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
  std::string_view name = host;
  // Brackets are kept, so "[::1]:5150" yields "[::1]", matching the allowed entry as written; a
  // missing "]" or text after it other than ":port" is refused.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
  }
  // A fully qualified name may end in a dot ("localhost.").
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  // An empty name (e.g. ":80") is refused even when "*" is allowed; a lone "." is kept by the size
  // check above.
  if (name.empty()) return false;
  for (const auto& a : allowed) {
    if (a == "*" || iequals(a, name)) return true;
  }
  return false;
}

}  // namespace moonbrick::server
