/*
 * Keeps the desktop's files and key private. make_process_files_private sets the umask to 077 and
 * stores the old one in an atomic for user_umask. make_private_directory creates the storage tree
 * and then narrows the modes of what is already there. desktop_at_rest_key uses the Secret Service
 * only when no fallback file exists and a session bus is present. Every other path, and every
 * keyring failure, ends in the key file.
 */
#include "private_storage.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gobject_ptr.hpp"
#include "moonbrick/at_rest_key.hpp"

namespace moonbrick::desktop {
namespace {

// Until make_process_files_private runs, this reports 022.
std::atomic<mode_t> g_user_umask{022};

const SecretSchema* key_schema() {
  // A single string attribute, "database", followed by its null terminator. Lookup and store both
  // key the secret by the database path.
  static const SecretSchema schema = {
      "io.moonbrick.desktop.AtRestKey",
      SECRET_SCHEMA_NONE,
      {{"database", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Only a session bus that is already there: without one, GLib would try to
// start a bus of its own, which outlives the app.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' &&
         ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

}  // namespace

void make_process_files_private() { g_user_umask = ::umask(077); }

mode_t user_umask() { return g_user_umask.load(); }

bool make_private_directory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    // Callers read the failure through errno.
    errno = ec.value();
    return false;
  }
  ::chmod(dir.c_str(), 0700);
  // Older versions left the directory 0755 and its files 0644 (the web
  // process's local storage holds the sign-in token).
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // symlink_status does not follow links. A symlink is neither a directory nor a regular file
    // here, so it is left alone.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (std::filesystem::is_directory(status)) {
      ::chmod(it->path().c_str(), 0700);
    } else if (std::filesystem::is_regular_file(status)) {
      struct stat st {};
      // Only files with group or other bits are changed. 0644 becomes 0600, and 0755 becomes 0700
      // & ~0100 = 0600. A 0700 file keeps its mode.
      if (::lstat(it->path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        ::chmod(it->path().c_str(), st.st_mode & 0700 & ~0100);
      }
    }
  }
  return true;
}

AtRestKey desktop_at_rest_key(const std::string& database_path, const std::string& fallback_file) {
  AtRestKey result;
  // An existing key file means an earlier run used it, so the keyring is not consulted.
  const bool file_exists = ::access(fallback_file.c_str(), F_OK) == 0;
  if (!file_exists && session_bus_present()) {
    GErrorPtr error;
    GCharPtr stored(secret_password_lookup_sync(key_schema(), nullptr, error.out(), "database",
                                                database_path.c_str(), nullptr));
    // When the lookup itself fails, the code falls through to the key file.
    if (!error) {
      if (stored.get() != nullptr) {
        result.key = backend::key_from_hex(stored.get());
        // A stored value that does not decode is logged. The keyring entry is not overwritten, and
        // the key file is used instead.
        if (!result.key.empty()) {
          result.where = "keyring";
          return result;
        }
        std::fprintf(stderr, "moonbrick: the keyring's at-rest key for %s is unreadable; not using it\n",
                     database_path.c_str());
      } else {
        // No secret is stored yet: a new key is made and stored. If storing fails, the key file is
        // used.
        const std::string key = backend::new_at_rest_key();
        const std::string hex = backend::key_to_hex(key);
        GErrorPtr store_error;
        if (secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Moonbrick Video key storage",
                                       hex.c_str(), nullptr, store_error.out(), "database",
                                       database_path.c_str(), nullptr)) {
          result.key = key;
          result.where = "keyring";
          return result;
        }
        std::fprintf(stderr, "moonbrick: cannot keep the at-rest key in the keyring (%s); using %s\n",
                     store_error.message(), fallback_file.c_str());
      }
    }
  }
  // Loads or creates the key file. Its error, if any, is passed on with an empty key.
  const auto file = backend::load_or_create_key_file(fallback_file);
  result.key = file.key;
  result.where = fallback_file;
  result.error = file.error;
  return result;
}

}  // namespace moonbrick::desktop
