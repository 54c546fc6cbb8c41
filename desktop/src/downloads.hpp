// Where a download from the page is saved: the user's download directory, under
// the name the page suggested, made safe and never overwriting a file.
// Pure functions (no GTK), unit-tested directly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace moonbrick::desktop {

// A plain file name from a name suggested by the page or the server: only the
// last path component, no control characters, no leading dots (no hidden
// files), at most 200 bytes (cut on a UTF-8 boundary); "download" if nothing remains.
std::string safe_file_name(std::string_view suggested);

// `dir`/`name`, or the first of "name (1).ext", "name (2).ext", ... for which
// `exists` is false.
std::string unique_path(const std::string& dir, const std::string& name,
                        const std::function<bool(const std::string&)>& exists);

}  // namespace moonbrick::desktop
