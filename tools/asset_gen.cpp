// moonbrick_asset_gen: turns a directory of web files into the compiled-in asset
// table.
//
//   moonbrick_asset_gen WEB_DIR OUT_DIR BASENAME QUALIFIED_FUNCTION
//
// writes OUT_DIR/BASENAME.bin (every distinct file as one Brotli stream, best
// quality), OUT_DIR/BASENAME.cpp (pulls the .bin into read-only data with the
// assembler's .incbin, so the compiler never sees megabytes of array
// initialisers; the sorted entries, the script tokens and QUALIFIED_FUNCTION(),
// e.g. moonbrick::assets::embedded_table) and OUT_DIR/BASENAME.index (digests of the
// streams already compressed, so a rebuild with unchanged files skips the slow
// best-quality compression). A file is only rewritten when its content changes.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw Failure("cannot read " + path.string());
  return std::move(out).str();
}

// Writes only when the content differs, so an unchanged table does not make the
// build recompile or relink anything.
void write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    try {
      if (read_file(path) == content) return;
    } catch (const Failure&) {
    }
  }
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) throw Failure("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw Failure("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool ends_with(const std::string& s, std::string_view suffix) { return std::string_view(s).ends_with(suffix); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive search for an ASCII `needle` (lower case) from `from`.
std::size_t find_ci(const std::string& text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && ascii_lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

// The text of every inline <script> element of an HTML document (those
// without a src attribute), as the browser hashes it for a content-security
// policy: line breaks normalised to LF, as the HTML parser does.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = find_ci(html, "<script", pos)) != std::string::npos) {
    const std::size_t after = pos + 7;
    if (after >= html.size()) break;
    const char next = html[after];
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '/') {
      pos = after;
      continue;
    }
    // The end of the start tag, skipping quoted attribute values.
    std::size_t end = after;
    char quote = 0;
    for (; end < html.size(); ++end) {
      const char c = html[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= html.size()) break;
    std::string tag = html.substr(after, end - after);
    for (auto& c : tag) c = ascii_lower(c);
    bool has_src = false;
    for (std::size_t at = tag.find("src"); at != std::string::npos; at = tag.find("src", at + 3)) {
      const bool starts = at == 0 || tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' || tag[at - 1] == '\r';
      std::size_t k = at + 3;
      while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\t' || tag[k] == '\n' || tag[k] == '\r')) ++k;
      if (starts && (k >= tag.size() || tag[k] == '=' || tag[k] == '/')) has_src = true;
    }
    const std::size_t close = find_ci(html, "</script", end + 1);
    if (close == std::string::npos) break;
    if (!has_src) {
      std::string text;
      for (std::size_t i = end + 1; i < close; ++i) {
        if (html[i] == '\r') {
          text += '\n';
          if (i + 1 < close && html[i + 1] == '\n') ++i;
        } else {
          text += html[i];
        }
      }
      scripts.push_back(std::move(text));
    }
    pos = close + 8;
  }
  return scripts;
}

BrotliEncoderMode mode_for(const std::string& key) {
  for (std::string_view ext : {".woff", ".woff2", ".ttf", ".otf"})
    if (ends_with(key, ext)) return BROTLI_MODE_FONT;
  for (std::string_view ext : {".js", ".mjs", ".css", ".html", ".json", ".svg", ".txt", ".map"})
    if (ends_with(key, ext)) return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

std::string compress(const std::string& plain, BrotliEncoderMode mode) {
  // The smallest window that covers the whole file: the same ratio at best
  // quality, and the decoder then needs no larger ring buffer than the file.
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) - 16 < plain.size()) ++lgwin;
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, lgwin, mode, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw Failure("Brotli compression failed");
  out.resize(size);
  return out;
}

