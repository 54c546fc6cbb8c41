// Pure rules about the app origin: which URLs belong to it, which of its paths go
// to the backend, which request origins the backend accepts and which outside
// addresses may be handed to the system browser. No GTK here, so the rules are
// unit-tested as plain functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonbrick::desktop {

inline constexpr std::string_view kAppScheme = "moonbrick";
inline constexpr std::string_view kAppOrigin = "moonbrick://localhost";
inline constexpr std::string_view kAppStartUrl = "moonbrick://localhost/";

// True when `url` is the app origin itself or any path below it.
bool is_app_url(std::string_view url);

// For an app-origin URL under /api (the path "/api" or anything below "/api/"),
// the path with its query ("/api/health?x=1"), the fragment removed. Nothing for
// every other URL, which the asset resolver answers instead.
std::optional<std::string> api_path(std::string_view url);

// A custom scheme gets no CORS preflight, so the backend bridge refuses requests
// sent from any other origin itself. A request without an Origin header is a
// same-origin read (WebKit omits the header then) and passes.
bool origin_allowed(const std::vector<std::pair<std::string, std::string>>& headers);

// Blob URLs the app page made itself ("blob:moonbrick://localhost/...") and data
// URLs: the page offers its exports (thumbnails, packages) through them. The
// shell lets them through only to turn them into downloads.
bool is_download_source(std::string_view url);

// Addresses the shell may hand to the system browser: http, https and mailto.
// Anything else (file:, data:, javascript:, other custom schemes) is dropped.
bool may_open_externally(std::string_view url);

}  // namespace moonbrick::desktop
