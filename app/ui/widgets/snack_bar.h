// A one-line message at the bottom of the window, in the window's message
// host: each one replaces the one shown before. A window without a host
// shows nothing.
#pragma once

#include "core/timers.h"

#include <QMarginsF>
#include <QString>

#include <functional>

class QWidget;

// How long a snack bar shows unless its caller says otherwise.
inline constexpr Millis kSnackBarDefaultTime{4000};

void showSnackBar(QWidget* context, const QString& text, const QString& key = QStringLiteral("snack_bar"),
                  Millis duration = kSnackBarDefaultTime);

// A bar that says why something did not open, with one action that copies
// `target` (an address or a path) to the clipboard so the user can open it
// by hand; the copy is confirmed with `copiedText`.
void showCopySnackBar(QWidget* context, const QString& text, const QString& target, const QString& copyLabel,
                      const QString& copiedText, const QString& key = QStringLiteral("open_failed_snack"),
                      Millis duration = Millis{8000});

// The one bar every message of the window shows in: the text (named
// `textKey`) and, when given, one text action after it (named `actionKey`).
QWidget* snackBarView(const QString& text, const QString& key, const QString& textKey = QStringLiteral("snack_bar_text"),
                      const QString& actionLabel = {}, std::function<void()> onAction = {},
                      const QString& actionKey = {});

// Where every message bar of the window stands: the kit's bar width, centred
// above the window's foot on the content beside the side column (logical px
// from the host's edges), so no message spans the window over the column.
// `barWidth` (logical px) is the kit's bar width unless a bar is wider; over
// an open overlay the bar is centred on the whole window.
QMarginsF snackBarMargins(const QWidget* context, double barWidth = 0);
