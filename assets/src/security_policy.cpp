// The content-security policy of the web UI's HTML answers, on the desktop's
// app origin and on moonbrick_server alike.
//
// kSources below is the one list of what the web UI may load or call. When
// the web UI starts calling another outside host, add it here under the
// directive that governs the call (fetch → connect-src, <img>/canvas
// pictures/CSS images → img-src, stylesheets → style-src, font files →
// font-src); the browser tests fail on any policy violation, so a missing
// entry shows up there.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "moonbrick/assets.hpp"

namespace moonbrick::assets {
namespace {

struct Source {
  std::string_view directive;
  std::string_view value;
};

constexpr Source kSources[] = {
    // Nothing that is not named below.
    {"default-src", "'self'"},
    // Modules from the table; inline scripts only by their hashes (added per document).
    {"script-src", "'self'"},
    // Vue's style bindings, the colour-mode switch's temporary <style> and the
    // entry document's loading style are inline; Google Fonts' stylesheet.
    {"style-src", "'self'"},
    {"style-src", "'unsafe-inline'"},
    {"style-src", "https://fonts.googleapis.com"},
    {"font-src", "'self'"},
    {"font-src", "https://fonts.gstatic.com"},
    // Canvas and <img> pictures: uploads and renders as data:/blob:, YouTube
    // thumbnails and channel avatars, stock photos, FLUX renders.
    {"img-src", "'self'"},
    {"img-src", "data:"},
    {"img-src", "blob:"},
    {"img-src", "https://i.ytimg.com"},
    {"img-src", "https://*.ytimg.com"},
    {"img-src", "https://yt3.ggpht.com"},
    {"img-src", "https://yt3.googleusercontent.com"},
    {"img-src", "https://images.unsplash.com"},
    {"img-src", "https://fal.media"},
    {"img-src", "https://*.fal.media"},
    // fetch(): the backend (same origin), the YouTube Data API, Gemini and
    // Imagen, the fal service, and the public icon service.
    {"connect-src", "'self'"},
    {"connect-src", "https://www.googleapis.com"},
    {"connect-src", "https://generativelanguage.googleapis.com"},
    {"connect-src", "https://fal.run"},
    {"connect-src", "https://api.iconify.design"},
    {"object-src", "'none'"},
    {"base-uri", "'self'"},
    {"form-action", "'self'"},
    // Never inside another site's frame (sign-in and vault pages included).
    {"frame-ancestors", "'none'"},
};

std::span<const std::string_view> inline_scripts_of(const Table& table, std::string_view key) {
  const auto it = std::lower_bound(table.documents.begin(), table.documents.end(), key,
                                   [](const DocumentScripts& d, std::string_view k) { return d.key < k; });
  if (it == table.documents.end() || it->key != key) return {};
  return it->tokens;
}

}  // namespace

std::string content_security_policy(const Table& table, std::string_view key) {
  // Directives in the order they first appear in kSources.
  std::vector<std::pair<std::string_view, std::string>> directives;
  for (const Source& s : kSources) {
    auto it = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.first == s.directive; });
    if (it == directives.end()) it = directives.insert(directives.end(), {s.directive, std::string(s.directive)});
    (it->second += ' ') += s.value;
    if (s.directive == "script-src" && s.value == "'self'") {
      for (const auto token : inline_scripts_of(table, key)) (it->second += ' ') += token;
    }
  }
  std::string policy;
  for (const auto& [name, text] : directives) {
    if (!policy.empty()) policy += "; ";
    policy += text;
  }
  return policy;
}

std::vector<std::pair<std::string, std::string>> html_security_headers(const Table& table, std::string_view key) {
  return {{"Content-Security-Policy", content_security_policy(table, key)},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"}};
}

}  // namespace moonbrick::assets
