// The generator's output checked against its sources, for the fixture table and
// for the real table built from the web build: every file is there under its
// key and decompresses to its exact bytes, identical files share one stream,
// and the script tokens match digests computed by sha256sum.

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "detail.hpp"
#include "fixture_table.hpp"
#include "moonbrick/assets.hpp"

namespace moonbrick::assets {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The digest from coreutils, not from the library the generator uses.
std::string sha256sum(const fs::path& file) {
  FILE* pipe = popen(("sha256sum -b -- " + shell_quote(file.string())).c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool ok = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  if (!ok) return {};
  std::string digest;
  for (int i = 0; i < 64; i += 2) digest += static_cast<char>(std::stoi(std::string(line + i, 2), nullptr, 16));
  return digest;
}

std::string base64(const std::string& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// key → path of every file under `dir`.
std::map<std::string, fs::path> files_under(const fs::path& dir) {
  std::map<std::string, fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      std::string key = "/";
      key += fs::relative(e.path(), dir).generic_string();
      files[key] = e.path();
    }
  return files;
}

std::string bare_decode(const Entry& e) {
  std::string out(e.plain_size, '\0');
  std::size_t size = out.size();
  const auto r = BrotliDecoderDecompress(e.size, e.data, &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return "<corrupt>";
  out.resize(size);
  return out;
}

struct Source {
  const char* name;
  const Table& (*table)();
  const char* dir;
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name << " table from " << s.dir; }

class RoundTrip : public ::testing::TestWithParam<Source> {};

TEST_P(RoundTrip, EveryFileUnderItsKeyWithItsExactBytes) {
  const Table& table = GetParam().table();
  const auto files = files_under(GetParam().dir);
  ASSERT_FALSE(files.empty());
  ASSERT_EQ(table.entries.size(), files.size());
  auto file = files.begin();
  for (std::size_t i = 0; i < table.entries.size(); ++i, ++file) {
    const Entry& e = table.entries[i];
    if (i > 0) {
      EXPECT_LT(table.entries[i - 1].key, e.key) << "keys must be sorted and unique";
    }
    EXPECT_EQ(e.key, file->first);
    const std::string plain = read_bytes(file->second);
    EXPECT_EQ(e.plain_size, plain.size()) << e.key;
    EXPECT_EQ(bare_decode(e), plain) << e.key;
    EXPECT_EQ(find(table, e.key), &e);
  }
}

TEST_P(RoundTrip, IdenticalFilesShareOneStream) {
  const Table& table = GetParam().table();
  const auto files = files_under(GetParam().dir);
  std::map<std::string, const unsigned char*> stream_of;  // plain bytes → stream
  std::map<const unsigned char*, std::string> plain_of;
  for (const Entry& e : table.entries) {
    const std::string plain = read_bytes(files.at(std::string(e.key)));
    const auto [it, fresh] = stream_of.emplace(plain, e.data);
    EXPECT_EQ(it->second, e.data) << e.key << " repeats another file's bytes in a second stream";
    const auto [p, new_stream] = plain_of.emplace(e.data, plain);
    EXPECT_EQ(p->second, plain) << e.key << " shares a stream with different bytes";
  }
}

TEST_P(RoundTrip, ScriptTokensMatchSha256sum) {
  const Table& table = GetParam().table();
  std::vector<std::string> expected;
  for (const auto& [key, path] : files_under(GetParam().dir))
    if (key.ends_with(".js") || key.ends_with(".mjs")) expected.push_back("'sha256-" + base64(sha256sum(path)) + "'");
  std::vector<std::string> actual(table.script_tokens.begin(), table.script_tokens.end());
  EXPECT_EQ(actual, expected);
  for (const auto& token : actual) EXPECT_EQ(token.size(), 53u) << token;
}

TEST_P(RoundTrip, EntryDocumentServedAsHtml) {
  const std::string index = read_bytes(fs::path(GetParam().dir) / "index.html");
  ASSERT_FALSE(index.empty());
  // The root, a folder that exists only as a prefix of keys, client-side routes
  // and anything under /api all end at the entry document.
  for (const char* path : {"/", "", "/index.html", "/_assets/", "/dashboard", "/vault?tab=keys", "/api/auth/login",
                           "/auth/callback?code=x"}) {
    const Response r = resolve(GetParam().table(), std::string("moonbrick://localhost") + path, "moonbrick://localhost");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, index) << path;
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "text/html"}, {"Access-Control-Allow-Origin", "moonbrick://localhost"}};
    for (auto& h : html_security_headers(GetParam().table(), "/index.html")) headers.push_back(std::move(h));
    EXPECT_EQ(r.headers, headers) << path;
  }
}

