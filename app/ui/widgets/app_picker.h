// The installed-app picker: the modal sheet in which a user ticks the
// applications whose traffic goes past the tunnel, and the friendly name of
// an app key that the split-tunnel tab shows for its own rows.
#pragma once

#include "ui/strings.h"

class QPainter;
class QRectF;

#include <QSet>
#include <QString>
#include <QStringList>
#include <QImage>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

// The cached app's name; else the key without ".app"/".exe", its runs of
// "_", "-" and "." as blanks, each word with an upper-case first letter.
QString appDisplayName(const QString& key);

// The first user-perceived character of the trimmed text, upper-cased; "?" for none.
QString appGlyphLetter(const QString& text);

// An app's tile in `box` of `widget`, rounded as every tile of the lists is
// (10 px at a 36 px tile): its icon, clipped to the tile, so a square icon
// stands among the rounded ones; without an icon, `letter` on the primary
// container, in the theme and at the scale `widget` is drawn in.
void paintAppTile(QPainter& p, const QWidget* widget, const QRectF& box, const QImage& icon, const QString& letter);

// Opens the sheet over `context`'s window with the keys the list holds now
// (`already`) and how many more it may take. Completes when it closes: the
// ticked keys in the order of ticking, or nothing when it was closed
// without a choice.
QCoro::Task<std::optional<QStringList>> showAppPicker(QWidget* context, QSet<QString> already, int remaining,
                                                      Strings strings);
