// The one-time hint that the program keeps running in the menu bar: a kit
// g3 toast beside the side navigation.
#pragma once

#include "ui/strings.h"

#include <QMarginsF>

class QWidget;

// Where the 560-px toast goes in a window `windowWidth` wide (logical px):
// right of the side navigation, centred in the rest, 112 above the bottom.
QMarginsF trayHintMargin(double windowWidth);

// Replaces the message showing with the hint; nothing without a message host.
void showTrayHintBanner(QWidget* context, Strings strings);
