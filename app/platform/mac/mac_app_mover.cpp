#include "platform/mac/mac_app_mover.h"

#include "core/one_shot_signal.h"
#include "core/type_name.h"
#include "platform/app_paths.h"
#include "platform/channel_call.h"
#include "platform/mac/mac_channel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

inline namespace mac_mac_app_mover {

QString textAt(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool flagAt(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// The first read of the process, shared by every caller; never freed.
struct LocationOnce {
    bool started = false;
    std::optional<MacAppLocation> location;
    OneShotSignal* read = new OneShotSignal;
};

LocationOnce* locationOnce()
{
    static LocationOnce* once = new LocationOnce;
    return once;
}

QCoro::Task<> readInto(LocationOnce* once)
{
    std::optional<MacAppLocation> location = co_await readMacAppLocationWithin(kAppLocationLimit, defaultTimerFactory());
    once->location = std::move(location);
    once->read->fire();
}

// A flag as the log writes it.
QString word(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

// The location as the log tells it. The log is read by the user on the log
// page and by support: on Linux it names what Linux has (the install folder,
// a loop-mounted image) and leaves out what it has not (translocation).
QString locationLine(const MacAppLocation& location, const QString& reason)
{
#ifdef Q_OS_MACOS
    return QStringLiteral("app_location in_applications=") + word(location.inApplications) + QStringLiteral(" reason=") +
           reason + QStringLiteral(" translocated=") + word(location.translocated) + QStringLiteral(" dmg=") +
           word(location.diskImage);
#else
    return QStringLiteral("app_location in_install_folder=") + word(location.inApplications) +
           QStringLiteral(" reason=") + reason + QStringLiteral(" disk_image=") + word(location.diskImage);
#endif
}

// A reason code in the log's words (the codes themselves stay as the mover keeps them).
QString reasonWord(const QString& code)
{
#ifdef Q_OS_MACOS
    return code;
#else
    return code == QLatin1String("dmg") ? QStringLiteral("disk_image") : code;
#endif
}

QString notInPlaceLine()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("connect refused — app not in Applications (reason=");
#else
    return QStringLiteral("connect refused — app not in its install folder (reason=");
#endif
}

// Built outside the coroutines: GCC 12 mishandles initializer lists in a coroutine body.
QVariantMap alertArguments(const QString& title, const QString& message, const QStringList& buttons, bool critical)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("title"), title);
    arguments.insert(QStringLiteral("message"), message);
    arguments.insert(QStringLiteral("buttons"), buttons);
    arguments.insert(QStringLiteral("critical"), critical);
    return arguments;
}

QVariantMap oneArgument(const QString& key, const QVariant& value)
{
    QVariantMap arguments;
    arguments.insert(key, value);
    return arguments;
}

QStringList twoTexts(const QString& first, const QString& second)
{
    QStringList texts;
    texts << first << second;
    return texts;
}

bool isWholeNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

MacAppLocation locationFromMap(const QVariantMap& reply)
{
    MacAppLocation l;
    l.path = textAt(reply, "path");
    l.originalPath = textAt(reply, "originalPath");
    if (l.originalPath.isEmpty())
        l.originalPath = l.path;
    l.translocated = flagAt(reply, "translocated");
    l.inApplications = flagAt(reply, "inApplications");
    l.volume = textAt(reply, "volume");
    l.readOnlyVolume = flagAt(reply, "readOnlyVolume");
    l.diskImage = flagAt(reply, "diskImage");
    l.destination = textAt(reply, "destination");
    l.needsAuthorization = flagAt(reply, "needsAuthorization");
    return l;
}

}  // namespace mac_mac_app_mover

bool MacAppLocation::needsMove() const { return !inApplications && !path.isEmpty() && !destination.isEmpty(); }

