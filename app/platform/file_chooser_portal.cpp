#include "platform/file_chooser_portal.h"

#include "platform/wayland_export.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QWindow>

#include <QCoro/QCoroSignal>

Q_DECLARE_METATYPE(PortalFilterRule)
Q_DECLARE_METATYPE(PortalFilter)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilterRule& rule)
{
    argument.beginStructure();
    argument << rule.type << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilterRule& rule)
{
    argument.beginStructure();
    argument >> rule.type >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

inline namespace platform_file_chooser_portal {

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kFileChooser[] = "org.freedesktop.portal.FileChooser";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// The portal answers the call itself at once (the dialog is shown after
// the answer); a bus that holds it longer has lost it.
constexpr int kCallLimitMs = 25'000;

void registerPortalTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFilterRule>();
        qDBusRegisterMetaType<QList<PortalFilterRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    (void)registered;
}

// The path the portal gives the request of `token`: it is known before the
// call, so the answer can be listened for before it can be sent.
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString newToken()
{
    return QStringLiteral("tarnwick%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

// The label of a toolkit name filter: the text before its pattern list.
QString filterLabel(const QString& nameFilter)
{
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    const QString label = open > 0 ? nameFilter.left(open).trimmed() : nameFilter.trimmed();
    return label.isEmpty() ? nameFilter.trimmed() : label;
}

QStringList filterPatterns(const QString& nameFilter)
{
    static const QRegularExpression inParentheses(QStringLiteral(R"(\(([^()]*)\)\s*$)"));
    const QRegularExpressionMatch match = inParentheses.match(nameFilter);
    const QString list = match.hasMatch() ? match.captured(1) : nameFilter;
    return list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace platform_file_chooser_portal

QString caseBlindGlob(const QString& glob)
{
    QString out;
    bool inClass = false;
    for (const QChar c : glob) {
        if (c == QLatin1Char('['))
            inClass = true;
        else if (c == QLatin1Char(']'))
            inClass = false;
        if (!inClass && c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

QList<PortalFilter> portalFilters(const QStringList& nameFilters)
{
    QList<PortalFilter> filters;
    for (const QString& nameFilter : nameFilters) {
        PortalFilter filter{filterLabel(nameFilter), {}};
        for (const QString& pattern : filterPatterns(nameFilter))
            filter.rules.append(PortalFilterRule{0, caseBlindGlob(pattern)});
        if (!filter.rules.isEmpty())
            filters.append(filter);
    }
    return filters;
}

QString portalParentWindow(QWindow* window)
{
    if (!window)
        return {};
    // The id of the window itself, not of the frame a window manager puts
    // around it: the portal names it the dialog's transient parent.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return QStringLiteral("x11:") + QString::number(window->winId(), 16);
    return {};
}

PortalParent::PortalParent(QWindow* window)
{
    if (!window)
        return;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        export_ = std::make_unique<WaylandWindowExport>(window);
        handle_ = export_->parentWindow();
        failure_ = export_->failure();
        return;
    }
    handle_ = portalParentWindow(window);
}

PortalParent::~PortalParent() = default;

PortalRequest::PortalRequest(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kPortalService), bus_,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalRequest::onPortalGone);
}

PortalRequest::~PortalRequest()
{
    for (const QString& path : std::as_const(paths_))
        bus_.disconnect(QString::fromLatin1(kPortalService), path, QString::fromLatin1(kRequest), QStringLiteral("Response"),
                        this, SLOT(onResponse(uint, QVariantMap)));
}

bool PortalRequest::listen(const QString& path)
{
    if (paths_.contains(path))
        return true;
    if (!bus_.connect(QString::fromLatin1(kPortalService), path, QString::fromLatin1(kRequest), QStringLiteral("Response"),
                      this, SLOT(onResponse(uint, QVariantMap))))
        return false;
    paths_.append(path);
    return true;
}

void PortalRequest::onResponse(uint response, const QVariantMap& results)
{
    if (code_)
        return;
    code_ = response;
    results_ = results;
    emit done();
}

void PortalRequest::onPortalGone()
{
    if (code_)
        return;
    code_ = 2;
    failure_ = QStringLiteral("the portal left the bus before answering");
    emit done();
}

FileChooserPortal::FileChooserPortal(QDBusConnection bus) : bus_(std::move(bus))
{
    registerPortalTypes();
}

QCoro::Task<std::optional<uint>> FileChooserPortal::version(int limitMs)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kFileChooser) << QStringLiteral("version");
    QDBusPendingCallWatcher watcher(bus_.asyncCall(get, limitMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusVariant> reply = watcher;
    if (reply.isError())
        co_return std::nullopt;
    bool ok = false;
    const uint version = reply.value().variant().toUInt(&ok);
    if (!ok || version == 0)
        co_return std::nullopt;
    co_return version;
}

QCoro::Task<PortalFileAnswer> FileChooserPortal::ask(PortalFileQuestion question)
{
    PortalFileAnswer answer;
    if (!bus_.isConnected()) {
        answer.error = QStringLiteral("no session bus");
        co_return answer;
    }
    const QString token = newToken();
    PortalRequest request(bus_);
    if (!request.listen(requestPath(bus_, token))) {
        answer.error = QStringLiteral("cannot listen for the answer: ") + bus_.lastError().message();
        co_return answer;
    }

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    const QList<PortalFilter> filters = portalFilters(question.nameFilters);
    if (!filters.isEmpty()) {
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.first()));
    }
    // Folders and file names go as bytes with a closing zero: a path need not be UTF-8.
    if (!question.folder.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(question.folder) + '\0');
    if (question.save) {
        if (!question.suggestedName.isEmpty())
            options.insert(QStringLiteral("current_name"), question.suggestedName);
    } else {
        options.insert(QStringLiteral("multiple"), false);
        options.insert(QStringLiteral("directory"), false);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                       QString::fromLatin1(kFileChooser),
                                                       question.save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
    call << question.parentWindow << question.title << options;

    QDBusPendingCallWatcher watcher(bus_.asyncCall(call, kCallLimitMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    if (reply.isError()) {
        answer.error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        co_return answer;
    }
    // An older portal names a request path of its own choosing.
    if (!request.listen(reply.value().path())) {
        answer.error = QStringLiteral("cannot listen for the answer at ") + reply.value().path();
        co_return answer;
    }
    if (!request.answered())
        co_await qCoro(&request, &PortalRequest::done);

    if (!request.failure().isEmpty()) {
        answer.error = request.failure();
        co_return answer;
    }
    if (request.code() != 0) {
        // 1: the user cancelled; 2: the dialog ended some other way (closed
        // with its parent, say): nothing chosen either way.
        answer.outcome = PortalFileAnswer::Outcome::cancelled;
        co_return answer;
    }
    const QStringList uris = request.results().value(QStringLiteral("uris")).toStringList();
    const QUrl chosen(uris.value(0));
    if (!chosen.isLocalFile() || chosen.toLocalFile().isEmpty()) {
        answer.error = uris.isEmpty() ? QStringLiteral("the portal named no file")
                                      : QStringLiteral("the portal named a file that is not local");
        co_return answer;
    }
    answer.outcome = PortalFileAnswer::Outcome::chosen;
    answer.path = chosen.toLocalFile();
    co_return answer;
}
