// The renew and checkout sheet's shared pieces. For now: the blocks the
// paywall header draws, which the Plans tab's heading shows as well.
#pragma once

#include "ui/content/content_model.h"

#include <QList>

class AppController;

// The server's "paywall" document when at least one of its blocks renders
// without actions (the header has none to give), else one muted text block
// "paywall_text".
QList<ContentBlockPtr> paywallBlocksOf(const AppController& controller);
