/*
 * Cleans a download name the page suggested into a plain file name, then picks a path in a
 * directory that no existing file holds. Existence is asked through the caller's `exists`
 * callback, so neither function touches the file system.
 */
#include "downloads.hpp"

namespace moonbrick::desktop {

std::string safe_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested = suggested.substr(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    name += c;
  }
  const auto first = name.find_first_not_of(". ");
  // Leading dots and spaces are stripped as one run, so "..  .env" becomes "env".
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  constexpr std::size_t kMax = 200;
  if (name.size() > kMax) {
    std::size_t cut = kMax;
    // Do not split a UTF-8 sequence: back up to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name.empty() ? "download" : name;
}

std::string unique_path(const std::string& dir, const std::string& name,
                        const std::function<bool(const std::string&)>& exists) {
  std::string candidate = dir + "/" + name;
  if (!exists(candidate)) return candidate;
  const auto dot = name.rfind('.');
  // A dot at index 0 is not an extension, so ".cfg" becomes ".cfg (1)". "a.tar.gz" splits at the
  // last dot and becomes "a.tar (1).gz".
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  for (int n = 1;; ++n) {
    candidate = dir + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    if (!exists(candidate)) return candidate;
  }
}

}  // namespace moonbrick::desktop
