// The cost of at-rest encryption on the vault calls, measured in process (no
// HTTP, one thread): time per GET and POST /api/vault/keys through
// Backend::handle, and time of the at-rest work alone for the same three keys
// (encrypt on POST; decrypt on GET). Prints figures, asserts nothing.
//
//   moonbrick_vault_at_rest_bench [iterations]
#include <moonbrick/backend.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crypto.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using moonbrick::backend::Request;
namespace crypto = moonbrick::backend::crypto;

// Mean time of one iteration: the whole span in microseconds divided by n.
double micros_per(Clock::duration d, int n) {
  return std::chrono::duration<double, std::micro>(d).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  // 2000 iterations unless a count is given.
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  char templ[] = "/tmp/moonbrick-vault-bench-XXXXXX";
  const std::string dir = mkdtemp(templ);
  moonbrick::backend::Options o;
  o.database = "sqlite:" + dir + "/bench.db";
  o.at_rest_key = crypto::random_bytes(32);
  // A low Argon2 cost keeps the one sign-up and sign-in quick; neither is timed.
  o.argon2_memory_kib = 1024;
  o.argon2_iterations = 1;
  std::string error;
  auto backend = moonbrick::backend::Backend::open(o, &error);
  if (!backend) {
    std::fprintf(stderr, "vault bench: %s\n", error.c_str());
    return 1;
  }
  const std::string json = "application/json";
  backend->handle({"POST", "/api/auth/register", {{"Content-Type", json}},
                   R"({"name":"B","email":"b@example.com","password":"bench-password"})", "192.0.2.1"});
  auto login = backend->handle({"POST", "/api/auth/login", {{"Content-Type", json}},
                                R"({"email":"b@example.com","password":"bench-password"})", "192.0.2.1"});
  const auto at = login.body.find("\"token\":\"");
  // Skips the 9 characters of "token":" and takes 43, the length of 32 bytes in unpadded
  // Base64url.
  const std::string token = login.body.substr(at + 9, 43);
  // A 39-character API key sealed by the web UI: 12 + 39 + 16 bytes in Base64.
  const std::string sealed = crypto::base64(crypto::random_bytes(67));
  const std::string body =
      "{\"youtube_key\":\"" + sealed + "\",\"gemini_key\":\"" + sealed + "\",\"deepseek_key\":\"" + sealed + "\"}";
  const Request post{"POST", "/api/vault/keys", {{"Content-Type", json}, {"Authorization", "Bearer " + token}}, body};
  const Request get{"GET", "/api/vault/keys", {{"Authorization", "Bearer " + token}}, ""};
  // One untimed round checks that POST stores the values and GET returns them, so the timed loops
  // measure working calls.
  if (backend->handle(post).status != 200 || backend->handle(get).body.find(sealed) == std::string::npos) {
    std::fprintf(stderr, "vault bench: the vault calls failed\n");
    return 1;
  }

  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) backend->handle(get);
  const double get_us = micros_per(Clock::now() - t0, n);
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) backend->handle(post);
  const double post_us = micros_per(Clock::now() - t0, n);

  // The at-rest work of one call: three values, with their associated data.
  const std::string key = crypto::random_bytes(32);
  // The same layout as the backend's associated data, with a placeholder account; only the cost is
  // measured.
  const std::string ad = "moonbrick vault key\n00000000-0000-4000-8000-000000000000\nyoutube_key";
  std::string stored[3];
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    // Each iteration seals all three values, as one POST does, so seal_us is the at-rest work of
    // one call.
    for (auto& s : stored) s = "mbv1." + crypto::base64(crypto::aead_seal(key, sealed, ad));
  }
  const double seal_us = micros_per(Clock::now() - t0, n);
  std::string bytes, plain;
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    for (const auto& s : stored) {
      // substr(5) skips the "mbv1." prefix before decoding.
      crypto::base64_decode(std::string_view(s).substr(5), &bytes);
      crypto::aead_open(key, bytes, ad, &plain);
    }
  }
  const double open_us = micros_per(Clock::now() - t0, n);
  std::filesystem::remove_all(dir);

  std::printf("%-40s %8.1f us/call\n", "GET /api/vault/keys (in process)", get_us);
  std::printf("%-40s %8.1f us/call  (three keys: %.2f us, %.1f%%)\n", "  of which at-rest decryption", open_us,
              open_us, 100 * open_us / get_us);
  std::printf("%-40s %8.1f us/call\n", "POST /api/vault/keys (in process)", post_us);
  std::printf("%-40s %8.1f us/call  (three keys: %.2f us, %.1f%%)\n", "  of which at-rest encryption", seal_us,
              seal_us, 100 * seal_us / post_us);
  // (get_us - open_us) / get_us is throughput with the at-rest work over throughput without it;
  // e.g. 100 us per GET with 4 us of decryption gives 0.960.
  std::printf("throughput with / without at rest      GET %.3f x, POST %.3f x  (goal >= 0.90)\n",
              (get_us - open_us) / get_us, (post_us - seal_us) / post_us);
  return 0;
}
