// What the text benches share: their sample text, and one step timed at each
// of a run of widths, the mean of a few rounds, in microseconds per round.
#pragma once

#include <QElapsedTimer>
#include <QString>

namespace width_sweep {

constexpr int kWidths = 200;
constexpr int kRounds = 5;

// The support tab's lead: two to six lines at the widths the benches sweep.
inline QString sampleText()
{
    return QStringLiteral(
        "Tell us what happened — we'll reply right here. You can attach a screenshot or a log file from the "
        "moment the connection dropped.");
}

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
