// Node ranking in the running core.
#pragma once

#include <memory>

class NodeRankBoard;

struct NodeRankState {
    // The delay board of the current connect sequence; it outlives core
    // restarts within the sequence. Released with deleteLater, so a board
    // that is still emitting is never destroyed under its own feet.
    struct Release {
        void operator()(NodeRankBoard* board) const;
    };
    std::unique_ptr<NodeRankBoard, Release> board;
};
