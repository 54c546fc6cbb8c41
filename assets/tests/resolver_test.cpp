// The resolver against a small table generated from tests/fixture/ (and two
// hand-made variants of it: one with damaged streams, one without an entry
// document), one case per rule and edge case of app-origin serving.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "detail.hpp"
#include "fixture_table.hpp"
#include "moonbrick/assets.hpp"

namespace moonbrick::assets {
namespace {

using testing::fixture_bytes;
using testing::fixture_table;

// Default origin for every case: passed to resolve() as the allowed origin and expected back
// verbatim in Access-Control-Allow-Origin; only the server-origin cases override it.
constexpr std::string_view kOrigin = "moonbrick://localhost";
// UTF-8 encoding of U+FFFD, the replacement character the lossy conversions insert for each
// ill-formed subpart.
const std::string kFffd = "\xEF\xBF\xBD";

// Compresses with Brotli quality 5, window 22 and generic mode into a buffer sized by the
// encoder's worst-case bound plus slack, then trims it to the written size; a failed encode is
// recorded by EXPECT_TRUE but still returns the buffer.
std::string brotli(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Views a string's bytes as the unsigned pointer an Entry holds; the pointer is only valid while
// the string lives, which is why the streams below are function-local statics that last for the
// whole run.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Streams that must all count as absent entries.
const std::string& garbage() { static const std::string s = "this is not a Brotli stream at all"; return s; }
// A valid stream stored under /broken.html, so that /broken, whose own stream is garbage, falls
// through to its .html sibling instead of to the entry document.
const std::string& good_html() { static const std::string s = brotli("<!DOCTYPE html><p>broken's fallback</p>"); return s; }
const std::string& good_js() { static const std::string s = brotli("export default 1;\n"); return s; }
// A complete valid stream followed by four stray bytes; decoding must reject the extra input
// rather than stop at the stream's end.
const std::string& trailing() { static const std::string s = good_js() + "junk"; return s; }

// Copies the fixture entries, dropping /index.html unless keep_index, then appends the damaged
// entries. Each Entry is {key, data, compressed size, recorded plain size}, and a recorded size of
// 0 means unknown.
std::vector<Entry> with_damaged_entries(bool keep_index) {
  std::vector<Entry> entries;
  for (const Entry& e : fixture_table().entries)
    if (keep_index || e.key != "/index.html") entries.push_back(e);
  entries.push_back({"/broken", bytes(garbage()), garbage().size(), 0});
  entries.push_back({"/broken.html", bytes(good_html()), good_html().size(), 0});
  entries.push_back({"/broken.js", bytes(garbage()), garbage().size(), 0});
  // Only the first half of a valid stream, so the decoder runs out of input.
  entries.push_back({"/truncated.js", bytes(good_js()), good_js().size() / 2, 0});
  entries.push_back({"/trailing.js", bytes(trailing()), trailing().size(), 0});
  // The stream decodes fine, but its recorded size of 5 is smaller than the real output, which
  // decompress treats as failure (compare the plain.size() - 1 check in the Decompress test).
  entries.push_back({"/short.js", bytes(good_js()), good_js().size(), 5});   // recorded size too small
  entries.push_back({"/long.js", bytes(good_js()), good_js().size(), 500});  // recorded size too large
  // The appended keys break the key order, so the list is re-sorted to match the sorted, unique
  // key order the generated tables keep.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return entries;
}

// Selects one of three tables: the generated fixture, the fixture plus damaged entries, or the
// same without /index.html.
enum class Which { kFixture, kDamaged, kNoIndex };

// Builds both hand-made tables once, on first use. The entry vectors are declared before the
// Tables made from them, so they exist when those Tables are constructed and stay alive for as
// long as the Tables do.
const Table& table(Which which) {
  static const std::vector<Entry> damaged = with_damaged_entries(true);
  static const std::vector<Entry> no_index = with_damaged_entries(false);
  static const Table damaged_table{damaged, {}};
  static const Table no_index_table{no_index, {}};
  switch (which) {
    case Which::kFixture: return fixture_table();
    case Which::kDamaged: return damaged_table;
    case Which::kNoIndex: return no_index_table;
  }
  // Unreachable for the three enumerators; it only gives every path a return value.
  return fixture_table();
}

struct Case {
  const char* name;
  Which which;
  std::string url;
  // Expected HTTP status; the table uses 200 for a served entry and 500 for the not-found answer.
  int status;
  std::string type;
  std::string file;  // fixture file whose bytes are the body, or empty
  std::string body;  // the body itself when `file` is empty
  std::string origin = std::string(kOrigin);
};

// Expected body of the fixture's legacy.html after lossy conversion, with one replacement
// character for each ill-formed part of its bytes. It is also what the extensionless /legacy must
// serve, since that request reaches the same key.
const std::string kLegacyLossy = "<p>caf" + kFffd + " " + kFffd + " done</p>\n";

// Each 500 case exposes the computed path P through the body "asset not found: P". For example,
// "/app.js%3Fv=1" shows "app.js?v=1": the query is cut before decoding, so an escaped question
// mark stays in the path. Likewise "/a%2F" shows "a/": the trailing slash is stripped only before
// decoding.
const Case kCases[] = {
    // The entry document and the origin prefix.
    {"root", Which::kFixture, "moonbrick://localhost/", 200, "text/html", "index.html", ""},
    {"origin_without_slash", Which::kFixture, "moonbrick://localhost", 200, "text/html", "index.html", ""},
    {"index_by_name", Which::kFixture, "moonbrick://localhost/index.html", 200, "text/html", "index.html", ""},
    {"other_scheme_gives_empty_path", Which::kFixture, "https://example.com/app.js", 200, "text/html", "index.html", ""},
    {"other_host_sharing_the_prefix", Which::kFixture, "moonbrick://localhostapp.js", 200, "text/html", "index.html", ""},
    {"other_host_names_no_path", Which::kNoIndex, "moonbrick://localhostevil/app.js", 500, "text/plain", "",
     "asset not found: index.html"},
    {"other_port", Which::kNoIndex, "moonbrick://localhost:8080/app.js", 500, "text/plain", "",
     "asset not found: index.html"},
    {"relative_url_is_not_ours", Which::kFixture, "/app.js", 200, "text/html", "index.html", ""},
    {"server_origin", Which::kFixture, "http://127.0.0.1:5150/app.js", 200, "text/javascript", "app.js", "",
     "http://127.0.0.1:5150"},
    // Query and fragment never take part.
    {"script", Which::kFixture, "moonbrick://localhost/app.js", 200, "text/javascript", "app.js", ""},
    {"script_with_query", Which::kFixture, "moonbrick://localhost/app.js?v=123&x=%2F", 200, "text/javascript", "app.js", ""},
    {"script_with_fragment", Which::kFixture, "moonbrick://localhost/app.js#top", 200, "text/javascript", "app.js", ""},
    {"fragment_before_question_mark", Which::kFixture, "moonbrick://localhost/app.js#a?b", 200, "text/javascript", "app.js", ""},
    {"manifest_with_time_stamp_query", Which::kFixture, "moonbrick://localhost/builds/latest.json?t=1789784293658", 200,
     "application/json", "builds/latest.json", ""},
    {"query_on_the_root", Which::kFixture, "moonbrick://localhost?x=1", 200, "text/html", "index.html", ""},
    {"escaped_question_mark_is_not_a_query", Which::kNoIndex, "moonbrick://localhost/app.js%3Fv=1", 500, "text/plain", "",
     "asset not found: app.js?v=1"},
    // Content types: the extension table when nothing is sniffed.
    {"module_script", Which::kFixture, "moonbrick://localhost/worker.mjs", 200, "text/javascript", "worker.mjs", ""},
    {"stylesheet", Which::kFixture, "moonbrick://localhost/style.css", 200, "text/css", "style.css", ""},
    {"empty_file", Which::kFixture, "moonbrick://localhost/empty.css", 200, "text/css", "", ""},
    {"text_starting_like_a_bitmap", Which::kFixture, "moonbrick://localhost/notes.txt", 200, "text/plain", "notes.txt", ""},
    {"binary_passes_unchanged", Which::kFixture, "moonbrick://localhost/raw.bin", 200, "application/octet-stream",
     "raw.bin", ""},
    // The sniffer wins over the extension.
    {"woff2_by_magic", Which::kFixture, "moonbrick://localhost/font.woff2", 200, "application/font-woff", "font.woff2", ""},
    {"icon_by_magic", Which::kFixture, "moonbrick://localhost/favicon.ico", 200, "image/vnd.microsoft.icon", "favicon.ico", ""},
    {"zip_by_magic", Which::kFixture, "moonbrick://localhost/pkg-a.zip", 200, "application/zip", "pkg-a.zip", ""},
    {"identical_zip", Which::kFixture, "moonbrick://localhost/pkg-b.zip", 200, "application/zip", "pkg-a.zip", ""},
    {"png_despite_unknown_extension", Which::kFixture, "moonbrick://localhost/picture.dat", 200, "image/png",
     "picture.dat", ""},
    {"svg_is_never_sniffed", Which::kFixture, "moonbrick://localhost/logo.svg", 200, "image/svg+xml", "logo.svg", ""},
    // Percent-escapes.
    {"escaped_dot", Which::kFixture, "moonbrick://localhost/favicon%2Eico", 200, "image/vnd.microsoft.icon", "favicon.ico", ""},
    {"escaped_dot_lower_case", Which::kFixture, "moonbrick://localhost/favicon%2eico", 200, "image/vnd.microsoft.icon",
     "favicon.ico", ""},
    {"escaped_utf8_and_space", Which::kFixture, "moonbrick://localhost/gr%C3%BC%C3%9Fe%20welt.txt", 200, "text/plain",
     "grüße welt.txt", ""},
    {"escaped_percent", Which::kFixture, "moonbrick://localhost/100%25.txt", 200, "text/plain", "100%.txt", ""},
    {"lone_percent_kept", Which::kFixture, "moonbrick://localhost/100%.txt", 200, "text/plain", "100%.txt", ""},
    {"escaped_slash_joins_the_path", Which::kFixture, "moonbrick://localhost/docs%2Findex.html", 200, "text/html",
     "docs/index.html", ""},
    {"invalid_utf8_escape", Which::kNoIndex, "moonbrick://localhost/%FF%C3x", 500, "text/plain", "",
     "asset not found: " + kFffd + kFffd + "x"},
    {"trailing_slash_removed_before_decoding", Which::kNoIndex, "moonbrick://localhost/a%2F", 500, "text/plain", "",
     "asset not found: a/"},
    // Slashes.
    {"double_leading_slash", Which::kFixture, "moonbrick://localhost//app.js", 200, "text/javascript", "app.js", ""},
    {"trailing_slash_on_a_file", Which::kFixture, "moonbrick://localhost/app.js/", 200, "text/javascript", "app.js", ""},
    {"only_one_trailing_slash_removed", Which::kNoIndex, "moonbrick://localhost/app.js//", 500, "text/plain", "",
     "asset not found: app.js/"},
    // The fallback chain: P, P.html, P/index.html, index.html.
    {"html_fallback", Which::kFixture, "moonbrick://localhost/about", 200, "text/html", "about.html", ""},
    {"directory_index", Which::kFixture, "moonbrick://localhost/docs", 200, "text/html", "docs/index.html", ""},
    {"directory_index_with_slash", Which::kFixture, "moonbrick://localhost/docs/", 200, "text/html", "docs/index.html", ""},
    {"client_route", Which::kFixture, "moonbrick://localhost/dashboard", 200, "text/html", "index.html", ""},
    {"client_route_with_query", Which::kFixture, "moonbrick://localhost/auth/callback?code=abc", 200, "text/html",
     "index.html", ""},
    {"directory_without_index", Which::kFixture, "moonbrick://localhost/builds/", 200, "text/html", "index.html", ""},
    {"api_is_never_forwarded", Which::kFixture, "moonbrick://localhost/api/auth/login", 200, "text/html", "index.html", ""},
    {"missing_script_gets_the_entry_document", Which::kFixture, "moonbrick://localhost/nope.js", 200, "text/html",
     "index.html", ""},
    // The type follows P and the bytes served; a missing .svg is not sniffed either.
    {"missing_svg_keeps_the_svg_type", Which::kFixture, "moonbrick://localhost/nope.svg", 200, "image/svg+xml",
     "index.html", ""},
    // Lossy UTF-8 for .html keys only.
    {"html_made_valid_utf8", Which::kFixture, "moonbrick://localhost/legacy.html", 200, "text/html", "", kLegacyLossy},
    {"html_fallback_also_lossy", Which::kFixture, "moonbrick://localhost/legacy", 200, "text/html", "", kLegacyLossy},
    // Damaged streams count as absent: the chain goes on.
    {"corrupt_stream_falls_to_html", Which::kDamaged, "moonbrick://localhost/broken", 200, "text/html", "",
     "<!DOCTYPE html><p>broken's fallback</p>"},
    {"corrupt_stream_falls_to_index", Which::kDamaged, "moonbrick://localhost/broken.js", 200, "text/html", "index.html", ""},
    {"truncated_stream", Which::kDamaged, "moonbrick://localhost/truncated.js", 200, "text/html", "index.html", ""},
    {"stray_bytes_after_stream", Which::kDamaged, "moonbrick://localhost/trailing.js", 200, "text/html", "index.html", ""},
    {"longer_than_recorded", Which::kDamaged, "moonbrick://localhost/short.js", 200, "text/html", "index.html", ""},
    {"shorter_than_recorded", Which::kDamaged, "moonbrick://localhost/long.js", 200, "text/html", "index.html", ""},
    {"corrupt_stream_without_index", Which::kNoIndex, "moonbrick://localhost/broken.js", 500, "text/plain", "",
     "asset not found: broken.js"},
    // Without an entry document the chain ends in the 500 answer naming P.
    {"no_index_root", Which::kNoIndex, "moonbrick://localhost/", 500, "text/plain", "", "asset not found: index.html"},
    {"no_index_other_url", Which::kNoIndex, "https://example.com/x", 500, "text/plain", "", "asset not found: index.html"},
    {"no_index_api", Which::kNoIndex, "moonbrick://localhost/api/vault/keys", 500, "text/plain", "",
     "asset not found: api/vault/keys"},
    {"no_index_query_cut", Which::kNoIndex, "moonbrick://localhost/nope.js?x=1#y", 500, "text/plain", "",
     "asset not found: nope.js"},
    {"no_index_still_serves_files", Which::kNoIndex, "moonbrick://localhost/style.css", 200, "text/css", "style.css", ""},
    {"no_index_server_origin", Which::kNoIndex, "http://127.0.0.1:5150/missing", 500, "text/plain", "",
     "asset not found: missing", "http://127.0.0.1:5150"},
};

// Name the case by its URL in failure messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.url; }

// Parameterised over kCases; each case runs as its own test, named after Case::name.
class Resolve : public ::testing::TestWithParam<Case> {};

TEST_P(Resolve, AnswersFromTheTable) {
  const Case& c = GetParam();
  // Every case resolves against its own table with its own origin, so the default-origin and
  // server-origin cases share one code path.
  const Response r = resolve(table(c.which), c.url, c.origin);
  EXPECT_EQ(r.status, c.status);
  // Exactly these headers, in this order: no caching or length header of our
  // own, never a wildcard origin, and the security headers on pages only.
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", c.type},
                                                              {"Access-Control-Allow-Origin", c.origin}};
  // Pages get their security headers computed for the key "/" + file. Cases that give only a
  // literal body therefore compare against the headers computed for "/".
  if (c.type == "text/html") {
    for (auto& h : html_security_headers(table(c.which), "/" + c.file)) headers.push_back(std::move(h));
  }
  EXPECT_EQ(r.headers, headers);
  // A case names either a fixture file or a literal body. The empty_file case names neither, so it
  // expects an empty body.
  const std::string expected = c.file.empty() ? c.body : fixture_bytes(c.file);
  // Stops the case when a named fixture yields no bytes, so a bad file name cannot silently match
  // an empty response body.
  if (!c.file.empty()) {
    ASSERT_FALSE(expected.empty()) << "fixture file missing: " << c.file;
  }
  EXPECT_EQ(r.body, expected);
}

// Uses the case names as test names, so each name must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AppOrigin, Resolve, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The generator stores byte-identical files once. Both keys must point at the very same stream
// pointer and size, not merely at equal bytes.
TEST(Resolve, IdenticalPackagesShareOneStream) {
  const Entry* a = find(fixture_table(), "/pkg-a.zip");
  const Entry* b = find(fixture_table(), "/pkg-b.zip");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->data, b->data);
  EXPECT_EQ(a->size, b->size);
}

// Lookup adds no leading slash and matches no prefix, longer key or other letter case. The empty
// key, the bare "/" and an empty table all give nullptr.
TEST(Resolve, FindIsExact) {
  EXPECT_NE(find(fixture_table(), "/app.js"), nullptr);
  for (std::string_view key : {"app.js", "/app.j", "/app.jsx", "/APP.JS", "", "/"})
    EXPECT_EQ(find(fixture_table(), key), nullptr) << key;
  EXPECT_EQ(find(Table{}, "/index.html"), nullptr);
}

// Lossy conversion: one U+FFFD per maximal ill-formed subpart.
TEST(Utf8Lossy, ReplacesIllFormedSequences) {
  const std::string f = kFffd;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80"},
      {"\x80", f},                                  // lone continuation byte
      {"a\xE2\x82" "b", "a" + f + "b"},             // truncated three-byte sequence
      {"\xE2\x82", f},                              // truncated at the end
      {"\xF0\x9F\x9A", f},                          // truncated four-byte sequence
      {"\xC0\xAF", f + f},                          // overlong form
      {"\xE0\x80\x80", f + f + f},                  // overlong three-byte form
      {"\xED\xA0\x80", f + f + f},                  // surrogate
      {"\xF4\x90\x80\x80", f + f + f + f},          // above U+10FFFF
      {"\xF5\x80", f + f},                          // never a lead byte
      {"\xFF\xFE", f + f},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(detail::utf8_lossy(in), out) << in;
    // utf8_valid_prefix gives the length of the longest valid leading run. It equals the input
    // size exactly when lossy conversion changes nothing. For example, "a\xE2\x82b" has a valid
    // prefix of 1, not 4, and its output differs from the input.
    EXPECT_EQ(detail::utf8_valid_prefix(in) == in.size(), in == out) << in;
  }
}

