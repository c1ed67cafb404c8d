#include "ui/state/app_controller/node_picker.h"

#include "core/node_rank.h"

NodePicker::NodePicker(ConnectionSession& session, UptimeClock uptime, NodePickerHooks hooks)
    : session_(session), hooks_(std::move(hooks)), uptime_(std::move(uptime))
{
}

void NodePicker::resetStart()
{
    choice_.attemptStartKey.reset();
    choice_.startDecided = false;
}

void NodePicker::pinStartKey(const QString& key)
{
    if (!choice_.attemptStartKey)
        choice_.attemptStartKey = key;
}

void NodePicker::markStartDecided()
{
    choice_.startDecided = true;
}

EntryBackoff& NodePicker::entryBackoff()
{
    if (!choice_.entryBackoff)
        choice_.entryBackoff = std::make_unique<EntryBackoff>(uptime_);
    return *choice_.entryBackoff;
}

NodeAddressCache& NodePicker::nodeAddresses()
{
    if (!choice_.nodeAddresses)
        choice_.nodeAddresses = std::make_unique<NodeAddressCache>(uptime_);
    return *choice_.nodeAddresses;
}

FastCheckRound* NodePicker::fastCheckFor(int seq) const
{
    return choice_.fastCheck && choice_.fastCheck->attempt() == seq ? choice_.fastCheck.get() : nullptr;
}

void NodePicker::adoptFastCheck(std::unique_ptr<FastCheckRound> round)
{
    if (choice_.fastCheck)
        choice_.fastCheck->cancel();
    choice_.fastCheck = std::move(round);
}

void NodePicker::dropFastCheckRound()
{
    adoptFastCheck(nullptr);
}

void NodePicker::markBadVariant(const QString& variant)
{
    choice_.badVariants.insert(variant);
}

void NodePicker::clearBadVariants()
{
    choice_.badVariants.clear();
}

NodeRankBoard* NodePicker::liveRankBoardFor(int seq) const
{
    NodeRankBoard* board = rank_.board.get();
    return board && board->attempt() == seq && !board->cancelled() ? board : nullptr;
}

void NodePicker::adoptRankBoard(NodeRankBoard* board)
{
    if (rank_.board)
        rank_.board->cancel();
    rank_.board.reset(board);
}

void NodePicker::dropRankBoard()
{
    adoptRankBoard(nullptr);
}
