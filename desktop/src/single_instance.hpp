// One running app per storage directory. Two processes writing the same local
// storage and database can lose each other's writes, so a second start hands
// over to the first one (which brings its window to the front) and ends.
//
// The claim is an flock on a file in the storage directory, held for the life
// of the process; the hand-over is one line over a Unix socket next to it.
// Nothing of the second start's arguments is passed on: like the first start,
// it takes none.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "gobject_ptr.hpp"

namespace moonbrick::desktop {

class SingleInstance {
 public:
  enum class Role { kPrimary, kSecondary };

  // Claims the storage directory `storage` (which must exist). As the primary,
  // `raise` runs on the main loop whenever a later start asks for the window.
  // As a secondary, the running app has been asked to raise its window (or
  // could not be reached, which `error` then says) and this process should end.
  static Role claim(const std::string& storage, std::function<void()> raise, std::string* error);

  // The socket's path for a storage directory: inside it when the path fits a
  // socket address, else in the user's runtime directory under a hashed name.
  static std::string socket_path(const std::string& storage);

 private:
  static gboolean incoming_cb(GSocketService* service, GSocketConnection* connection,
                              GObject* source, gpointer self);

  int lock_fd_ = -1;
  GObjectPtr<GSocketService> service_;
  std::function<void()> raise_;
};

}  // namespace moonbrick::desktop
