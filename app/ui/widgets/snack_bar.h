// A one-line message at the bottom of the window, in the window's message
// host: each one replaces the one shown before. A window without a host
// shows nothing.
#pragma once

#include <QString>

class QWidget;

void showSnackBar(QWidget* context, const QString& text, const QString& key = QStringLiteral("snack_bar"));
