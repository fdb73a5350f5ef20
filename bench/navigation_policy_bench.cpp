// The navigation policy's cost per top-level navigation, against its anchor in the same run: the
// URL parse that the platform does for every target before it asks the policy. Heap allocations
// per call are counted and reported; a navigation that stays in the window should make none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "src/navigation_policy.h"
#include "src/state.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace shell {
namespace {

web::Url parse(const std::string& text) { return web::Url::parse(text).value(); }

const char* const kInside =
    "https://app.quarlo.example/a/long/path/that/would/not/fit/inline?query#frag";

AllowedOrigins origins() {
  AllowedOrigins list;
  list.urls.push_back(parse("https://app.quarlo.example/"));
  list.urls.push_back(parse("http://localhost:5173/"));
  return list;
}

void report_allocations(benchmark::State& state, long before) {
  state.counters["allocs/call"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_UrlParse_Anchor(benchmark::State& state) {
  const long before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(web::Url::parse(kInside));
  report_allocations(state, before);
}
BENCHMARK(BM_UrlParse_Anchor);

void BM_Policy(benchmark::State& state, const char* target_text) {
  const AllowedOrigins allowed = origins();
  const web::Url target = parse(target_text);
  long opened = 0;
  const long before = g_allocations.load();
  for (auto _ : state) {
    const NavigationDecision decision = navigation_policy(target, allowed);
    opened += std::holds_alternative<OpenInBrowser>(decision) ? 1 : 0;
    benchmark::DoNotOptimize(decision);
  }
  report_allocations(state, before);
  state.counters["opened/call"] =
      benchmark::Counter(static_cast<double>(opened) / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_Policy, same_origin, kInside);
BENCHMARK_CAPTURE(BM_Policy, development_origin, "http://localhost:5173/src/main.ts");
BENCHMARK_CAPTURE(BM_Policy, local_page, "shell://pages.localhost/error.html");
BENCHMARK_CAPTURE(BM_Policy, other_scheme, "data:text/plain,hello");
BENCHMARK_CAPTURE(BM_Policy, other_origin, "https://elsewhere.example/a/long/path/that/leaves");

}  // namespace
}  // namespace shell

BENCHMARK_MAIN();
