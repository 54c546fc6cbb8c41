// Prints the median wall time of one Argon2id password hash at the product cost,
// in milliseconds, over N runs (default 9): the bound on sign-ins per core.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypto.hpp"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const moonbrick::backend::crypto::Argon2Cost cost{19456, 2, 1};
  const std::string hash = moonbrick::backend::crypto::hash_password("correct horse battery", cost);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // Sign-in verifies: the same work as hashing with the stored salt and cost.
    if (!moonbrick::backend::crypto::verify_password(hash, "correct horse battery")) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f\n", ms[ms.size() / 2]);
  return 0;
}
