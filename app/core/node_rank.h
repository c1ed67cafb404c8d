// Node delay ranking: what the core's delay test says about one node. The
// control-API client turns every delay-test reply into a NodeDelay here, so
// the ranking reads one outcome word instead of HTTP statuses and bodies.
#pragma once

#include <QByteArray>
#include <QString>

enum class NodeDelayOutcome { ok, timeout, error, unavailable };

struct NodeDelay {
    NodeDelayOutcome outcome = NodeDelayOutcome::unavailable;
    int delay = 0;   // milliseconds; meaningful for ok only

    friend bool operator==(const NodeDelay&, const NodeDelay&) = default;
};

// 200 with a positive numeric "delay": ok (truncated to whole ms); 503: the
// node failed the test (error); 504: the test ran out of time (timeout);
// anything else, including a 200 without a usable "delay": unavailable.
NodeDelay parseNodeDelayResponse(int status, const QString& body);
