// Test-only entry: the desktop app with WebKit automation allowed, so that
// WebKitWebDriver can drive its real window. Never shipped.
//
// MOONBRICK_TEST_FAIL_CONTEXT=1 makes building the application context fail,
// to test the start-up failure path.
#include <cstdlib>
#include <cstring>

#include "desktop.hpp"

int main() {
  moonbrick::desktop::RunOptions options;
  options.automation = true;
  const char* fail = std::getenv("MOONBRICK_TEST_FAIL_CONTEXT");
  if (fail != nullptr && std::strcmp(fail, "1") == 0) {
    options.context_builder = [](const moonbrick::assets::Table&, std::string* error) {
      *error = "injected failure";
      return std::optional<moonbrick::desktop::AppContext>();
    };
  }
  moonbrick::desktop::run_with(std::move(options));
}
