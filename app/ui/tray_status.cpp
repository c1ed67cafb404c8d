#include "ui/tray_status.h"

#include "ui/window_fit.h"

namespace {

QString textOf(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

QString trayErrorCode(const QVariant& value)
{
    const qint64 code = quillmarkInteger(value).value_or(0);
    if (code < 65536)
        return QString::number(code);
    return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

std::optional<std::pair<QString, QString>> trayStatusLine(const QVariantMap& status, bool shownOnTaskbar)
{
    const QString event = textOf(status.value(QStringLiteral("event")));
    const QString attempt = QString::number(quillmarkInteger(status.value(QStringLiteral("attempt"))).value_or(0));
    const QString seconds = QString::number(quillmarkInteger(status.value(QStringLiteral("seconds"))).value_or(0));
    const qint64 retry = quillmarkInteger(status.value(QStringLiteral("retry"))).value_or(0);
    const QString reason = textOf(status.value(QStringLiteral("reason")));
    const QString code = trayErrorCode(status.value(QStringLiteral("code")));
    const QString r = (!reason.isEmpty() && reason != QLatin1String("startup")) ? QStringLiteral(", reason ") + reason
                                                                                : QString();
    if (event == QLatin1String("added"))
        return std::pair{QStringLiteral("icon_added"),
                         "tray: icon added (attempt " + attempt + ", after " + seconds + " s" + r + ")"};
    if (event == QLatin1String("not_added")) {
        QString line = "tray: icon NOT added (code " + code + ", attempt " + attempt + r + ")";
        if (retry >= 1)
            line += QStringLiteral(" — retry in ") + QString::number(retry) + QStringLiteral(" s");
        return std::pair{QStringLiteral("icon_not_added"), line};
    }
    if (event == QLatin1String("restored"))
        return std::pair{QStringLiteral("icon_restored"),
                         "tray: icon restored after " + seconds + " s (reason " +
                             (reason.isEmpty() ? QStringLiteral("unknown") : reason) + ", attempt " + attempt + ")"};
    if (event == QLatin1String("gave_up")) {
        QString line = "tray: gave up after " + seconds + " s (code " + code + ", attempt " + attempt + r + ")";
        if (shownOnTaskbar)
            line += QStringLiteral(" — window shown on taskbar");
        return std::pair{QStringLiteral("icon_gave_up"), line};
    }
    return std::nullopt;
}

QCoro::Task<> runWindowClose(std::function<QCoro::Task<TrayIconCheck>()> checkIcon,
                             std::function<QCoro::Task<>()> hideWindow, TrayLog trayLog,
                             std::function<QCoro::Task<>()> minimizeWindow)
{
    std::optional<TrayIconCheck> check;
    try {
        check = co_await checkIcon();
    } catch (...) {
        check.reset();   // nobody could tell: the icon is taken as there
    }
    if (!check || check->present) {
        co_await hideWindow();
        trayLog(QStringLiteral("window_closed"), QStringLiteral("window: closed to tray"));
        co_return;
    }
    co_await minimizeWindow();
    trayLog(QStringLiteral("icon_missing_on_close"),
            "tray: icon missing on close (code " + trayErrorCode(check->code) + ") — minimized to taskbar");
}

QCoro::Task<> runTrayStatus(std::function<QCoro::Task<std::optional<bool>>()> isWindowVisible, TrayLog trayLog,
                            std::function<QCoro::Task<>()> showWindowMinimized, QVariantMap status)
{
    bool shown = false;
    if (status.value(QStringLiteral("event")).toString() == QLatin1String("gave_up")) {
        std::optional<bool> visible;
        try {
            visible = co_await isWindowVisible();
        } catch (...) {
            visible.reset();
        }
        if (visible.has_value() && !*visible) {
            try {
                co_await showWindowMinimized();
                shown = true;
            } catch (...) {
                shown = false;
            }
        }
    }
    const auto line = trayStatusLine(status, shown);
    if (line)
        trayLog(line->first, line->second);
}

inline namespace ui_tray_status {

// The window port follows these rules from the moment the library is
// loaded, before any window exists.
const bool windowFollowsTheRules = [] {
    setAppWindowRules({WindowFit::minimumSize, runWindowClose, runTrayStatus});
    return true;
}();

}  // namespace ui_tray_status
