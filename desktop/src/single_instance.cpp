#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace moonbrick::desktop {
namespace {

constexpr std::string_view kRequest = "raise\n";
constexpr std::string_view kAnswer = "ok\n";

// The instance that keeps running; never destroyed (its lock lives as long as
// the process).
SingleInstance* g_primary = nullptr;

bool send_raise(const std::string& path, std::string* error) {
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), 3);
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
  GErrorPtr err;
  GObjectPtr<GSocketConnection> connection(g_socket_client_connect(
      client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, err.out()));
  if (!connection) {
    if (error != nullptr) *error = err.message();
    return false;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  char answer[8] = {};
  gsize got = 0;
  if (!g_output_stream_write_all(out, kRequest.data(), kRequest.size(), nullptr, nullptr,
                                 err.out()) ||
      !g_input_stream_read_all(in, answer, kAnswer.size(), &got, nullptr, err.out())) {
    if (error != nullptr) *error = err.message();
    return false;
  }
  if (std::string_view(answer, got) != kAnswer) {
    if (error != nullptr) *error = "the running app gave no answer";
    return false;
  }
  return true;
}

}  // namespace

std::string SingleInstance::socket_path(const std::string& storage) {
  std::string path = storage + "/instance.sock";
  if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
  GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, storage.c_str(), -1));
  GCharPtr fallback(g_build_filename(g_get_user_runtime_dir(), "io.moonbrick.desktop-", nullptr));
  return std::string(fallback.get()) + std::string(digest.get()).substr(0, 32) + ".sock";
}

SingleInstance::Role SingleInstance::claim(const std::string& storage,
                                           std::function<void()> raise, std::string* error) {
  const std::string lock_path = storage + "/instance.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Without a lock file there is no way to tell; opening one more window
    // is better than refusing to start at all.
    if (error != nullptr) *error = std::string("cannot open ") + lock_path + ": " + std::strerror(errno);
    return Role::kPrimary;
  }
  const std::string path = socket_path(storage);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    // The first app may hold the lock but not listen yet (it is starting):
    // give it a moment before giving up on the hand-over.
    std::string last;
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (send_raise(path, &last)) return Role::kSecondary;
      g_usleep(100 * 1000);
    }
    if (error != nullptr) *error = last;
    return Role::kSecondary;
  }

  auto* self = new SingleInstance();
  self->lock_fd_ = fd;
  self->raise_ = std::move(raise);
  // A socket left by an app that ended without cleaning up is stale: we hold
  // the lock, so nobody else can be listening on it.
  ::unlink(path.c_str());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
  self->service_ = GObjectPtr<GSocketService>(g_socket_service_new());
  GErrorPtr err;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(self->service_.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                     nullptr, err.out())) {
    // Later starts cannot reach us and will end without a window; this one
    // still owns the directory.
    if (error != nullptr) *error = std::string("cannot listen on ") + path + ": " + err.message();
  } else {
    g_signal_connect(self->service_.get(), "incoming", G_CALLBACK(&incoming_cb), self);
    g_socket_service_start(self->service_.get());
  }
  g_primary = self;
  return Role::kPrimary;
}

// Runs on the main loop: answers one short request and raises the window.
gboolean SingleInstance::incoming_cb(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  GSocket* socket = g_socket_connection_get_socket(connection);
  // Only the same user can reach the socket (the directory is private), and a
  // peer gets a second at most to say what it wants.
  g_socket_set_timeout(socket, 1);
  char request[8] = {};
  gsize got = 0;
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  if (!g_input_stream_read_all(in, request, kRequest.size(), &got, nullptr, nullptr) ||
      std::string_view(request, got) != kRequest) {
    return TRUE;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, kAnswer.data(), kAnswer.size(), nullptr, nullptr, nullptr);
  if (instance->raise_) instance->raise_();
  return TRUE;
}

}  // namespace moonbrick::desktop
