// The system check page: whether this computer can run the tunnel. It reads the
// last environment report and the capability assessed from it, shows a
// verdict, the findings that block or weaken the tunnel with what the user
// can do about each, the raw facts, and the actions: check again, repair
// the installation, write to support and open the log folder. It follows
// the signals of the facts it shows, not the controller's change notice.
#pragma once

#include "core/timers.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/layout.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppController;
class AccountFacade;
class ConnectionFacade;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class SplitTunnelFacade;
class TelemetryFacade;
class RefreshCoalescer;
class ScrollController;
struct TunnelCapability;
enum class G3Tone;

struct SystemCheckVerdict {
    QString key;   // a Strings key
    G3Tone tone;
};
// The first rule that holds: running, not run, blocked, conclusive (with or
// without warnings), else inconclusive. "All good" also needs every fact the
// page lists to be determined (`factsDetermined`): an unknown fact under it
// would contradict it, so the check then reads as not conclusive.
SystemCheckVerdict systemCheckVerdict(bool collecting, const TunnelCapability& capability,
                                      bool factsDetermined = true);

class SystemCheckScreen : public QWidget, public DetailOwnsBack {
    Q_OBJECT
public:
    explicit SystemCheckScreen(AppController& controller, QWidget* parent = nullptr,
                               TimerFactory timers = defaultTimerFactory());
    ~SystemCheckScreen() override;

protected:
    // A theme change builds the page again in the new theme's colours.
    bool event(QEvent* event) override;

private:
    // A check asked for on this page shows its busy ring at least this long, so
    // a fast check still reads as having run.
    static constexpr Millis kMinBusyShown{800};
    // The page shows a check running: the controller's collection, or the
    // least time a check asked for here keeps its ring.
    bool showsRunning() const;
    void repair();
    void reinstallFromWebsite();
    void openBrowserExtensions();
    void writeToSupport();
    void openLogFolder();
    // The re-check button: a new collection, its ring shown at least kMinBusyShown.
    void recheck();
    void startCheck();
    void rebuild();
    QWidget* verdictCard();
    QWidget* findings();
    QWidget* facts();
    QWidget* repairControl();
    QWidget* browserControl();

    AccountFacade& account_;
    ConnectionFacade& connection_;
    ScreenFacade& screen_;
    SettingsFacade& settings_;
    SignalsFacade& signals_;
    SplitTunnelFacade& splitTunnel_;
    TelemetryFacade& telemetry_;
    TimerFactory timers_;
    std::unique_ptr<OneShotTimer> busyHold_;
    bool holding_ = false;
    bool browserHolderSeen_ = false;
    std::optional<QString> browserLaunchHint_;
    RefreshCoalescer* refresh_ = nullptr;
    QWidget* page_ = nullptr;
    // Where the reader is: a page made again (a check ending, a repair)
    // opens where the one before it was scrolled.
    ScrollController* scroll_ = nullptr;
    BuiltFrom built_;
};
