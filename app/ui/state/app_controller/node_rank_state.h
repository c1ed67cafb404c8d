// Node ranking in the running core.
#pragma once

struct NodeRankState {
    // Ranks taken in this connect sequence.
    int rankedSequence = 0;
};
