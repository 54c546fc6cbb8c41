// Runs the fuzz target over a generated corpus: URLs assembled at random (fixed
// seed) from the pieces that matter to the resolver. The target aborts on a
// broken invariant, which fails this test with the offending input printed.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int run(const std::string& input) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(ResolveFuzz, GeneratedUrlsKeepTheInvariants) {
  const std::vector<std::string_view> pieces = {
      "/", "//", "?", "#", "%", "%2", "%2F", "%2f", "%2E", "%25", "%C3", "%A9", "%C3%BC", "%E2%82", "%F0%9F%9A%80",
      "%FF", "%00", "\xFF", "\xC3", "\xC3\xBC", ".", "..", ".html", "/index.html", "index", "app.js", "docs",
      "legacy", "favicon", ".ico", "pkg-a.zip", "api", "about", "x", " ", "moonbrick://localhost", "localhost",
      "https://example.com", ":8080", "broken", ".svg"};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string input(1, static_cast<char>(next() & 0xFF));  // the first byte picks the URL's form
    const int n = static_cast<int>(next() % 8);
    for (int k = 0; k < n; ++k) input += pieces[next() % pieces.size()];
    ASSERT_EQ(run(input), 0);
  }
  // Corner inputs, by hand.
  for (const std::string& s : {std::string(), std::string(1, '\1'), std::string("\1%"), std::string("\1/%F"),
                               std::string("\0moonbrick://localhost", 22), std::string(4096, '/')})
    ASSERT_EQ(run(s), 0);
}

}  // namespace
