// The application context: everything the shell needs to open the app, compiled
// in and built once at start-up on the context-creation thread, then moved into
// the shell, which owns it for the rest of the process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "moonbrick/assets.hpp"

namespace moonbrick::desktop {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";  // the entry document at the app origin
  std::string_view title = "Moonbrick Video - Zaraderir Orozevu Ziravizerive";
  int width = 1280;
  int height = 840;
  int min_width = 1024;
  int min_height = 720;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool prefer_dark = true;    // asks GTK for the dark variant of the theme
  bool zoom_hotkeys = false;  // no zoom key bindings are installed
  bool incognito = false;     // the web view keeps persistent storage
};

struct Config {
  std::string_view product_name = "Moonbrick Video";
  std::string_view version = MOONBRICK_VERSION;
  std::string_view identifier = "io.moonbrick.desktop";  // names the storage directory
  WindowConfig window;
  // No content-security policy and no extra response headers: the app origin
  // answers with exactly the resolver's headers.
  std::optional<std::string_view> content_security_policy;
};

struct PackageInfo {
  std::string_view name = "Moonbrick Video";
  std::string_view version = MOONBRICK_VERSION;
  std::string_view authors = "";
  std::string_view description =
      "Moonbrick Video - Rurovadiz BYOK YouTube Intelligence Desktop App";
  std::string_view package_name = "moonbrick-desktop";
};

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // RGBA, 4096 bytes

// The compiled-in window icon: a crescent moon over a brick wall, every pixel opaque.
const IconPixels& window_icon();

// The web view may run no native command: the shell offers pages no IPC channel
// at all, and the grant list stays empty so that nothing could be reached even
// if one were added.
struct CommandAuthority {
  std::span<const std::string_view> granted_commands;
};

struct AppContext {
  Config config;
  PackageInfo package;
  const IconPixels* icon = nullptr;
  const assets::Table* assets = nullptr;
  CommandAuthority commands;
};

// Builds the context from the asset table descriptor. Fills `error` and returns
// nothing when it cannot (a test build injects such a failure).
using ContextBuilder =
    std::function<std::optional<AppContext>(const assets::Table& table, std::string* error)>;

std::optional<AppContext> build_context(const assets::Table& table, std::string* error);

}  // namespace moonbrick::desktop
