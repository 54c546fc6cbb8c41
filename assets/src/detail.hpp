// Building blocks of the resolver, exposed for the unit tests and the benchmark.
// Everything here is a pure function of its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "moonbrick/assets.hpp"

namespace moonbrick::assets::detail {

// Replaces every ill-formed UTF-8 sequence with U+FFFD, one replacement per
// maximal ill-formed subpart (the Unicode recommended practice), so "\xE2\x82"
// followed by "A" gives one U+FFFD and then "A". Valid input is returned as is.
std::string utf8_lossy(std::string_view bytes);

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t utf8_valid_prefix(std::string_view bytes);

// Decodes "%XY" escapes (either case of hex digit). A "%" not followed by two hex
// digits stays as it is. The decoded bytes then pass through utf8_lossy.
std::string percent_decode_lossy(std::string_view text);

// Content type recognised from the leading bytes (binary magic numbers and HTML
// by its leading tags), or an empty view when nothing is recognised.
std::string_view sniff(std::string_view bytes);

// Content type by the text after the last "." of `path` ("text/html" when none).
std::string_view type_by_extension(std::string_view path);

// The Content-Type the resolver sends for the path P and the decompressed bytes.
std::string_view content_type(std::string_view path, std::string_view bytes);

// The whole Brotli stream of `entry`, decompressed, or nothing when the stream
// is corrupt, truncated, followed by stray bytes or of a size other than the
// recorded plain size.
std::optional<std::string> decompress(const Entry& entry);

// Steps 1 to 4 of resolving: the path P from a request URL (query and fragment
// cut, origin prefix removed, one trailing "/" removed, percent-decoded, "" →
// "index.html", one leading "/" removed).
std::string request_path(std::string_view url, std::string_view origin);

}  // namespace moonbrick::assets::detail
