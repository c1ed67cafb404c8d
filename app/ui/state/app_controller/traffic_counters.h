// The hub's live traffic figures the home screen shows: the rates of the
// last traffic snapshot (bytes per second) and the byte totals of the
// current tunnel session.
#pragma once

#include "ui/state/app_controller/hub_state.h"

#include <QtGlobal>

class TrafficCounters {
public:
    qint64 trafficUp() const { return state_.trafficUp; }
    qint64 trafficDown() const { return state_.trafficDown; }
    qint64 sessionBytesUp() const { return state_.sessionBytesUp; }
    qint64 sessionBytesDown() const { return state_.sessionBytesDown; }

    // Takes a snapshot's rates and totals; false when nothing shown changed.
    bool noteSnapshot(qint64 up, qint64 down, qint64 uploadTotal, qint64 downloadTotal)
    {
        const bool moved = state_.trafficUp != up || state_.trafficDown != down ||
                           state_.sessionBytesUp != uploadTotal || state_.sessionBytesDown != downloadTotal;
        state_.trafficUp = up;
        state_.trafficDown = down;
        state_.sessionBytesUp = uploadTotal;
        state_.sessionBytesDown = downloadTotal;
        return moved;
    }
    // The core stopped or the session ended: nothing flows.
    void clearRates()
    {
        state_.trafficUp = 0;
        state_.trafficDown = 0;
    }
    // A verified connect begins a new tunnel session.
    void clearSessionBytes()
    {
        state_.sessionBytesUp = 0;
        state_.sessionBytesDown = 0;
    }

private:
    HubState state_;
};
