/*
 * Keeps the backend's 32-byte at-rest key in a text file as 64 hex digits and a newline.
 * load_or_create_key_file reads an existing file through read_key_file, which warns when group or
 * others have any permission bit and decodes the text with key_from_hex. When the path does not
 * exist, it writes a fresh key to a mkstemp temporary with mode 0600, syncs it, then links it to
 * the final name, so a process that loses a race to create it reads the winner's key. Failures
 * come back as text in KeyFile.error.
 */
#include <moonbrick/at_rest_key.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "crypto.hpp"

namespace moonbrick::backend {
namespace {

std::string errno_text() { return std::strerror(errno); }

// Reads to end of file, retrying EINTR; it stops once more than 4096 bytes are in, and a text that
// long fails the length check in key_from_hex.
bool read_all(int fd, std::string* out) {
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buf, static_cast<std::size_t>(n));
    if (out->size() > 4096) return true;  // not a key file; key_from_hex refuses it
  }
}

KeyFile read_key_file(const std::string& path) {
  KeyFile k;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    k.error = "cannot read the key file " + path + ": " + errno_text();
    return k;
  }
  struct stat st {};
  // Only a warning: the key is still used. If fstat fails, the check is skipped.
  if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
    std::cerr << "moonbrick: the key file " << path
              << " can be read by other users; it should be readable by its owner only (chmod 600)\n";
  }
  std::string text;
  const bool ok = read_all(fd, &text);
  ::close(fd);
  if (!ok) {
    k.error = "cannot read the key file " + path + ": " + errno_text();
    return k;
  }
  k.key = key_from_hex(text);
  if (k.key.empty()) k.error = "the key file " + path + " does not hold a key (64 hex digits)";
  return k;
}

// Loops over short writes and retries EINTR until every byte is written.
bool write_fully(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string new_at_rest_key() { return crypto::random_bytes(crypto::kAeadKeyBytes); }

std::string key_to_hex(const std::string& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    // High nibble first: byte 0xA7 becomes "a7".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string key_from_hex(const std::string& text) {
  // Trims spaces, tabs, CR and LF, so the newline written at creation is accepted; an empty or
  // all-blank text gives "".
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  std::size_t end = text.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const std::string hex = text.substr(begin, end - begin + 1);
  // Exactly 64 digits must remain; upper-case digits are accepted too.
  if (hex.size() != 2 * crypto::kAeadKeyBytes) return {};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string key;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    // E.g. "a7" gives 10 * 16 + 7 = 167.
    key += static_cast<char>(hi * 16 + lo);
  }
  return key;
}

KeyFile load_or_create_key_file(const std::string& path) {
  // Anything but "does not exist", such as a file present or a permission error, goes to reading,
  // so an unreadable file is reported rather than replaced.
  if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT) return read_key_file(path);

  KeyFile k;
  const std::filesystem::path target(path);
  std::error_code ec;
  // A bare file name lives in the current directory.
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::exists(dir)) {
    std::filesystem::create_directories(dir, ec);
    // A new directory is made owner-only; errors land in ec and show up later when mkstemp fails.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  // Written under a temporary name and linked into place, so nobody ever
  // reads a half-written key, and of two processes creating it at once the
  // second finds the first one's key.
  std::string temp = (dir / (".at-rest-key-XXXXXX")).string();
  // mkstemp replaces the XXXXXX in place, so temp then holds the real name to link and unlink.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    k.error = "cannot create the key file " + path + ": " + errno_text();
    return k;
  }
  const std::string key = new_at_rest_key();
  // Mode, write and sync run in that order and stop at the first failure, so errno describes that
  // step.
  const bool written = ::fchmod(fd, 0600) == 0 && write_fully(fd, key_to_hex(key) + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    k.error = "cannot write the key file " + path + ": " + errno_text();
    ::unlink(temp.c_str());
    return k;
  }
  // link, unlike rename, fails with EEXIST rather than replace an existing key; errno is saved
  // because the unlink after it may change it.
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    // Another process linked its key first; that key is read and returned, with created left
    // false.
    if (link_errno == EEXIST) return read_key_file(path);
    errno = link_errno;
    k.error = "cannot create the key file " + path + ": " + errno_text();
    return k;
  }
  // The new name itself must survive a crash before any row depends on the key.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  k.key = key;
  k.created = true;
  return k;
}

}  // namespace moonbrick::backend
