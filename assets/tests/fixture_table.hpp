// The table generated at build time from tests/fixture/, and helpers shared by
// the asset tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "moonbrick/assets.hpp"

namespace moonbrick::assets::testing {

const Table& fixture_table();

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

inline std::string fixture_bytes(const std::string& relative) {
  return read_bytes(std::filesystem::path(MOONBRICK_FIXTURE_DIR) / relative);
}

}  // namespace moonbrick::assets::testing
