// Cost of answering one app-origin request (resolve) against a bare Brotli
// decode of the same stream, for the largest script and the main stylesheet of
// the real asset table. Prints the medians and their ratio.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "moonbrick/assets.hpp"

namespace {

using moonbrick::assets::Entry;

constexpr std::string_view kOrigin = "moonbrick://localhost";

const Entry* largest(std::string_view suffix, std::string_view prefer) {
  const Entry* best = nullptr;
  for (const Entry& e : moonbrick::assets::embedded_table().entries) {
    if (!e.key.ends_with(suffix)) continue;
    // The main stylesheet is the entry one when the build names it so.
    const bool preferred = !prefer.empty() && e.key.find(prefer) != std::string_view::npos;
    const bool best_preferred = best && !prefer.empty() && best->key.find(prefer) != std::string_view::npos;
    if (!best || (preferred && !best_preferred) ||
        (preferred == best_preferred && e.plain_size > best->plain_size))
      best = &e;
  }
  return best;
}

void resolve_entry(benchmark::State& state, const Entry* e) {
  const std::string url = std::string(kOrigin) + std::string(e->key);
  for (auto _ : state) {
    auto r = moonbrick::assets::resolve(moonbrick::assets::embedded_table(), url, kOrigin);
    if (r.status != 200 || r.body.size() != e->plain_size) state.SkipWithError("resolve failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e->plain_size));
}

// The floor: one-shot decode into a buffer allocated once, outside the loop.
void bare_decode(benchmark::State& state, const Entry* e) {
  std::vector<std::uint8_t> out(e->plain_size);
  for (auto _ : state) {
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(e->size, e->data, &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e->plain_size));
}

// Keeps the median of every benchmark for the closing comparison.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.aggregate_name == "median") {
        wall[r.run_name.function_name] = r.GetAdjustedRealTime();
        cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
  }
  // In the benchmark's time unit (µs). The machines running this are shared,
  // so CPU time is the steadier of the two figures.
  std::map<std::string, double> wall, cpu;
};

}  // namespace

int main(int argc, char** argv) {
  const Entry* script = largest(".js", "");
  const Entry* style = largest(".css", "entry");
  if (!script || !style) {
    std::fprintf(stderr, "the asset table holds no script or no stylesheet\n");
    return 1;
  }
  std::printf("largest script: %.*s (%zu bytes, %zu compressed)\n", static_cast<int>(script->key.size()),
              script->key.data(), script->plain_size, script->size);
  std::printf("main stylesheet: %.*s (%zu bytes, %zu compressed)\n", static_cast<int>(style->key.size()),
              style->key.data(), style->plain_size, style->size);
  for (const auto& [name, e] : {std::pair{"script", script}, std::pair{"stylesheet", style}}) {
    benchmark::RegisterBenchmark((std::string("resolve/") + name).c_str(), resolve_entry, e)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("bare_decode/") + name).c_str(), bare_decode, e)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;  // plain text: the figures usually land in a log
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nmedians, resolve() against a bare decode (goal <= 1.30x)\n");
  std::printf("%-12s %-5s %14s %14s %8s\n", "asset", "time", "resolve (us)", "bare (us)", "ratio");
  for (const char* name : {"script", "stylesheet"}) {
    for (const auto& [label, m] : {std::pair{"cpu", &reporter.cpu}, std::pair{"wall", &reporter.wall}}) {
      const double r = (*m)[std::string("resolve/") + name];
      const double b = (*m)[std::string("bare_decode/") + name];
      if (r > 0 && b > 0) std::printf("%-12s %-5s %14.1f %14.1f %7.2fx\n", name, label, r, b, r / b);
    }
  }
  return 0;
}
