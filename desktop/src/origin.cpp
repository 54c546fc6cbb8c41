/*
 * Implements the app-origin rules as plain string checks. A URL belongs to the app when it starts
 * with kAppOrigin (letters compared without case) and the next character, if any, is '/', '?' or
 * '#', so that the authority ends there. api_path builds on that test and keeps only /api paths.
 * origin_allowed looks at every Origin header. The download and external-open checks only test the
 * scheme prefix.
 */
#include "origin.hpp"

#include <algorithm>
#include <cctype>

namespace moonbrick::desktop {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The part of an app-origin URL after the authority ("" for the origin itself),
// or nothing when the URL is not of the app origin. "moonbrick://localhost.evil/"
// and "moonbrick://localhost:8/" are other origins.
std::optional<std::string_view> app_rest(std::string_view url) {
  if (!istarts_with(url, kAppOrigin)) return std::nullopt;
  std::string_view rest = url.substr(kAppOrigin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;
  }
  return rest;
}

}  // namespace

bool is_app_url(std::string_view url) { return app_rest(url).has_value(); }

std::optional<std::string> api_path(std::string_view url) {
  auto rest = app_rest(url);
  if (!rest) return std::nullopt;
  std::string_view path = *rest;
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  // With no '?', find gives npos and the whole path is kept. "/api?x=1" gives "/api" and passes;
  // "/apix" fails both tests.
  std::string_view bare = path.substr(0, path.find('?'));
  if (bare != "/api" && !bare.starts_with("/api/")) return std::nullopt;
  return std::string(path);
}

bool origin_allowed(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    // The header name is matched without case, but the value must equal kAppOrigin exactly. Any
    // one mismatching Origin header refuses the request.
    if (iequals(name, "Origin") && value != kAppOrigin) return false;
  }
  return true;
}

bool is_download_source(std::string_view url) {
  if (istarts_with(url, "data:")) return true;
  // Skips the five characters of "blob:" and requires the rest to be an app-origin URL.
  return istarts_with(url, "blob:") && is_app_url(url.substr(5));
}

bool may_open_externally(std::string_view url) {
  return istarts_with(url, "https://") || istarts_with(url, "http://") ||
         istarts_with(url, "mailto:");
}

}  // namespace moonbrick::desktop
