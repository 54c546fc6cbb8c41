// Start-up of the desktop app. The product entry calls run(); the test-only
// automation build calls run_with() to let WebKitWebDriver drive the window.
#pragma once

#include "context.hpp"

namespace moonbrick::desktop {

// Builds the context on its own thread, opens the main window and runs the GTK
// loop until the window closes, then ends the process with the loop's status.
// Exits with 101 (one line on stderr) when the context cannot be built.
[[noreturn]] void run();

struct RunOptions {
  // Lets a WebDriver session take over the main web view. Never set by the product.
  bool automation = false;
  // Replaces build_context (tests inject a failure with it).
  ContextBuilder context_builder;
};

[[noreturn]] void run_with(RunOptions options);

}  // namespace moonbrick::desktop
