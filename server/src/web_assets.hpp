// The server's view of the compiled-in web UI: one request URL in, one answer out.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonbrick::server {

struct WebAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `url` is the full request URL ("http://127.0.0.1:5150/vault?x=1"), `origin` the
// server's own origin.
WebAnswer web_asset(std::string_view url, std::string_view origin);

}  // namespace moonbrick::server
