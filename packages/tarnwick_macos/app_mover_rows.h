// The rows of "tarnwick/mac" that place the program: "appLocation",
// "appMoveToApplications", "appRelaunch" and the modal "showAlert" App asks
// the move question with.
#pragma once

#include "tarnwick_macos/app_mover.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace tarnwick_macos {

class TarnwickMacosPlugin;

// A modal message box over `window` (raised first) with the buttons in list
// order; the index of the chosen button, or -1 (no buttons: nothing shown).
int showModalAlert(QWidget* window, const QString& title, const QStringList& buttons, const QString& message,
                   bool critical);

void bindAppMoverRows(TarnwickMacosPlugin& plugin, AppMoverSettings settings = AppMoverSettings::defaults());

}  // namespace tarnwick_macos
