// Outgoing HTTPS for Google sign-in, over libcurl (TLS and certificate checks
// are OpenSSL's, with the system's CA store). Calls block: they run inside the
// backend's request handling, which is never on an I/O loop or a GUI thread.
//
// Plain http is refused except to a loopback host (127.0.0.0/8, ::1,
// "localhost"): traffic to such an address never leaves the machine, which is
// where a local stand-in for the provider runs in tests; anything else must be
// https. Redirects are not followed and answers are capped in size.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonbrick::backend::https {

struct Answer {
  bool reached = false;  // false: no HTTP answer at all (refused URL, DNS, TLS, time-out)
  long status = 0;
  std::string body;
  std::string error;  // for the log when not reached
};

// True for https URLs, and for http URLs whose host is a loopback address.
bool url_allowed(std::string_view url);

Answer get(const std::string& url);
// POST application/x-www-form-urlencoded with `fields` (values are escaped here).
Answer post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);

// Percent-encodes a query or form value.
std::string escape(std::string_view value);

}  // namespace moonbrick::backend::https
