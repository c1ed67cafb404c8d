#include "file_chooser_double.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QFile>
#include <QTimer>
#include <QUrl>

namespace session_double {

namespace {

// The filters option, a(sa(us)), as [[label, [patterns]]] (a MIME rule's
// pattern prefixed "mime:").
QJsonArray filtersOf(const QVariant& value)
{
    QJsonArray filters;
    if (!value.canConvert<QDBusArgument>())
        return filters;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString label;
        QJsonArray patterns;
        argument.beginStructure();
        argument >> label;
        argument.beginArray();
        while (!argument.atEnd()) {
            uint type = 0;
            QString pattern;
            argument.beginStructure();
            argument >> type >> pattern;
            argument.endStructure();
            patterns.append(type == 1 ? QStringLiteral("mime:") + pattern : pattern);
        }
        argument.endArray();
        argument.endStructure();
        filters.append(QJsonArray{label, patterns});
    }
    argument.endArray();
    return filters;
}

// A byte-string option with its closing zero.
QString pathOption(const QVariant& value)
{
    QByteArray bytes = value.toByteArray();
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    return QFile::decodeName(bytes);
}

}  // namespace

FileChooserDouble::FileChooserDouble(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection))
{
    connection_.registerObject(QString::fromLatin1(kPortalPath), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
}

FileChooserDouble::~FileChooserDouble()
{
    setOnBus(false);
    connection_.unregisterObject(QString::fromLatin1(kPortalPath));
}

bool FileChooserDouble::setOnBus(bool on)
{
    if (on == onBus_)
        return true;
    const QString name = QString::fromLatin1(kPortalName);
    const bool done = on ? connection_.registerService(name) : connection_.unregisterService(name);
    if (done)
        onBus_ = on;
    return done;
}

QDBusObjectPath FileChooserDouble::OpenFile(const QString& parentWindow, const QString& title, const QVariantMap& options)
{
    return question(QStringLiteral("OpenFile"), parentWindow, title, options);
}

QDBusObjectPath FileChooserDouble::SaveFile(const QString& parentWindow, const QString& title, const QVariantMap& options)
{
    return question(QStringLiteral("SaveFile"), parentWindow, title, options);
}

QDBusObjectPath FileChooserDouble::question(const QString& method, const QString& parentWindow, const QString& title,
                                            const QVariantMap& options)
{
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    calls_.append(QJsonObject{{QStringLiteral("method"), method},
                              {QStringLiteral("parent_window"), parentWindow},
                              {QStringLiteral("title"), title},
                              {QStringLiteral("handle_token"), token},
                              {QStringLiteral("modal"), options.value(QStringLiteral("modal")).toBool()},
                              {QStringLiteral("multiple"), options.value(QStringLiteral("multiple")).toBool()},
                              {QStringLiteral("current_folder"), pathOption(options.value(QStringLiteral("current_folder")))},
                              {QStringLiteral("current_name"), options.value(QStringLiteral("current_name")).toString()},
                              {QStringLiteral("filters"), filtersOf(options.value(QStringLiteral("filters")))}});
    if (failure_) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"), *failure_);
        return {};
    }
    // The path the portal promises: the caller's unique name without its
    // colon, dots made underscores, and the caller's token.
    QString sender = message().service();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                             .arg(sender, token.isEmpty() ? QStringLiteral("t%1").arg(calls_.size()) : token);
    if (choice_ == QLatin1String("hold"))
        held_.append(path);
    else
        // After the call's own reply, as the portal answers once the user has chosen.
        QTimer::singleShot(0, this, [this, path] { answer(path); });
    return QDBusObjectPath(path);
}

void FileChooserDouble::answer(const QString& requestPath)
{
    QDBusMessage response = QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
    if (choice_ == QLatin1String("cancel") || choice_ == QLatin1String("hold"))
        response.setArguments({uint(1), QVariantMap()});
    else
        response.setArguments({uint(0), QVariantMap{{QStringLiteral("uris"),
                                                     QStringList{QUrl::fromLocalFile(choice_).toString(QUrl::FullyEncoded)}}}});
    connection_.send(response);
}

void FileChooserDouble::addCommands(ControlChannel& control)
{
    control.addService(QStringLiteral("portal"),
                       [this](const QStringList& words, const QString& rest) { return command(words, rest); });
}

QJsonObject FileChooserDouble::command(const QStringList& words, const QString& rest)
{
    const QString verb = words.value(0);
    if (auto common = nameAndFailureCommand(verb, rest, [this](bool on) { return setOnBus(on); }, connection_, failure_))
        return *common;
    if (verb == QLatin1String("choose")) {
        if (rest.trimmed().isEmpty())
            return failAnswer(QStringLiteral("expected a path, cancel or hold"));
        choice_ = rest.trimmed();
        return okAnswer();
    }
    if (verb == QLatin1String("release")) {
        const QStringList held = std::exchange(held_, {});
        for (const QString& path : held)
            answer(path);
        return okAnswer({{QStringLiteral("released"), qint64(held.size())}});
    }
    if (verb == QLatin1String("calls"))
        return okAnswer({{QStringLiteral("calls"), calls_}});
    return failAnswer(QStringLiteral("unknown portal command: ") + verb);
}

}  // namespace session_double