bool decompresses_to(const std::string& stream, const std::string& plain) {
  std::string out(plain.size(), '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  return size == plain.size() && out == plain;
}

// A C++ string literal for arbitrary bytes (octal escapes never swallow a
// following digit the way hex escapes do).
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Old streams by their cache key (see cache_key), from the previous run.
std::map<std::string, std::string> load_cache(const fs::path& index, const fs::path& bin) {
  std::map<std::string, std::string> cache;
  std::error_code ec;
  if (!fs::exists(index, ec) || !fs::exists(bin, ec)) return cache;
  try {
    const std::string blob = read_file(bin);
    std::istringstream lines(read_file(index));
    std::string digest;
    std::size_t offset = 0, size = 0;
    while (lines >> digest >> offset >> size) {
      if (offset > blob.size() || size > blob.size() - offset) return {};
      cache[digest] = blob.substr(offset, size);
    }
  } catch (const Failure&) {
    return {};
  }
  return cache;
}

struct Stream {
  std::string plain;
  std::string digest;  // SHA-256 of plain
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;  // from the last key naming it
  std::string compressed;
  std::size_t offset = 0;
};

// The encoder's input: the plain bytes and the mode hint. A stream is reused
// only when both match, so an incremental run gives the bytes a fresh one would.
std::string cache_key(const Stream& s) { return hex(s.digest) + "-" + std::to_string(static_cast<int>(s.mode)); }

struct File {
  std::string key;
  std::size_t stream;
};

int run(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: moonbrick_asset_gen WEB_DIR OUT_DIR BASENAME QUALIFIED_FUNCTION\n";
    return 2;
  }
  const fs::path web_dir = argv[1], out_dir = argv[2];
  const std::string basename = argv[3], function = argv[4];
  if (!fs::is_directory(web_dir)) throw Failure(web_dir.string() + " is not a directory");
  const auto sep = function.rfind("::");
  const std::string ns = sep == std::string::npos ? "" : function.substr(0, sep);
  const std::string fn = sep == std::string::npos ? function : function.substr(sep + 2);
  std::string symbol = "moonbrick_asset_blob_";
  for (char c : basename) symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';

  // Walk the directory; the key is "/" + the path relative to it.
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::recursive_directory_iterator(web_dir); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::string key = "/";
    key += fs::relative(it->path(), web_dir).generic_string();
    if (!valid_utf8(key))
      throw Failure("file name is not UTF-8, so no request could ever reach it: " + it->path().string());
    found.emplace_back(std::move(key), it->path());
  }
  std::sort(found.begin(), found.end());

  std::vector<Stream> streams;
  std::vector<File> files;
  std::map<std::string, std::size_t> by_content;  // plain bytes → stream
  for (const auto& [key, path] : found) {
    std::string plain = read_file(path);
    auto [it, fresh] = by_content.try_emplace(plain, streams.size());
    if (fresh) {
      Stream s;
      s.digest = sha256(plain);
      s.plain = std::move(plain);
      streams.push_back(std::move(s));
    }
    streams[it->second].mode = mode_for(key);
    files.push_back({key, it->second});
  }
  by_content.clear();

  // Compress what the previous run has not, on every core.
  const fs::path bin_path = out_dir / (basename + ".bin"), index_path = out_dir / (basename + ".index");
  const auto cache = load_cache(index_path, bin_path);
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto hit = cache.find(cache_key(streams[i]));
    if (hit != cache.end() && decompresses_to(hit->second, streams[i].plain))
      streams[i].compressed = hit->second;
    else
      todo.push_back(i);
  }
  // Largest first, so one big file does not start last and run alone.
  std::sort(todo.begin(), todo.end(),
            [&](std::size_t a, std::size_t b) { return streams[a].plain.size() > streams[b].plain.size(); });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (std::size_t k; (k = next++) < todo.size();) {
      Stream& s = streams[todo[k]];
      try {
        s.compressed = compress(s.plain, s.mode);
      } catch (const Failure&) {
        failed = true;
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (failed) throw Failure("Brotli compression failed");

  std::string blob, index;
  for (Stream& s : streams) {
    s.offset = blob.size();
    blob += s.compressed;
    index += cache_key(s) + " " + std::to_string(s.offset) + " " + std::to_string(s.compressed.size()) + "\n";
  }

  // The blob enters the object file through the assembler's .incbin: the
  // compiler never parses megabytes of array initialisers.
  std::string bin_for_as;  // the path as an assembler string
  for (char c : fs::absolute(bin_path).string()) {
    if (c == '"' || c == '\\') bin_for_as += '\\';
    bin_for_as += c;
  }
  const std::string asm_lines[] = {
      ".pushsection .rodata." + symbol + ",\"a\"",
      ".globl " + symbol,
      ".hidden " + symbol,
      ".type " + symbol + ", @object",
      ".balign 16",
      symbol + ":",
      ".incbin \"" + bin_for_as + "\"",
      ".byte 0",  // a non-empty object even for an empty table
      ".size " + symbol + ", . - " + symbol,
      ".popsection",
  };
  std::string asm_text = "asm(\n";
  for (const auto& line : asm_lines) asm_text += "    " + cpp_literal(line + "\n") + "\n";
  asm_text += ");\n\n";

  std::ostringstream cpp;
  cpp << "// Generated by moonbrick_asset_gen from " << web_dir.generic_string() << ". Do not edit.\n"
      << "// " << files.size() << " files, " << streams.size() << " distinct streams, " << blob.size()
      << " compressed bytes.\n"
      << "#include <span>\n#include <string_view>\n\n#include \"moonbrick/assets.hpp\"\n\n"
      // The bound lets every compiler take "symbol + offset" as a constant.
      << "extern \"C\" const unsigned char " << symbol << "[" << blob.size() + 1 << "];\n\n"
      << asm_text;
  if (!ns.empty()) cpp << "namespace " << ns << " {\n";
  cpp << "namespace {\n\nusing std::string_view_literals::operator\"\"sv;\n\n";
  if (files.empty()) {
    cpp << "constinit const moonbrick::assets::Table kTable{};\n";
  } else {
    cpp << "constinit const moonbrick::assets::Entry kEntries[] = {\n";
    for (const File& f : files) {
      const Stream& s = streams[f.stream];
      cpp << "    {" << cpp_literal(f.key) << "sv, " << symbol << " + " << s.offset << ", " << s.compressed.size()
          << ", " << s.plain.size() << "},\n";
    }
    cpp << "};\n\n";
    std::vector<std::string> tokens;
    for (const File& f : files)
      if (ends_with(f.key, ".js") || ends_with(f.key, ".mjs"))
        tokens.push_back("'sha256-" + base64(streams[f.stream].digest) + "'");
    std::string scripts_expr = "{}";
    if (!tokens.empty()) {
      cpp << "// One token per script file, in key order.\n"
          << "constinit const std::string_view kScriptTokens[] = {\n";
      for (const auto& t : tokens) cpp << "    " << cpp_literal(t) << "sv,\n";
      cpp << "};\n\n";
      scripts_expr = "std::span<const std::string_view>(kScriptTokens)";
    }
    // The inline scripts of each HTML document, for its content-security policy.
    std::vector<std::pair<std::string, std::size_t>> documents;  // key, array number
    for (const File& f : files) {
      if (!ends_with(f.key, ".html")) continue;
      const auto scripts = inline_scripts(streams[f.stream].plain);
      if (scripts.empty()) continue;
      cpp << "// Inline scripts of " << f.key << ", in document order.\n"
          << "constinit const std::string_view kDocumentScripts" << documents.size() << "[] = {\n";
      for (const auto& text : scripts) cpp << "    " << cpp_literal("'sha256-" + base64(sha256(text)) + "'") << "sv,\n";
      cpp << "};\n\n";
      documents.emplace_back(f.key, documents.size());
    }
    std::string documents_expr = "{}";
    if (!documents.empty()) {
      cpp << "constinit const moonbrick::assets::DocumentScripts kDocuments[] = {\n";
      for (const auto& [key, n] : documents)
        cpp << "    {" << cpp_literal(key) << "sv, std::span<const std::string_view>(kDocumentScripts" << n << ")},\n";
      cpp << "};\n\n";
      documents_expr = "std::span<const moonbrick::assets::DocumentScripts>(kDocuments)";
    }
    cpp << "constinit const moonbrick::assets::Table kTable{std::span<const moonbrick::assets::Entry>(kEntries),\n"
        << "                                               " << scripts_expr << ",\n"
        << "                                               " << documents_expr << "};\n";
  }
  cpp << "\n}  // namespace\n\nconst moonbrick::assets::Table& " << fn << "() { return kTable; }\n";
  if (!ns.empty()) cpp << "\n}  // namespace " << ns << "\n";

  fs::create_directories(out_dir);
  // The blob first: the C++ source names it.
  write_if_changed(bin_path, blob);
  write_if_changed(out_dir / (basename + ".cpp"), cpp.str());
  write_if_changed(index_path, index);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "moonbrick_asset_gen: " << e.what() << "\n";
    return 1;
  }
}
