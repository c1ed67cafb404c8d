// The application's delegate: the answers the program gives to the
// application's life-cycle questions.
//
// Closing the window never quits the program. Every quit request (the Quit
// menu item, SIGTERM through the plugin, App posting a quit event to the
// application object) arrives here as QEvent::Quit; the event loop ends only
// when the answer is "now" or when the quit handshake with App lets it.
#pragma once

#include "runtime/app_lifecycle.h"
#include "tarnwick_macos/uri_bridge.h"

#include <QString>

#include <functional>

class QWidget;

namespace tarnwick_macos {

class AppDelegate : public RuntimeAppDelegate {
    Q_OBJECT
public:
    // Watches the application object for quit events. `terminate` ends the
    // event loop (status 0) when a quit goes ahead at once.
    explicit AppDelegate(std::function<void()> terminate = exitApplication, QObject* parent = nullptr);
    ~AppDelegate() override;

    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    // A reopen of the running program: asks the delegate, then (when it
    // agrees) restores a minimised window and brings a visible one forward,
    // with the launch's window-system activation token when it gave one.
    void reopen(QWidget* window, const QString& activationToken = QString());

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TerminateReply applicationShouldTerminate();
    // The program was opened again; true lets the usual reopen handling follow.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    std::function<void()> terminate_;
};

}  // namespace tarnwick_macos
