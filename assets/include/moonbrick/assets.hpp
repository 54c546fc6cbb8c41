// The web UI compiled into the program: the asset table and the resolver that
// answers one app-origin request from it. Pure C++, no GTK, shared by the desktop
// shell and moonbrick_server.
//
//   const auto& table = moonbrick::assets::embedded_table();
//   auto response = moonbrick::assets::resolve(table, "moonbrick://localhost/favicon.ico",
//                                              "moonbrick://localhost");
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonbrick::assets {

// One file of the web build: its request path and its bytes as one Brotli stream.
struct Entry {
  std::string_view key;  // starts with "/", e.g. "/_assets/entry.css"
  const unsigned char* data;
  std::size_t size;
  // Size of the decompressed file, written by the generator so the resolver can
  // allocate the answer once. 0 means "unknown" (hand-built tables): the
  // resolver then grows its buffer as the stream decodes.
  std::size_t plain_size = 0;
};

// The inline <script> elements of one HTML document, as content-security
// tokens ("'sha256-…'") in document order.
struct DocumentScripts {
  std::string_view key;  // "/index.html"
  std::span<const std::string_view> tokens;
};

// Read-only table, entries sorted by key. Byte-identical files share one stream.
struct Table {
  std::span<const Entry> entries;
  // "'sha256-" + Base64(SHA-256(plain script)) + "'" for every script asset.
  std::span<const std::string_view> script_tokens;
  // Documents with inline scripts, sorted by key.
  std::span<const DocumentScripts> documents = {};
};

// The table generated from the web build at compile time.
const Table& embedded_table();

// Exact-key look-up; nullptr when absent.
const Entry* find(const Table& table, std::string_view key);

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

// The Content-Security-Policy of the HTML answer served under `key`: same-origin
// everything, the hashes of that document's own inline scripts, and the outside
// hosts the web UI calls (the one list of them is in security_policy.cpp).
std::string content_security_policy(const Table& table, std::string_view key);

// The headers every HTML answer carries besides its type: the policy above,
// nosniff and no referrer. Shared by the desktop's app origin and moonbrick_server.
std::vector<std::pair<std::string, std::string>> html_security_headers(const Table& table, std::string_view key);

// Answers one request. `url` is the full request URL as text; `origin` is the
// window's own origin ("moonbrick://localhost" in the desktop app), which is both
// the prefix a URL must carry and the value of Access-Control-Allow-Origin.
// Method, request headers and body never matter, so they are not parameters.
//
// Query and fragment are ignored; a URL outside `origin` asks for the entry
// document. The path is percent-decoded (invalid UTF-8 becomes U+FFFD) and
// looked up as P, P.html, P/index.html, then /index.html, so client-side routes
// reload into the web UI. A hit is answered 200 with Content-Type (sniffed
// from the bytes, else by extension; .svg by extension only),
// Access-Control-Allow-Origin, and when the type is text/html the
// html_security_headers; .html bodies are made valid UTF-8. A miss, or a
// stream that does not decompress, ends in 500 "asset not found: P" as
// text/plain. Pure and thread-safe: every call decompresses its entry again.
Response resolve(const Table& table, std::string_view url, std::string_view origin);

}  // namespace moonbrick::assets