// Every key is served as itself, with or without a query, through resolve().
TEST_P(RoundTrip, EveryKeyResolvesToItsFile) {
  const auto files = files_under(GetParam().dir);
  for (const Entry& e : GetParam().table().entries) {
    std::string escaped;  // spaces and bytes outside ASCII as percent-escapes
    for (unsigned char c : e.key) {
      if (c > 0x20 && c < 0x7F && c != '%' && c != '?' && c != '#') {
        escaped += static_cast<char>(c);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        escaped += '%';
        escaped += kHex[c >> 4];
        escaped += kHex[c & 15];
      }
    }
    const Response r = resolve(GetParam().table(), "moonbrick://localhost" + escaped + "?v=1", "moonbrick://localhost");
    EXPECT_EQ(r.status, 200) << e.key;
    const std::string plain = read_bytes(files.at(std::string(e.key)));
    EXPECT_EQ(r.body, e.key.ends_with(".html") ? detail::utf8_lossy(plain) : plain) << e.key;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, RoundTrip,
                         ::testing::Values(Source{"fixture", &testing::fixture_table, MOONBRICK_FIXTURE_DIR},
                                           Source{"embedded", &embedded_table, MOONBRICK_WEB_DIR}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every inline script of every HTML document is in that document's policy by
// its sha256sum, and nothing else is added to script-src.
TEST_P(RoundTrip, PoliciesHashEveryInlineScript) {
  const auto files = files_under(GetParam().dir);
  const std::regex script(R"(<script([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  for (const auto& [key, path] : files) {
    if (!key.ends_with(".html")) continue;
    const std::string html = read_bytes(path);
    std::string expected = "script-src 'self'";
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
      if (std::regex_search((*it)[1].str(), std::regex(R"((^|\s)src\s*=)", std::regex::icase))) continue;
      const fs::path tmp = fs::temp_directory_path() / ("moonbrick-inline-" + std::to_string(getpid()) + ".js");
      std::ofstream(tmp, std::ios::binary) << (*it)[2].str();
      expected += " 'sha256-" + base64(sha256sum(tmp)) + "'";
      fs::remove(tmp);
    }
    const std::string policy = content_security_policy(GetParam().table(), key);
    EXPECT_NE(policy.find(expected + ";"), std::string::npos) << key << "\n" << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  }
}

TEST(RoundTrip, FixtureInlineScriptsAreHashedAsTheBrowserSeesThem) {
  const Table& table = testing::fixture_table();
  ASSERT_EQ(table.documents.size(), 1u);
  EXPECT_EQ(table.documents[0].key, "/scripted.html");
  // Worked out by hand: the plain inline script, the module one with its line
  // breaks, and the one whose data-src is no src; the external script is left out.
  const std::vector<std::string> expected = {"'sha256-Aif1QuaDxF56ZK3+IyoelKcjrWC+BWl5ZGfcO1AMmA4='",
                                             "'sha256-tqIazp6vFQMISdU0eVh8kuXvrEzctYRaCbCrmdqO+Jc='",
                                             "'sha256-1vIgIWXyHfeq4xIUyO8pNsnX7wdcImPMAuTnMw3rFVA='"};
  EXPECT_EQ(std::vector<std::string>(table.documents[0].tokens.begin(), table.documents[0].tokens.end()), expected);
  const std::string policy = content_security_policy(table, "/scripted.html");
  EXPECT_NE(policy.find("script-src 'self' " + expected[0] + " " + expected[1] + " " + expected[2] + ";"),
            std::string::npos)
      << policy;
  // A document without inline scripts allows none.
  EXPECT_NE(content_security_policy(table, "/about.html").find("script-src 'self';"), std::string::npos);
  // The page answer carries the policy and its companions.
  const Response r = resolve(table, "moonbrick://localhost/scripted", "moonbrick://localhost");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/html"},
      {"Access-Control-Allow-Origin", "moonbrick://localhost"},
      {"Content-Security-Policy", policy},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"}};
  EXPECT_EQ(r.headers, headers);
  // Not on other answers: a stylesheet, a script, the not-found text.
  for (const char* path : {"/style.css", "/app.js"}) {
    EXPECT_EQ(resolve(table, std::string("moonbrick://localhost") + path, "moonbrick://localhost").headers.size(), 2u)
        << path;
  }
}

TEST(RoundTrip, PolicyNamesOnlyTheOutsideHostsTheWebUiUses) {
  const std::string policy = content_security_policy(embedded_table(), "/index.html");
  for (const char* part : {"default-src 'self'", "object-src 'none'", "frame-ancestors 'none'", "base-uri 'self'",
                           "connect-src 'self' https://www.googleapis.com https://generativelanguage.googleapis.com "
                           "https://fal.run https://api.iconify.design;",
                           "font-src 'self' https://fonts.gstatic.com;", "img-src 'self' data: blob: "}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part << "\n" << policy;
  }
  // No wildcard source, no eval.
  for (const char* never : {" * ", " *;", "unsafe-eval", "http:", "https:;", "https: "}) {
    EXPECT_EQ(policy.find(never), std::string::npos) << never << "\n" << policy;
  }
}

// Anchors for the helpers above: a digest worked out once by hand, and the two
// scripts of the fixture in key order.
TEST(RoundTrip, FixtureTokensAreKnown) {
  const auto& tokens = testing::fixture_table().script_tokens;
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], "'sha256-QDI4j6u35Lur9uiktct4WsG+/imbiXQlYTSJQNPEPkk='");  // /app.js
  EXPECT_EQ(tokens[1], "'sha256-JupM2+SFpOpz91dszbPhe/PMfRLe9SSW7ESIRctN8EQ='");  // /worker.mjs
  EXPECT_EQ(base64(sha256sum(fs::path(MOONBRICK_FIXTURE_DIR) / "app.js")), "QDI4j6u35Lur9uiktct4WsG+/imbiXQlYTSJQNPEPkk=");
}

}  // namespace
}  // namespace moonbrick::assets
