#include "web_assets.hpp"

#if MOONBRICK_HAVE_ASSETS
#include <moonbrick/assets.hpp>
#endif

namespace moonbrick::server {

WebAnswer web_asset(std::string_view url, std::string_view origin) {
#if MOONBRICK_HAVE_ASSETS
  auto r = moonbrick::assets::resolve(moonbrick::assets::embedded_table(), url, origin);
  return WebAnswer{r.status, std::move(r.headers), std::move(r.body)};
#else
  // Built without the web UI: only the API is served.
  (void)url;
  (void)origin;
  return WebAnswer{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not found\n"};
#endif
}

}  // namespace moonbrick::server
