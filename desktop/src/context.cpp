#include "context.hpp"

namespace moonbrick::desktop {
namespace {

constexpr std::uint8_t kBg[3] = {0x14, 0x12, 0x1a};      // night sky
constexpr std::uint8_t kBrick[3] = {0x5a, 0x2a, 0x1c};   // brick
constexpr std::uint8_t kMortar[3] = {0x2a, 0x22, 0x24};  // mortar lines
constexpr std::uint8_t kMoon[3] = {0xff, 0x5f, 0x1f};    // the brand accent

constexpr bool inside(int x, int y, int cx, int cy, int r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

constexpr IconPixels make_icon() {
  IconPixels px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const std::uint8_t* c = kBg;
      if (y >= 22) {
        // Three courses of bricks, offset by half a brick on every other row.
        const int row = (y - 22) / 4;
        const bool mortar_row = (y - 22) % 4 == 3;
        const bool mortar_col = ((x + (row % 2) * 4) % 8) == 7;
        c = (mortar_row || mortar_col) ? kMortar : kBrick;
      } else if (inside(x, y, 15, 11, 9) && !inside(x, y, 19, 8, 8)) {
        c = kMoon;  // crescent: a disc minus an offset disc
      }
      const int i = (y * kIconSize + x) * 4;
      px[i] = c[0];
      px[i + 1] = c[1];
      px[i + 2] = c[2];
      px[i + 3] = 0xff;
    }
  }
  return px;
}

constexpr IconPixels kIcon = make_icon();

}  // namespace

const IconPixels& window_icon() { return kIcon; }

std::optional<AppContext> build_context(const assets::Table& table, std::string* error) {
  if (table.entries.empty()) {
    if (error != nullptr) *error = "the asset table is empty";
    return std::nullopt;
  }
  AppContext context;
  context.icon = &kIcon;
  context.assets = &table;
  return context;
}

}  // namespace moonbrick::desktop
