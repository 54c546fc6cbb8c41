// The at-rest key of the backend (see Options::at_rest_key) kept in a file of
// its own: 64 hex digits and a newline, readable by its owner only.
//
//   auto k = moonbrick::backend::load_or_create_key_file("/var/lib/moonbrick/at-rest.key");
//   if (!k.error.empty()) { /* tell the operator */ }
#pragma once

#include <string>

namespace moonbrick::backend {

struct KeyFile {
  std::string key;      // 32 bytes; empty on error
  bool created = false; // the file did not exist and was written now
  std::string error;    // for the operator
};

// Reads the key from `path`; when there is no file there, writes one (0600,
// synced to disk before it is used) holding a fresh random key. Two processes
// creating it at once end up with the same key.
KeyFile load_or_create_key_file(const std::string& path);

// A fresh random key, and its text form (64 lower-case hex digits) both ways;
// key_from_hex gives "" for anything else (surrounding white space is ignored).
std::string new_at_rest_key();
std::string key_to_hex(const std::string& key);
std::string key_from_hex(const std::string& text);

}  // namespace moonbrick::backend