QCoro::Task<std::optional<MacAppLocation>> readMacAppLocation(MacInvoke invoke)
{
    try {
        const QVariant reply = co_await invoke(QStringLiteral("appLocation"), QVariant());
        if (reply.typeId() != QMetaType::QVariantMap)
            co_return std::nullopt;
        co_return locationFromMap(reply.toMap());
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<MacAppLocation>> readMacAppLocationOnce()
{
    LocationOnce* once = locationOnce();
    if (!once->started) {
        once->started = true;
        (void)readInto(once);
    }
    co_await once->read->wait();
    // A copy: GCC 12 moves from a co_return operand even when it is not a local.
    std::optional<MacAppLocation> location = once->location;
    co_return location;
}

QCoro::Task<std::optional<MacAppLocation>> readMacAppLocationWithin(Millis limit, TimerFactory timers, ChannelBus* bus)
{
    MacInvoke invoke = [limit, timers, bus](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
        return invokeChannelWithin(QString::fromLatin1(kMacChannelName), std::move(method), std::move(arguments), limit,
                                   timers, bus);
    };
    std::optional<MacAppLocation> location = co_await readMacAppLocation(std::move(invoke));
    co_return location;
}

QString MacAppLocation::applicationsPrefix() const
{
    if (destination.isEmpty())
        return QString();
    const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return destination.left(slash + 1);
}

QString MacAppLocation::reasonCode(const AppMoveFolders& folders) const
{
    if (diskImage)
        return QStringLiteral("dmg");
    if (translocated)
        return QStringLiteral("translocated");
    if (readOnlyVolume)
        return QStringLiteral("readonly");
    const QString apps = applicationsPrefix();
    if (!apps.isEmpty() && originalPath.startsWith(apps))
        return QStringLiteral("apps_other");
    if (!folders.home.isEmpty() && originalPath.startsWith(folders.home + QStringLiteral("/Applications/")))
        return QStringLiteral("home_apps");
    return QStringLiteral("elsewhere");
}

bool MacAppLocation::inDownloads(const AppMoveFolders& folders) const
{
    return !folders.downloads.isEmpty() && originalPath.startsWith(folders.downloads + QLatin1Char('/'));
}

bool MacAppLocation::trashOriginalAfterMove(const AppMoveFolders& folders) const
{
    if (diskImage || originalPath.isEmpty() || originalPath == destination)
        return false;
    if (inDownloads(folders))
        return true;
    const QString apps = applicationsPrefix();
    if (!apps.isEmpty() && originalPath.startsWith(apps))
        return true;
    return !folders.home.isEmpty() && originalPath.startsWith(folders.home + QStringLiteral("/Applications/"));
}

std::optional<QString> AppMoveFolders::downloadDirFrom(const QByteArray& userDirs, const QString& home)
{
    static const QRegularExpression line(QStringLiteral(R"re(^\s*XDG_DOWNLOAD_DIR\s*=\s*"([^"]*)"\s*$)re"));
    std::optional<QString> found;
    for (const QString& text : QString::fromUtf8(userDirs).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        QString value = m.captured(1);
        if (value.startsWith(QStringLiteral("$HOME"))) {
            if (home.isEmpty())
                continue;
            value = home + value.mid(5);
        } else if (!value.startsWith(QLatin1Char('/'))) {
            continue;
        }
        while (value.size() > 1 && value.endsWith(QLatin1Char('/')))
            value.chop(1);
        // The home folder itself means the user has no download folder.
        found = value == home ? std::nullopt : std::optional<QString>(value);
    }
    return found;
}

AppMoveFolders AppMoveFolders::current()
{
    AppMoveFolders folders;
    folders.home = AppPaths::home().value_or(QString());
    if (folders.home.isEmpty())
        return folders;
    // A private test home ignores the desktop's own configuration folder.
    QString config = qEnvironmentVariableIsSet("TARNWICK_HOME") ? QString() : qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = folders.home + QStringLiteral("/.config");
    QFile userDirs(config + QStringLiteral("/user-dirs.dirs"));
    std::optional<QString> downloads;
    if (userDirs.open(QIODevice::ReadOnly))
        downloads = downloadDirFrom(userDirs.read(64 * 1024), folders.home);
    folders.downloads = downloads.value_or(folders.home + QStringLiteral("/Downloads"));
    return folders;
}

MacAppMover::MacAppMover(std::function<void(const QString&)> log, std::function<QCoro::Task<>()> exit,
                         std::function<QString(const QString&)> text, Options options)
    : log_(std::move(log)), exit_(std::move(exit)), text_(std::move(text)), options_(std::move(options)),
      folders_(options_.folders ? *options_.folders : AppMoveFolders::current()),
      locationRead_(std::make_unique<OneShotSignal>())
{
}

QCoro::Task<> MacAppMover::readLocation()
{
    std::shared_ptr<MacAppMover> self = shared_from_this();
    std::optional<MacAppLocation> location;
    try {
        location = co_await options_.readLocation();
    } catch (...) {
        location.reset();
    }
    if (!location) {
        log_(QStringLiteral("app_location unavailable"));
    } else {
        log_(locationLine(*location,
                          location->inApplications ? QStringLiteral("ok") : reasonWord(location->reasonCode(folders_))));
    }
    location_ = std::move(location);
    locationRead_->fire();
}

QCoro::Task<std::optional<MacAppLocation>> MacAppMover::location()
{
    std::shared_ptr<MacAppMover> self = shared_from_this();
    if (!locationStarted_) {
        locationStarted_ = true;
        (void)readLocation();
    }
    co_await locationRead_->wait();
    std::optional<MacAppLocation> location = location_;
    co_return location;
}

QCoro::Task<bool> MacAppMover::connectGate(QString source)
{
    std::shared_ptr<MacAppMover> self = shared_from_this();
    const std::optional<MacAppLocation> location = co_await this->location();
    if (!location || !location->needsMove())
        co_return true;
    log_(notInPlaceLine() + reasonWord(location->reasonCode(folders_)) +
         QStringLiteral(" source=") + source + QLatin1Char(')'));
    if (source == QStringLiteral("manual")) {
        const bool moved = co_await offer(QStringLiteral("connect"));
        (void)moved;   // refused either way: a moved app relaunches from its new place
    }
    co_return false;
}

QCoro::Task<> MacAppMover::offerAtStartup()
{
    std::shared_ptr<MacAppMover> self = shared_from_this();
    const bool moved = co_await offer(QStringLiteral("startup"));
    (void)moved;
}

QCoro::Task<int> MacAppMover::alert(QString title, QString message, QStringList buttons, bool critical)
{
    QVariantMap arguments = alertArguments(title, message, buttons, critical);
    const QVariant answer = co_await options_.invoke(QStringLiteral("showAlert"), QVariant(arguments));
    co_return isWholeNumber(answer) ? static_cast<int>(answer.toLongLong()) : -1;
}

QCoro::Task<bool> MacAppMover::offer(QString trigger)
{
    std::shared_ptr<MacAppMover> self = shared_from_this();
    const std::optional<MacAppLocation> location = co_await this->location();
    if (!location || !location->needsMove() || busy_)
        co_return false;
    busy_ = true;
    bool moved = false;
    try {
        moved = co_await offerSteps(trigger, *location);
    } catch (...) {
        log_(QStringLiteral("app_location move_error ") + currentExceptionTypeName());
        moved = false;
    }
    busy_ = false;
    co_return moved;
}

QCoro::Task<bool> MacAppMover::offerSteps(QString trigger, MacAppLocation location)
{
    log_(QStringLiteral("app_location move_offer trigger=") + trigger + QStringLiteral(" reason=") +
         reasonWord(location.reasonCode(folders_)));
    const QString title = text_(QStringLiteral("mac_move_title"));
    const QString body = text_(location.needsAuthorization ? QStringLiteral("mac_move_body_admin")
                                                           : QStringLiteral("mac_move_body"));
    const QStringList buttons = twoTexts(text_(QStringLiteral("mac_move_button")), text_(QStringLiteral("mac_move_later")));
    const int pressed = co_await alert(title, body, buttons);
    if (pressed != 0) {
        log_(QStringLiteral("app_location move_declined trigger=") + trigger);
        co_return false;
    }

    const QVariantMap moveArgs = oneArgument(QStringLiteral("prompt"), text_(QStringLiteral("mac_move_prompt")));
    const QVariant reply = co_await options_.invoke(QStringLiteral("appMoveToApplications"), QVariant(moveArgs));
    const QVariantMap map = reply.toMap();
    const bool isMap = reply.typeId() == QMetaType::QVariantMap;
    const QVariant ok = map.value(QStringLiteral("ok"));
    if (isMap && ok.typeId() == QMetaType::Bool && ok.toBool()) {
        const QVariant authorized = map.value(QStringLiteral("authorized"));
        log_(QStringLiteral("app_location moved authorized=") +
             word(authorized.typeId() == QMetaType::Bool && authorized.toBool()));
        QVariantMap relaunchArgs = oneArgument(QStringLiteral("destination"), location.destination);
        relaunchArgs.insert(QStringLiteral("originalPath"), location.originalPath);
        relaunchArgs.insert(QStringLiteral("volume"), location.diskImage ? location.volume : QString());
        relaunchArgs.insert(QStringLiteral("trashOriginal"), location.trashOriginalAfterMove(folders_));
        const QVariant relaunched = co_await options_.invoke(QStringLiteral("appRelaunch"), QVariant(relaunchArgs));
        if (relaunched.typeId() == QMetaType::Bool && relaunched.toBool()) {
            co_await exit_();
            co_return true;
        }
        log_(QStringLiteral("app_location relaunch_failed"));
        const int closed = co_await alert(text_(QStringLiteral("mac_move_done_title")),
                                          text_(QStringLiteral("mac_move_relaunch_failed")),
                                          QStringList(text_(QStringLiteral("mac_move_ok"))));
        (void)closed;
        co_return true;
    }

    QString error = QStringLiteral("no_reply");
    if (isMap) {
        const QVariant e = map.value(QStringLiteral("error"));
        error = e.isValid() && !e.isNull() ? e.toString() : QStringLiteral("unknown");
    }
    log_(QStringLiteral("app_location move_failed error=") + error);
    if (error != QStringLiteral("auth_canceled") && error != QStringLiteral("already_in_place")) {
        const QString message = error == QStringLiteral("destination_running")
                                    ? text_(QStringLiteral("mac_move_failed_running"))
                                    : text_(QStringLiteral("mac_move_failed_body"));
        const int closed = co_await alert(text_(QStringLiteral("mac_move_failed_title")), message,
                                          QStringList(text_(QStringLiteral("mac_move_ok"))), true);
        (void)closed;
    }
    co_return false;
}
