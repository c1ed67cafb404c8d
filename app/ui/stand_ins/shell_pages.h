// Placeholders of the screens and page chrome of later subsystems that the
// main shell shows: each has the name and arguments its owner will keep,
// draws an empty page of the theme, and goes when its owner lands.
#pragma once

#include "ui/main_shell.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/legal_screen.h"
#include "ui/screens/profile_screen.h"
#include "ui/widgets/layout.h"

#include <QWidget>

#include <functional>
#include <optional>

class AppController;

// An empty page with the screen's name as its key.
class StandInPage : public QWidget {
    Q_OBJECT
public:
    explicit StandInPage(const QString& name, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A tab screen that remembers whether its tab is current.
class StandInTab : public StandInPage, public ShellTab {
    Q_OBJECT
public:
    StandInTab(const QString& name, AppController& controller, bool takesVisible);
    void setTabVisible(bool visible) override { tabVisible_ = visible; }
    bool tabVisible() const { return tabVisible_; }
    // Whether the shell hands this screen a visible flag at all.
    bool takesVisible() const { return takesVisible_; }

private:
    bool tabVisible_ = false;
    bool takesVisible_;
};

class HomeScreenPlaceholder : public StandInTab {
    Q_OBJECT
public:
    explicit HomeScreenPlaceholder(AppController& c) : StandInTab(QStringLiteral("HomeScreen"), c, true) {}
};

