// The pulse-notices run in flight. Each run hangs a one-shot signal on the
// controller that fires when the run ends (and then goes away); the trial
// tick waits for the latest one so that the notices of the same pulse are
// settled before it decides.
#pragma once

class AppController;
class OneShotSignal;

// The signal of the latest pulse-notices run still in flight, or null.
OneShotSignal* latestPulseNoticesRun(AppController& controller);
