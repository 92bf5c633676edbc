// The cost of a status line: a pass writes one or more per record, so a night
// with large question databases writes millions of them. On a terminal the
// refreshes are throttled, so a line should cost about what the model costs.
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "platform/console.h"

namespace {

void WriteStatusLines(benchmark::State& state) {
  long long record = 0;
  for (auto _ : state) {
    mrak::SetCursor(18, 17);
    mrak::WriteLine(" Searching " + std::to_string(++record) + "  ");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WriteLineModelOnly(benchmark::State& state) {
  mrak::ResetConsole();
  WriteStatusLines(state);
}
BENCHMARK(BM_WriteLineModelOnly);

// Run on a terminal (e.g. inside tmux) to measure the presented screen.
void BM_WriteLineOnTerminal(benchmark::State& state) {
  if (!::isatty(STDOUT_FILENO)) {
    state.SkipWithError("standard output is not a terminal");
    return;
  }
  mrak::ResetConsole();
  mrak::StartConsoleOutput(mrak::ConsoleOutput::Terminal);
  WriteStatusLines(state);
  mrak::StopConsoleOutput();
}
BENCHMARK(BM_WriteLineOnTerminal);

}  // namespace

BENCHMARK_MAIN();
