// Where the running app bundle lives, as the window program reports it over
// "tarnwick/mac": a copy outside the install folder must be moved there
// before it may connect (the privileged helper admits only the installed
// copy). The mover offers the move with a native alert, performs it and the
// relaunch through the window program, and keeps other copies from connecting.
#pragma once

#include "core/one_shot_signal.h"
#include "core/timers.h"
#include "platform/mac/mac_network.h"
#include "runtime/method_channel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

struct AppMoveFolders;

// The answer of "appLocation", read defensively: a missing or non-text
// value is the empty text, a flag is set only by the value true.
struct MacAppLocation {
    QString path;
    QString originalPath;   // `path` when the reply has none
    bool translocated = false;
    bool inApplications = false;
    QString volume;
    bool readOnlyVolume = false;
    bool diskImage = false;
    QString destination;
    bool needsAuthorization = false;

    // Outside the Applications folder, with both the path and the
    // destination known.
    bool needsMove() const;

    // "dmg", "translocated", "readonly", "apps_other", "home_apps" or "elsewhere".
    QString reasonCode(const AppMoveFolders& folders) const;
    // Whether the relaunch may put the old copy into the Trash.
    bool trashOriginalAfterMove(const AppMoveFolders& folders) const;

private:
    bool inDownloads(const AppMoveFolders& folders) const;

    // The install folder's parent with a trailing "/" ("/opt/" for
    // "/opt/tarnwick"): copies below it count as installed in another place.
    // "" without a destination.
    QString applicationsPrefix() const;
};

// Nothing for a reply that is not a map and for any failure; no time limit.
QCoro::Task<std::optional<MacAppLocation>> readMacAppLocation(MacInvoke invoke = invokeMac);
// The same with a time limit: no answer within `limit` is no location. Every
// connect waits for the location, so a window program that never answers
// must not hold connects forever.
QCoro::Task<std::optional<MacAppLocation>> readMacAppLocationWithin(Millis limit, TimerFactory timers,
                                                                    ChannelBus* bus = ChannelBus::instance());
inline constexpr Millis kAppLocationLimit{10'000};
// The location read once per process (within kAppLocationLimit): every caller
// gets the first read's result.
QCoro::Task<std::optional<MacAppLocation>> readMacAppLocationOnce();

// The user's folders a location is judged by.
struct AppMoveFolders {
    QString home;        // "" when unknown
    QString downloads;   // the user's download folder, without a trailing "/"; "" when unknown

    // AppPaths::home() and the download folder of the user's "user-dirs.dirs"
    // (XDG_DOWNLOAD_DIR), else home + "/Downloads".
    static AppMoveFolders current();

private:
    // The XDG_DOWNLOAD_DIR of a "user-dirs.dirs" text with "$HOME" expanded;
    // nothing when it names no folder other than the home folder itself.
    static std::optional<QString> downloadDirFrom(const QByteArray& userDirs, const QString& home);
};

// Offers the move into the install folder, performs it with the relaunch
// through the window program, and refuses connects while the app still runs
// from elsewhere. Created with std::make_shared: a running offer keeps its
// mover alive.
class MacAppMover : public std::enable_shared_from_this<MacAppMover> {
public:
    using LocationRead = std::function<QCoro::Task<std::optional<MacAppLocation>>()>;
    struct Options {
        // Alerts, the move and the relaunch (no time limit: they wait on the user).
        MacInvoke invoke = invokeMac;
        LocationRead readLocation = [] { return readMacAppLocationOnce(); };
        // AppMoveFolders::current() when empty.
        std::optional<AppMoveFolders> folders;
    };

    MacAppMover(std::function<void(const QString&)> log, std::function<QCoro::Task<>()> exit,
                std::function<QString(const QString&)> text, Options options);

    QCoro::Task<> offerAtStartup();
    // Whether a connect from `source` may go on.
    QCoro::Task<bool> connectGate(QString source);

private:
    // Read (and logged) at most once per mover; later callers share the first read.
    QCoro::Task<std::optional<MacAppLocation>> location();
    // True when the app was moved; false at once while another offer runs.
    QCoro::Task<bool> offer(QString trigger);
    QCoro::Task<> readLocation();
    QCoro::Task<int> alert(QString title, QString message, QStringList buttons, bool critical = false);
    QCoro::Task<bool> offerSteps(QString trigger, MacAppLocation location);

    std::function<void(const QString&)> log_;
    std::function<QCoro::Task<>()> exit_;
    std::function<QString(const QString&)> text_;
    Options options_;
    AppMoveFolders folders_;
    bool busy_ = false;
    bool locationStarted_ = false;
    std::optional<MacAppLocation> location_;
    std::unique_ptr<OneShotSignal> locationRead_;
};