// Well-formed escapes are decoded in either hex case, malformed ones are kept literally, and the
// result is then made valid UTF-8. In "%%41", the first % is not followed by two hex digits, so it
// stays, and "%41" becomes "A".
TEST(PercentDecode, DecodesEscapesLossily) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/a%41b", "/aAb"},
      {"%2e%2E", ".."},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
      {"%C3", kFffd},
      {"%00", std::string(1, '\0')},
      {"a+b", "a+b"},  // "+" is not a space in a path
      {"\xE9t\xE9", kFffd + "t" + kFffd},  // raw bytes are checked as well
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(detail::percent_decode_lossy(in), out) << in;
}

TEST(Sniff, RecognisesMagicNumbersAndHtml) {
  using namespace std::string_literals;
  // A 30-byte buffer that starts with "BM" and has 0x28 at offset 14. Compare it with the "BMW"
  // text case below: the two leading letters alone do not make a bitmap.
  const std::string bmp = "BM"s + std::string(4, 'x') + std::string(8, '\0') + "\x28\0\0\0"s + std::string(12, '\0');
  // Each pair is the leading bytes and the expected sniffed type, where an empty type means not
  // recognised. The cases show that a tag needs a terminating byte after its name, that a
  // byte-order mark counts only before markup, and that SVG is never reported.
  const std::pair<std::string, std::string_view> cases[] = {
      {"wOFF\x00\x01\x00\x00"s, "application/font-woff"},
      {"wOF2\x00\x01\x00\x00"s, "application/font-woff"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/vnd.microsoft.icon"},
      {"\x00\x00\x01\x00\x00\x00"s, ""},  // an icon directory with no image
      {"PK\x03\x04rest"s, "application/zip"},
      {"PK\x05\x06rest"s, "application/zip"},
      {"PK\x07\x08rest"s, "application/zip"},
      {"\x89PNG\r\n\x1A\n...."s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {bmp, "image/bmp"},
      {"BMW is a car maker, said the text file.", ""},
      {"\0\0\0\x1C" "ftypavif"s, "image/avif"},
      {"\0\0\0\x18" "ftypmp42"s, "video/mp4"},
      {"%PDF-1.7", "application/pdf"},
      {"\x1F\x8B\x08\0"s, "application/gzip"},
      {"\0asm\x01\0\0\0"s, "application/wasm"},
      {"<!DOCTYPE html>\n<html>", "text/html"},
      {"<!doctype HTML>", "text/html"},
      {" \t\r\n<html lang=\"en\">", "text/html"},
      {"\xEF\xBB\xBF<!DOCTYPE html>", "text/html"},
      {"\xEF\xBB\xBF body{}", ""},
      {"<HEAD>", "text/html"},
      {"<script>x()</script>", "text/html"},
      {"<p>para", "text/html"},
      {"<!-- comment -->", "text/html"},
      {"<pre>not a recognised tag", ""},
      {"<html", ""},  // no terminating byte
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
      {"export const x = '<html>';", ""},
      {"{\"id\":\"x\"}", ""},
      {"body{color:red}", ""},
      {"", ""},
  };
  for (const auto& [in, type] : cases) EXPECT_EQ(detail::sniff(in), type) << in;
}

// Only the last extension counts, matched case-sensitively. Unknown, uppercase, empty or missing
// extensions all give text/html, and .woff2 is left out of the table because the sniffer handles
// it.
TEST(ContentType, ExtensionTable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.css", "text/css"},           {"a.less", "text/css"},
      {"a.sass", "text/css"},          {"a.styl", "text/css"},
      {"a.csv", "text/csv"},           {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},     {"a.mjs", "text/javascript"},
      {"a.json", "application/json"},  {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},          {"a.bin", "application/octet-stream"},
      {"a.rtf", "application/rtf"},    {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},         {"a.woff2", "text/html"},
      {"archive.tar.gz", "text/html"}, {"Makefile", "text/html"},
      {"v1.2/readme", "text/html"},    {"a.JS", "text/html"},
      {"a.", "text/html"},             {"", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(detail::type_by_extension(path), type) << path;
}

// The sniffed type wins over the extension except for .svg keys, which keep image/svg+xml even
// over HTML or PNG bytes. Empty bytes with no extension end at text/html.
TEST(ContentType, SniffedFirstExceptForSvg) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"page.txt", "<html><body>", "text/html"},
      {"page.js", "\x89PNG\r\n\x1A\n", "image/png"},
      {"logo.svg", "<html><body>", "image/svg+xml"},
      {"logo.svg", "\x89PNG\r\n\x1A\n", "image/svg+xml"},
      {"notes.txt", "plain words", "text/plain"},
      {"route", "", "text/html"},
  };
  for (const auto& [path, bytes, type] : cases) EXPECT_EQ(detail::content_type(path, bytes), type) << path;
}

// Builds roughly 100 KB of comma-separated numbers. Decoding must succeed both with the exact
// recorded plain size and with 0 (unknown), where the output buffer has to grow.
TEST(Decompress, GrowsWhenThePlainSizeIsUnknown) {
  std::string plain;
  for (int i = 0; i < 20000; ++i) plain += std::to_string(i * 7919 % 10007) + ",";
  const std::string stream = brotli(plain);
  for (std::size_t recorded : {std::size_t{0}, plain.size()}) {
    const auto out = detail::decompress(Entry{"/x", bytes(stream), stream.size(), recorded});
    ASSERT_TRUE(out.has_value()) << recorded;
    EXPECT_EQ(*out, plain);
  }
  // A recorded size one byte short, a stream missing its last byte, and an empty stream must each
  // give no value rather than a partial result.
  EXPECT_FALSE(detail::decompress(Entry{"/x", bytes(stream), stream.size(), plain.size() - 1}).has_value());
  EXPECT_FALSE(detail::decompress(Entry{"/x", bytes(stream), stream.size() - 1, 0}).has_value());
  EXPECT_FALSE(detail::decompress(Entry{"/x", bytes(stream), 0, 0}).has_value());
}

}  // namespace
}  // namespace moonbrick::assets
