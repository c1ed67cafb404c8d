// The installed-app picker: the modal sheet in which a user ticks the
// applications whose traffic goes past the tunnel, and the friendly name of
// an app key that the split-tunnel tab shows for its own rows.
#pragma once

#include "ui/strings.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

// The cached app's name; else the key without ".app"/".exe", its runs of
// "_", "-" and "." as blanks, each word with an upper-case first letter.
QString appDisplayName(const QString& key);

// The first user-perceived character of the trimmed text, upper-cased; "?" for none.
QString appGlyphLetter(const QString& text);

// Opens the sheet over `context`'s window with the keys the list holds now
// (`already`) and how many more it may take. Completes when it closes: the
// ticked keys in the order of ticking, or nothing when it was closed
// without a choice.
QCoro::Task<std::optional<QStringList>> showAppPicker(QWidget* context, QSet<QString> already, int remaining,
                                                      Strings strings);
