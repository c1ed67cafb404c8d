// What the text benches share: one step timed at each of a run of widths,
// the mean of a few rounds, in microseconds per round.
#pragma once

#include <QElapsedTimer>

namespace width_sweep {

constexpr int kWidths = 200;
constexpr int kRounds = 5;

// Calls step(first + i) for i in [0, kWidths), kRounds times over.
template <class Width, class Step> double totalUs(Width first, Step step) {
  QElapsedTimer timer;
  timer.start();
  for (int round = 0; round < kRounds; ++round)
    for (int i = 0; i < kWidths; ++i)
      step(first + Width(i));
  return double(timer.nsecsElapsed()) / 1000.0 / kRounds;
}

} // namespace width_sweep
