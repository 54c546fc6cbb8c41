// Fuzz target for the resolver's URL handling. Any input is one request URL
// against the fixture table; the answer must keep the resolver's promises:
//   - status 200 or 500, exactly Content-Type then Access-Control-Allow-Origin,
//     the latter always the window's origin;
//   - a 200 body is the decompressed bytes of a table entry (made valid UTF-8 for
//     .html keys); a 500 body is "asset not found: " + valid UTF-8 text;
//   - the decoded path is valid UTF-8, and lossy conversion is idempotent.
// Built as a libFuzzer binary with clang (MOONBRICK_FUZZ=ON), and run over a
// generated corpus by the unit tests with any compiler.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "detail.hpp"
#include "fixture_table.hpp"
#include "moonbrick/assets.hpp"

namespace {

void check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "resolver invariant broken: %s\ninput: ", what);
  for (unsigned char c : input) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool valid_utf8(std::string_view s) { return moonbrick::assets::detail::utf8_valid_prefix(s) == s.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace moonbrick::assets;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kOrigin = "moonbrick://localhost";
  // Half the inputs are paths under our origin, so the fuzzer need not guess it.
  const std::string url = !input.empty() && (input[0] & 1) ? std::string(kOrigin) + std::string(input.substr(1))
                                                           : std::string(input);

  const std::string path = detail::request_path(url, kOrigin);
  check(valid_utf8(path), "path is not UTF-8", input);
  const std::string lossy = detail::utf8_lossy(input);
  check(valid_utf8(lossy) && detail::utf8_lossy(lossy) == lossy, "lossy conversion", input);
  (void)detail::sniff(input);

  const Table& table = testing::fixture_table();
  const Response r = resolve(table, url, kOrigin);
  const bool page = r.headers.size() > 0 && r.headers[0].second == "text/html";
  check(r.headers.size() == (page ? 5u : 2u) && r.headers[0].first == "Content-Type" &&
            r.headers[1] == std::pair<std::string, std::string>{"Access-Control-Allow-Origin", std::string(kOrigin)},
        "headers", input);
  if (r.status == 500) {
    check(r.headers[0].second == "text/plain", "500 type", input);
    check(r.body == "asset not found: " + path && valid_utf8(r.body), "500 body", input);
    check(false, "the fixture has an entry document, so nothing may end in 500", input);
  } else {
    check(r.status == 200, "status", input);
    bool matched = false;
    for (const Entry& e : table.entries) {
      const auto plain = detail::decompress(e);
      if (!plain) continue;
      const std::string expected = e.key.ends_with(".html") ? detail::utf8_lossy(*plain) : *plain;
      if (expected == r.body) matched = true;
    }
    check(matched, "200 body is no entry's bytes", input);
    check(r.headers[0].second == detail::content_type(path, r.body), "content type", input);
  }
  return 0;
}
