// The app-origin resolver: one request URL in, one response out, straight from
// the compiled-in asset table. No state and no cache: every request decompresses
// its entry again, so the table costs nothing until a page asks for a file.

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "detail.hpp"
#include "moonbrick/assets.hpp"

namespace moonbrick::assets {
namespace detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one. `*subpart` receives the length of the maximal
// ill-formed subpart in that case (at least 1), which is what one U+FFFD covers.
std::size_t utf8_sequence(std::string_view s, std::size_t* subpart) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  *subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) {
      *subpart = i;
      return 0;
    }
    const unsigned char c = b(i);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      *subpart = i;
      return 0;
    }
  }
  return need;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::uint32_t le32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// HTML is recognised the way browsers do it: optional byte-order mark and white space, then
// one of these tags (any case) followed by a space or ">".
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P",   "<!--"};

bool looks_like_html(std::string_view s) {
  // Editors on some systems start text files with a byte-order mark.
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  std::size_t i = 0;
  while (i < s.size() && (s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r' || s[i] == ' ')) ++i;
  s.remove_prefix(i);
  for (std::string_view tag : kHtmlTags) {
    if (s.size() > tag.size() && starts_with_nocase(s, tag) && (s[tag.size()] == ' ' || s[tag.size()] == '>'))
      return true;
  }
  return false;
}

// "BM" alone is too weak (plenty of text starts with it): also require the zero
// reserved fields and a known DIB header size.
bool looks_like_bmp(std::string_view s) {
  if (s.size() < 26 || !s.starts_with("BM")) return false;
  if (le32(s, 6) != 0) return false;
  switch (le32(s, 14)) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: return true;
    default: return false;
  }
}

std::string key_for(std::string_view p) {
  if (p.starts_with('/')) return std::string(p);
  std::string key;
  key.reserve(p.size() + 1);
  key += '/';
  key += p;
  return key;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view bytes) {
  std::size_t subpart = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are the common case; skip them without the full check.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(bytes.substr(i), &subpart);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string utf8_lossy(std::string_view bytes) {
  std::size_t subpart = 0;
  std::size_t i = utf8_valid_prefix(bytes);
  if (i == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    const std::size_t n = utf8_sequence(bytes.substr(i), &subpart);
    if (n == 0) {
      out += kReplacement;
      i += subpart;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::string_view sniff(std::string_view s) {
  const auto has = [&](std::size_t at, std::string_view magic) {
    return s.size() >= at + magic.size() && s.substr(at, magic.size()) == magic;
  };
  using namespace std::string_view_literals;
  if (has(0, "wOFF") || has(0, "wOF2")) return "application/font-woff";
  if (has(0, "\x00\x00\x01\x00"sv) && s.size() >= 6 && (s[4] != 0 || s[5] != 0)) return "image/vnd.microsoft.icon";
  if (has(0, "PK\x03\x04") || has(0, "PK\x05\x06") || has(0, "PK\x07\x08")) return "application/zip";
  if (has(0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (has(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (has(0, "GIF87a") || has(0, "GIF89a")) return "image/gif";
  if (has(0, "RIFF") && has(8, "WEBP")) return "image/webp";
  if (has(0, "RIFF") && has(8, "WAVE")) return "audio/wav";
  if (looks_like_bmp(s)) return "image/bmp";
  if (has(4, "ftypavif") || has(4, "ftypavis")) return "image/avif";
  if (has(4, "ftyp")) return "video/mp4";
  if (has(0, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (has(0, "OggS\x00"sv)) return "audio/ogg";
  if (has(0, "%PDF-")) return "application/pdf";
  if (has(0, "\x1F\x8B\x08")) return "application/gzip";
  if (has(0, "\x00""asm"sv)) return "application/wasm";
  if (has(0, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (has(0, "OTTO")) return "font/otf";
  if (looks_like_html(s)) return "text/html";
  return {};
}

std::string_view type_by_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = path.substr(dot + 1);
  struct Mapping {
    std::string_view ext, type;
  };
  static constexpr Mapping kTable[] = {
      {"css", "text/css"},       {"less", "text/css"},
      {"sass", "text/css"},      {"styl", "text/css"},
      {"csv", "text/csv"},       {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& m : kTable)
    if (m.ext == ext) return m.type;
  return "text/html";
}

std::string_view content_type(std::string_view path, std::string_view bytes) {
  if (!path.ends_with(".svg")) {
    const std::string_view sniffed = sniff(bytes);
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  return type_by_extension(path);
}

namespace {

using DecoderPtr = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// Decodes the rest of the stream into out[produced, capacity). kDone only when
// the stream ended exactly at the end of its bytes.
enum class Step { kDone, kNeedsRoom, kCorrupt };
Step decode_into(BrotliDecoderState* decoder, std::size_t* in_left, const std::uint8_t** in, char* out,
                 std::size_t capacity, std::size_t* produced) {
  std::size_t out_left = capacity - *produced;
  auto* next_out = reinterpret_cast<std::uint8_t*>(out) + *produced;
  const BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder, in_left, in, &out_left, &next_out, nullptr);
  *produced = capacity - out_left;
  if (r == BROTLI_DECODER_RESULT_SUCCESS) return *in_left == 0 ? Step::kDone : Step::kCorrupt;  // stray bytes
  if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return Step::kNeedsRoom;
  return Step::kCorrupt;  // corrupt or truncated
}

}  // namespace

std::optional<std::string> decompress(const Entry& entry) {
  DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::size_t in_left = entry.size;
  const std::uint8_t* in = entry.data;
  std::size_t produced = 0;
  std::string out;
  if (entry.plain_size != 0) {
    // The generator recorded the plain size: one allocation, one decoder call,
    // and no zero-filling of a buffer the decoder overwrites anyway.
    Step step = Step::kCorrupt;
#if defined(__cpp_lib_string_resize_and_overwrite)
    out.resize_and_overwrite(entry.plain_size, [&](char* buf, std::size_t n) {
      step = decode_into(decoder.get(), &in_left, &in, buf, n, &produced);
      return produced;
    });
#else
    out.resize(entry.plain_size);
    step = decode_into(decoder.get(), &in_left, &in, out.data(), out.size(), &produced);
#endif
    // Needing more room means the stream is longer than recorded.
    if (step != Step::kDone || produced != entry.plain_size) return std::nullopt;
    return out;
  }
  // Hand-built tables carry no plain size: start small and double.
  out.resize(std::max<std::size_t>(entry.size * 4, 256));
  for (;;) {
    const Step step = decode_into(decoder.get(), &in_left, &in, out.data(), out.size(), &produced);
    if (step == Step::kDone) break;
    if (step == Step::kCorrupt) return std::nullopt;
    out.resize(out.size() * 2);
  }
  out.resize(produced);
  return out;
}

std::string request_path(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view rest;
  // The origin must end where the authority ends: "moonbrick://localhostevil/x"
  // is another site's URL, not ours.
  if (url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/'))
    rest = url.substr(origin.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = percent_decode_lossy(rest);
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

}  // namespace detail

const Entry* find(const Table& table, std::string_view key) {
  const auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

Response resolve(const Table& table, std::string_view url, std::string_view origin) {
  const std::string p = detail::request_path(url, origin);
  const std::string candidates[] = {detail::key_for(p), detail::key_for(p + ".html"),
                                    detail::key_for(p + "/index.html"), "/index.html"};
  Response response;
  for (const std::string& key : candidates) {
    const Entry* entry = find(table, key);
    if (entry == nullptr) continue;
    std::optional<std::string> body = detail::decompress(*entry);
    if (!body) continue;  // a damaged stream counts as a missing entry
    if (key.ends_with(".html") && detail::utf8_valid_prefix(*body) != body->size())
      *body = detail::utf8_lossy(*body);
    response.status = 200;
    const std::string_view type = detail::content_type(p, *body);
    const bool html = type == "text/html";
    response.headers.reserve(html ? 5 : 2);
    response.headers.emplace_back("Content-Type", type);
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    // Whatever the browser renders as a page carries the policy.
    if (html) {
      for (auto& h : html_security_headers(table, key)) response.headers.push_back(std::move(h));
    }
    response.body = std::move(*body);
    return response;
  }
  response.status = 500;
  response.headers.reserve(2);
  response.headers.emplace_back("Content-Type", "text/plain");
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  response.body = "asset not found: " + p;
  return response;
}

}  // namespace moonbrick::assets
