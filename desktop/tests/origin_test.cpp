#include "origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace moonbrick::desktop {
namespace {

TEST(Origin, AppUrls) {
  struct Case {
    const char* url;
    bool app;
  };
  // Scheme and host match in any case, but the host must be exactly localhost with no port: a
  // suffix, a port or one more letter makes it foreign.
  for (const Case& c : {
           Case{"moonbrick://localhost", true},
           Case{"moonbrick://localhost/", true},
           Case{"moonbrick://localhost/vault?x=1#y", true},
           Case{"moonbrick://localhost?x", true},
           Case{"MOONBRICK://LOCALHOST/", true},
           Case{"moonbrick://localhost.evil/", false},
           Case{"moonbrick://localhost:8080/", false},
           Case{"moonbrick://localhostx/", false},
           Case{"moonbrick://other/", false},
           Case{"https://localhost/", false},
           Case{"about:blank", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_app_url(c.url), c.app) << c.url;
  }
}

TEST(Origin, ApiPaths) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  // The answer keeps the query and drops the fragment; only "/api" itself, "/api/..." or
  // "/api?..." count, so "/apis" and an "/api" deeper in the path or inside the query do not.
  for (const Case& c : {
           Case{"moonbrick://localhost/api/health", "/api/health"},
           Case{"moonbrick://localhost/api/vault/keys?x=1", "/api/vault/keys?x=1"},
           Case{"moonbrick://localhost/api/auth/login#frag", "/api/auth/login"},
           Case{"moonbrick://localhost/api", "/api"},
           Case{"moonbrick://localhost/api?x", "/api?x"},
           Case{"moonbrick://localhost/apis", std::nullopt},
           Case{"moonbrick://localhost/_assets/api/x.js", std::nullopt},
           Case{"moonbrick://localhost/", std::nullopt},
           Case{"moonbrick://localhost/vault?next=/api/x", std::nullopt},
           Case{"https://example.com/api/health", std::nullopt},
           Case{"moonbrick://localhost.evil/api/health", std::nullopt},
       }) {
    EXPECT_EQ(api_path(c.url), c.path) << c.url;
  }
}

TEST(Origin, RequestOrigins) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // No Origin header at all is accepted; the header name matches in any case, while "null", an
  // empty value or a lookalike host is refused.
  EXPECT_TRUE(origin_allowed(Headers{}));
  EXPECT_TRUE(origin_allowed(Headers{{"Content-Type", "application/json"}}));
  EXPECT_TRUE(origin_allowed(Headers{{"Origin", "moonbrick://localhost"}}));
  EXPECT_TRUE(origin_allowed(Headers{{"origin", "moonbrick://localhost"}}));
  EXPECT_FALSE(origin_allowed(Headers{{"Origin", "null"}}));
  EXPECT_FALSE(origin_allowed(Headers{{"Origin", "https://evil.example"}}));
  EXPECT_FALSE(origin_allowed(Headers{{"ORIGIN", "moonbrick://localhost.evil"}}));
  EXPECT_FALSE(origin_allowed(Headers{{"Origin", ""}}));
  // A second, foreign Origin header is not hidden by a first good one.
  EXPECT_FALSE(origin_allowed(Headers{{"Origin", "moonbrick://localhost"}, {"Origin", "null"}}));
}

TEST(Origin, DownloadSources) {
  // A blob URL passes only when its inner origin is the app's own; data URLs pass with the scheme
  // in any case.
  for (const char* url :
       {"blob:moonbrick://localhost/2b7c-11", "data:image/png;base64,AAAA", "DATA:text/plain,x"}) {
    EXPECT_TRUE(is_download_source(url)) << url;
  }
  for (const char* url :
       {"blob:https://evil.example/2b7c", "blob:moonbrick://localhost.evil/x", "blob:", "file:///x",
        "moonbrick://localhost/x.zip", "https://example.com/data:x"}) {
    EXPECT_FALSE(is_download_source(url)) << url;
  }
}

TEST(Origin, ExternalAddresses) {
  // Accepted are http, https and mailto with something after the colon; a bare "https:" and every
  // other scheme are refused.
  for (const char* url : {"https://www.youtube.com/watch?v=x", "http://example.com", "HTTPS://A.B/",
                          "mailto:someone@example.com"}) {
    EXPECT_TRUE(may_open_externally(url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "about:blank",
        "moonbrick://localhost/", "smb://host/share", "", "https:"}) {
    EXPECT_FALSE(may_open_externally(url)) << url;
  }
}

}  // namespace
}  // namespace moonbrick::desktop
