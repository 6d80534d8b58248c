// The gateway's markup rendering against the length of a message, for the texts that are hardest
// to render: "-*a" repeated (every "*" may open a span that never closes), the same with one
// closing marker at the end, and a plain notification. Lengths of 64 bytes to 64 KB (eight
// times the longest message the gateway accepts); the fitted complexity should come out as O(N).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "gateway/markup.h"

namespace {

std::string Repeated(std::string_view pattern, size_t size) {
  std::string text;
  while (text.size() + pattern.size() <= size) text += pattern;
  return text;
}

void Lengths(benchmark::internal::Benchmark* bench) {
  bench->RangeMultiplier(8)->Range(64, 64 << 10)->Complexity(benchmark::oN);
}

void Render(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(trelvo::gateway::RenderWhatsAppMarkup(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}

void BM_RenderOpenersThatNeverClose(benchmark::State& state) {
  Render(state, Repeated("-*a", static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_RenderOpenersThatNeverClose)->Apply(Lengths);

void BM_RenderOpenersClosedAtTheEnd(benchmark::State& state) {
  Render(state, Repeated("-*a", static_cast<size_t>(state.range(0)) - 1) + "*");
}
BENCHMARK(BM_RenderOpenersClosedAtTheEnd)->Apply(Lengths);

void BM_RenderNotification(benchmark::State& state) {
  Render(state, Repeated("*Backup*\nMódulo: _Financeiro_\nStatus: _OK ✅_\n",
                         static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_RenderNotification)->Apply(Lengths);

}  // namespace

BENCHMARK_MAIN();
