// What the desktop keeps on disk is its user's alone: the storage directory
// 0700, every file in it 0600, and the backend's at-rest key in the desktop's
// keyring (Secret Service) or, without one, in a 0600 file beside the database.
#pragma once

#include <sys/types.h>

#include <string>

namespace moonbrick::desktop {

// Sets the process umask to 077 and remembers the one the process started
// with. Call it first thing, before any thread or web process exists: WebKit's
// processes inherit it, so their local storage and cookies are created 0600.
void make_process_files_private();
// The umask the process started with (files the user saves elsewhere, such as
// downloads, get the permissions they would have had without ours).
mode_t user_umask();

// Creates `dir` (0700) with missing parents, and narrows what an older version
// left readable: `dir` and every directory below it to 0700, every file 0600.
// Returns false (errno set) when `dir` cannot be created.
bool make_private_directory(const std::string& dir);

struct AtRestKey {
  std::string key;     // 32 bytes; empty on error
  std::string where;   // "keyring" or the key file's path
  std::string error;
};

// The at-rest key of the database at `database_path`: from the Secret Service
// keyring when a session bus and a keyring answer, else from (or into) the key
// file `fallback_file`. A key already in the file keeps being used from there.
AtRestKey desktop_at_rest_key(const std::string& database_path, const std::string& fallback_file);

}  // namespace moonbrick::desktop
