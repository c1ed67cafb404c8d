// Lines the real core prints when it fails in the ways the client tells
// apart. Each kind carries the wording the client's classifier keys on, so a
// test can script "the core failed like this" by name.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct FailureLine {
    QString level;   // "ERROR", "FATAL", … for logged lines; empty for a raw runtime line
    QString text;
    bool toStderr = false;
};

// The lines of a kind; empty when the kind is unknown. Known kinds: see
// failureKindNames().
QList<FailureLine> failureLinesFor(const QString& kind);
QStringList failureKindNames();
