// The window's one message bar, the snack bar: a short text (with, at most,
// a semi-bold line above it) and one text action, on one middle line, in the
// window's message host; each bar replaces the one shown before. Every
// message of the window that is a snack bar shows in this one view, so all
// of them look alike. A window without a host shows nothing.
#pragma once

#include "core/timers.h"

#include <QColor>
#include <QMarginsF>
#include <QString>

#include <functional>

class QWidget;
struct AppThemeData;

// How long a snack bar shows unless its caller says otherwise.
inline constexpr Millis kSnackBarDefaultTime{4000};
// The width of every snack bar, in logical px (narrower only where the window is).
inline constexpr double kSnackBarWidth = 460;

// One snack bar.
struct SnackBar {
    QString text;
    // The bar's name (the message's key in the host).
    QString key = QStringLiteral("snack_bar");
    // The text's name.
    QString textKey = QStringLiteral("snack_bar_text");
    // A semi-bold line above the text, and its name; none when empty.
    QString title;
    QString titleKey;
    // One text action after the text; none without `onAction`.
    QString actionLabel;
    std::function<void()> onAction;
    QString actionKey;
    Millis duration = kSnackBarDefaultTime;
};

void showSnackBar(QWidget* context, const QString& text, const QString& key = QStringLiteral("snack_bar"),
                  Millis duration = kSnackBarDefaultTime);
// Hides the bar shown now and shows `bar` in the host around `context`.
void showSnackBar(QWidget* context, SnackBar bar);

// A bar that says why something did not open, with one action that copies
// `target` (an address or a path) to the clipboard so the user can open it
// by hand; the copy is confirmed with `copiedText`.
void showCopySnackBar(QWidget* context, const QString& text, const QString& target, const QString& copyLabel,
                      const QString& copiedText, const QString& key = QStringLiteral("open_failed_snack"),
                      Millis duration = Millis{8000});

// The view of the window's one bar: the text (named `textKey`) and, when
// given, one text action after it (named `actionKey`).
QWidget* snackBarView(const QString& text, const QString& key, const QString& textKey = QStringLiteral("snack_bar_text"),
                      const QString& actionLabel = {}, std::function<void()> onAction = {},
                      const QString& actionKey = {});
QWidget* snackBarView(SnackBar bar);
// Whether `view` is the window's snack bar view.
bool isSnackBar(const QWidget* view);

// A part of a page the snack bars must not cover while it is on screen: rows
// just added to a list, a field at the page's foot the user types in. A bar
// that would stand over it stands above it instead. The host forgets the part
// when it is deleted.
void keepSnackBarsClearOf(QWidget* part);

// Where every message bar of the window stands: the kit's bar width, centred
// above the window's foot on the content beside the side column (logical px
// from the host's edges), so no message spans the window over the column.
// `barWidth` (logical px) is the kit's bar width unless a bar is wider; over
// an open overlay the bar is centred on the whole window.
QMarginsF snackBarMargins(const QWidget* context, double barWidth = 0);

// The bar's colours in a theme: light words (and action) on a dark fill in
// both, the inverted surface in the light theme and the raised plate of the
// tool tips in the dark one, so a bar never lights up a dark window.
QColor snackBarFill(const AppThemeData& theme);
QColor snackBarInk(const AppThemeData& theme);
