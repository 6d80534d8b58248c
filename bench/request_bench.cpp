// The request's pure work against the size of the caller's values: composing the gateway address
// (and its wire form) from six values, and splitting a Windows command line into arguments. Each
// runs with values of 10 bytes to 100 KB; the fitted complexity should come out as O(N).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "request/clock_text.h"
#include "request/command_line.h"
#include "request/gateway_settings.h"
#include "request/notification_fields.h"
#include "request/request_url.h"

namespace {

// Letters, spaces, accented letters (two bytes in UTF-8) and a symbol (three bytes): every kind
// of byte the encoders meet in a caller's values.
constexpr char kUtf8Pattern[] = "Importação noturna OK ✅ ";
constexpr char16_t kUtf16Pattern[] = u"Importação noturna OK ✅ ";

/// At most `size` bytes of text, in whole UTF-8 characters.
std::string Utf8Text(size_t size) {
  const std::string_view pattern = kUtf8Pattern;
  std::string text;
  text.reserve(size);
  for (size_t i = 0;;) {
    const auto lead = static_cast<unsigned char>(pattern[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (text.size() + length > size) return text;
    text.append(pattern.substr(i, length));
    i = (i + length) % pattern.size();
  }
}

/// `size` UTF-16 code units of text.
std::u16string Utf16Text(size_t size) {
  std::u16string text;
  text.reserve(size);
  while (text.size() < size) text += kUtf16Pattern;
  text.resize(size);
  return text;
}

trelvo::TNotificationFields Fields(size_t size) {
  const std::string value = Utf8Text(size);
  return {value, value, value, value, value, "11987654321"};
}

const trelvo::TGatewaySettings kSettings{"https://127.0.0.1:8443", "ab12cd3", "XYZ12345ABC"};
const trelvo::TClockText kClock{"18/12/2026", "14:05:09"};

// Arguments of 10 bytes to 100 KB each.
void ValueSizes(benchmark::internal::Benchmark* bench) {
  bench->RangeMultiplier(8)->Range(10, 100 << 10)->Complexity(benchmark::oN);
}

void BM_ComposeRequestUrl(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const trelvo::TNotificationFields fields = Fields(size);
  for (auto _ : state) {
    std::string url = trelvo::ComposeRequestUrl(fields, kSettings, kClock);
    benchmark::DoNotOptimize(url);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 5 * size));
}
BENCHMARK(BM_ComposeRequestUrl)->Apply(ValueSizes);

// What the browser component sends: the composed address in its wire form.
void BM_ComposeWireUrl(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const trelvo::TNotificationFields fields = Fields(size);
  for (auto _ : state) {
    std::string wire = trelvo::WireForm(trelvo::ComposeRequestUrl(fields, kSettings, kClock));
    benchmark::DoNotOptimize(wire);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 5 * size));
}
BENCHMARK(BM_ComposeWireUrl)->Apply(ValueSizes);

// A caller's command line: the program's path, five quoted values with spaces and the phone.
void BM_SplitCommandLine(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::u16string value = u"\"" + Utf16Text(size) + u"\"";
  std::u16string line = u"\"C:\\Program Files\\Trelvo\\Trelvo.exe\"";
  for (int i = 0; i < 5; ++i) line += u" " + value;
  line += u" 11987654321";
  for (auto _ : state) {
    std::vector<std::u16string> args = trelvo::SplitCommandLine(line);
    benchmark::DoNotOptimize(args);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size() * 2));
}
BENCHMARK(BM_SplitCommandLine)->Apply(ValueSizes);

}  // namespace

BENCHMARK_MAIN();
