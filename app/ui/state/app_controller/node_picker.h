// The connection side's choice of a node: the start node of the running
// attempt, the entry back-off and the address cache, the fast reach check of
// the connect sequence, the link variants marked bad and the delay board of
// the node ranking. The fields are its own; every change is one of the steps
// below.
#pragma once

#include "core/timers.h"
#include "ui/state/app_controller/node_choice_state.h"
#include "ui/state/app_controller/node_rank_state.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class NodePicker {
public:
    explicit NodePicker(UptimeClock uptime);

    // ---- the attempt's start node ----
    const std::optional<QString>& attemptStartKey() const { return choice_.attemptStartKey; }
    bool startDecided() const { return choice_.startDecided; }
    // A new attempt chooses its start node afresh.
    void resetStart();
    // The first start of the attempt names its node; later starts keep it.
    void pinStartKey(const QString& key);
    void markStartDecided();

    // ---- the entry back-off and the address cache, built on first use ----
    EntryBackoff& entryBackoff();
    // The back-off when one was built (none means no entry is paused).
    const EntryBackoff* builtEntryBackoff() const { return choice_.entryBackoff.get(); }
    NodeAddressCache& nodeAddresses();
    const NodeAddressCache* builtNodeAddresses() const { return choice_.nodeAddresses.get(); }

    // ---- the fast check of the connect sequence ----
    FastCheckRound* fastCheck() const { return choice_.fastCheck.get(); }
    // The round when it belongs to connect sequence `seq`.
    FastCheckRound* fastCheckFor(int seq) const;
    // A new round replaces (and cancels) the one before.
    void adoptFastCheck(std::unique_ptr<FastCheckRound> round);
    void dropFastCheck();
    const std::shared_ptr<FastCheckSlots>& fastCheckSlots() const { return choice_.fastCheckSlots; }

    // ---- link variants marked bad ----
    const QSet<QString>& badVariants() const { return choice_.badVariants; }
    void markBadVariant(const QString& variant);
    void clearBadVariants();

    // ---- the node ranking's delay board ----
    NodeRankBoard* rankBoard() const { return rank_.board.get(); }
    // The board when it ranks connect sequence `seq` and was not cancelled.
    NodeRankBoard* liveRankBoardFor(int seq) const;
    // A new board replaces (and cancels) the one before.
    void adoptRankBoard(NodeRankBoard* board);
    void dropRankBoard();

private:
    UptimeClock uptime_;
    NodeChoiceState choice_;
    NodeRankState rank_;
};
