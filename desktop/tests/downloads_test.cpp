/*
 * Tests the download naming helpers: safe_file_name, which turns a suggested name into a bare file
 * name, and unique_path, which picks a path that a given existence check reports free. The name
 * cases run from a table, and the length limit and collision numbering get their own checks.
 */
#include "downloads.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace moonbrick::desktop {
namespace {

TEST(Downloads, SafeFileNames) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  // Directory parts after either slash kind, control characters, leading dots and outer spaces are
  // dropped, and an empty result becomes "download".
  for (const Case& c : {
           Case{"My Video-1280x720.png", "My Video-1280x720.png"},
           Case{"../../.bashrc", "bashrc"},
           Case{"/etc/passwd", "passwd"},
           Case{"dir\\evil.exe", "evil.exe"},
           Case{"a\nb\tc\x7f.txt", "abc.txt"},
           Case{"...", "download"},
           Case{"", "download"},
           Case{"  spaced  ", "spaced"},
           Case{"tarnix-creator-dock-chrome.zip", "tarnix-creator-dock-chrome.zip"},
           Case{"Ünïcødé 🚀.png", "Ünïcødé 🚀.png"},
       }) {
    EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
  }
  // Long names are cut to 200 bytes without splitting a character.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "é";  // 2 bytes each
  const std::string cut = safe_file_name(long_name);
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut, long_name.substr(0, 200));
  // "a" plus 99 "é" fill 199 bytes, and the 100th "é" would need bytes 200 and 201, so the cut
  // keeps 199.
  const std::string odd = safe_file_name("a" + long_name);  // the 200th byte is mid-character
  EXPECT_EQ(odd.size(), 199u);
  EXPECT_EQ(static_cast<unsigned char>(odd.back()) & 0xC0, 0x80);  // ends on a whole "é"
}

TEST(Downloads, NeverOverwrites) {
  std::set<std::string> taken;
  // unique_path asks only this predicate whether a path exists, so the set decides which names are
  // taken.
  auto exists = [&](const std::string& p) { return taken.count(p) > 0; };
  EXPECT_EQ(unique_path("/d", "thumb.png", exists), "/d/thumb.png");
  taken = {"/d/thumb.png", "/d/thumb (1).png"};
  // Suffixes count up from 1 before the last extension, so with "(1)" also taken the next free one
  // is "(2)".
  EXPECT_EQ(unique_path("/d", "thumb.png", exists), "/d/thumb (2).png");
  taken = {"/d/README"};
  EXPECT_EQ(unique_path("/d", "README", exists), "/d/README (1)");
  taken = {"/d/archive.tar.gz"};
  EXPECT_EQ(unique_path("/d", "archive.tar.gz", exists), "/d/archive.tar (1).gz");
  taken = {"/d/x.y/z"};
  // Only the exact candidate path is checked; a taken path that merely starts with "/d/x" does not
  // count.
  EXPECT_EQ(unique_path("/d", "x", exists), "/d/x");
}

}  // namespace
}  // namespace moonbrick::desktop
