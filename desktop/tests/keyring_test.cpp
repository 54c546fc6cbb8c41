// The desktop's at-rest key against a real Secret Service (gnome-keyring on a
// private session bus), and the private data directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "private_storage.hpp"

namespace moonbrick::desktop {
namespace {

// A session bus and an unlocked keyring of their own, in a temporary directory.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    char templ[] = "/tmp/mb-keyring-XXXXXX";
    dir_ = mkdtemp(templ);
    runtime_ = dir_ + "/run";
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    std::FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) bus_pid_ = std::atoi(line);
    ::pclose(out);
    if (address_.empty()) return;

    int input[2];
    if (::pipe(input) != 0) return;
    keyring_pid_ = ::fork();
    if (keyring_pid_ == 0) {
      ::dup2(input[0], 0);
      ::close(input[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
      ::setenv("HOME", dir_.c_str(), 1);
      ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--login", "--components=secrets",
               nullptr);
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(input[1]);  // an empty password: a new login keyring, unlocked
    // Ready once its control socket exists and the secrets name is on the bus.
    for (int i = 0; i < 100 && !std::filesystem::exists(runtime_ + "/keyring/control"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~PrivateKeyring() {
    if (keyring_pid_ > 0) {
      ::kill(keyring_pid_, SIGTERM);
      ::waitpid(keyring_pid_, nullptr, 0);
    }
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    std::filesystem::remove_all(dir_);
  }
  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }
  const std::string& runtime() const { return runtime_; }

 private:
  std::string dir_, runtime_, address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// A Secret Service that answers but has no default collection to keep the
// key in (a fresh keyring without a password prompter, as here): the key goes
// to a private file, the log says why, and that file keeps being used.
TEST(DesktopAtRestKey, FallsBackToAPrivateFileWhenTheKeyringCannotKeepIt) {
  PrivateKeyring keyring;
  ASSERT_FALSE(keyring.address().empty()) << "no private session bus";
  const std::string data = keyring.dir() + "/data";
  std::filesystem::create_directories(data);
  const std::string db = data + "/moonbrick.db";
  const std::string file = data + "/at-rest.key";

  ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", keyring.runtime().c_str(), 1);
  ::testing::internal::CaptureStderr();
  const AtRestKey first = desktop_at_rest_key(db, file);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.where, file) << first.error;
  EXPECT_EQ(first.key.size(), 32u);
  EXPECT_NE(log.find("cannot keep the at-rest key in the keyring"), std::string::npos) << log;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The next start reads the same key from the file, bus or no bus.
  EXPECT_EQ(desktop_at_rest_key(db, file).key, first.key);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(desktop_at_rest_key(db, file).key, first.key);
  // Without any bus a new database gets a file of its own at once.
  const AtRestKey other = desktop_at_rest_key(data + "/other.db", data + "/other.key");
  EXPECT_EQ(other.where, data + "/other.key");
  EXPECT_NE(other.key, first.key);
}

TEST(DesktopPrivateDirectory, NarrowsWhatAnOlderVersionLeftOpen) {
  char templ[] = "/tmp/mb-private-dir-XXXXXX";
  const std::string dir = mkdtemp(templ);
  const std::string data = dir + "/deep/io.moonbrick.desktop";
  std::filesystem::create_directories(data + "/storage");
  ::chmod(data.c_str(), 0755);
  ::chmod((data + "/storage").c_str(), 0755);
  std::FILE* f = std::fopen((data + "/storage/local.sqlite3").c_str(), "w");
  std::fclose(f);
  ::chmod((data + "/storage/local.sqlite3").c_str(), 0644);
  ASSERT_TRUE(make_private_directory(data));
  struct stat st {};
  for (const auto& [path, mode] : {std::pair<std::string, unsigned>{data, 0700u}, {data + "/storage", 0700u},
                                   {data + "/storage/local.sqlite3", 0600u}}) {
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << path;
  }
  // A directory that cannot be made is reported.
  EXPECT_FALSE(make_private_directory("/proc/no/such/place"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace moonbrick::desktop
