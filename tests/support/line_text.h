// The words a line that cross-fades its changes shows: its running fade
// played to the end, as a moment later on the screen, then the text it
// paints.
#pragma once

#include "support/paint_recorder.h"

#include <QAbstractAnimation>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

inline QString settledTextOf(QWidget* line)
{
    for (QVariantAnimation* fade : line->findChildren<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly))
        if (fade->state() == QAbstractAnimation::Running)
            fade->setCurrentTime(fade->totalDuration());
    return paintedTextOf(line);
}
