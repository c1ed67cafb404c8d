#include "platform/autostart_io.h"

#include "core/time_limit.h"
#include "core/type_name.h"
#include "platform/app_paths.h"
#include "platform/channel_call.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

namespace {

const QString kDescription = QStringLiteral("Автозапуск Tarnwick при входе в систему");

// Process-wide, as the controller reads them after a call for its log lines.
QString& mechanismWord()
{
    static QString word;
    return word;
}

QString& failureDetail()
{
    static QString detail;
    return detail;
}

std::optional<qint64> wholeNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return static_cast<qint64>(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QVariantMap taskArguments()
{
    return QVariantMap{{QStringLiteral("task"), QString::fromLatin1(kAutostartTaskName)}};
}

QVariantMap createArguments()
{
    QVariantMap arguments = taskArguments();
    arguments.insert(QStringLiteral("args"), QStringList(QString::fromLatin1(kAutostartArgument)));
    arguments.insert(QStringLiteral("description"), kDescription);
    return arguments;
}

// Nothing for a value that is not a map.
std::optional<AutostartApiReply> replyFromValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    AutostartApiReply r;
    const QVariant ok = map.value(QStringLiteral("ok"));
    r.ok = ok.typeId() == QMetaType::Bool && ok.toBool();
    const QVariant exists = map.value(QStringLiteral("exists"));
    r.exists = exists.typeId() == QMetaType::Bool && exists.toBool();
    r.hr = wholeNumber(map.value(QStringLiteral("hr"))).value_or(0);
    const QVariant step = map.value(QStringLiteral("step"));
    if (step.isValid() && !step.isNull())
        r.step = step.toString();
    return r;
}

// One channel call; nothing when there is no usable reply. Sets the failure detail.
QCoro::Task<std::optional<AutostartApiReply>> callApi(QString method, QVariantMap arguments, AutostartChannel channel)
{
    std::optional<AutostartApiReply> reply;
    QString detail;
    try {
        const QVariant answer = co_await invokeChannelWithin(QString::fromLatin1(kAutostartChannel), method,
                                                             QVariant(arguments), channel.limit, channel.timers,
                                                             channel.bus);
        reply = replyFromValue(answer);
        if (!reply)
            detail = QStringLiteral("пустой ответ канала");
        else if (!reply->ok)
            detail = reply->failure();
    } catch (const ChannelNotImplemented&) {
        detail = QStringLiteral("канал tarnwick/autostart не поднят");
    } catch (const ChannelCallError& e) {
        detail = QStringLiteral("канал ответил ошибкой ") + e.error.code;
    } catch (const TimeLimitExceeded&) {
        // No answer in time reads as no answer at all.
        detail = QStringLiteral("пустой ответ канала");
    } catch (...) {
        detail = QStringLiteral("канал: ") + currentExceptionTypeName();
    }
    failureDetail() = detail;
    co_return reply;
}

}  // namespace

QString AutostartApiReply::failure() const
{
    // The sign stays in front of the digits, the padding goes before both.
    const QString digits = hr < 0 ? QStringLiteral("-") + QString::number(-hr, 16) : QString::number(hr, 16);
    QString text = QStringLiteral("0x") + digits.rightJustified(8, QLatin1Char('0'));
    if (!step.isEmpty())
        text += QLatin1Char(' ') + step;
    return text;
}

QCoro::Task<TaskProbe> queryTaskViaApi(AutostartChannel channel)
{
    const std::optional<AutostartApiReply> reply =
        co_await callApi(QStringLiteral("query"), taskArguments(), std::move(channel));
    if (!reply || !reply->ok)
        co_return TaskProbe::unavailable;
    co_return reply->exists ? TaskProbe::exists : TaskProbe::missing;
}

QCoro::Task<bool> autostartEnabled(AutostartChannel channel)
{
    mechanismWord() = QString::fromLatin1(kAutostartMechanism);
    const TaskProbe probe = co_await queryTaskViaApi(std::move(channel));
    co_return probe == TaskProbe::exists;
}

QCoro::Task<bool> setAutostartEnabled(bool enabled, AutostartChannel channel)
{
    mechanismWord() = QString::fromLatin1(kAutostartMechanism);
    QVariantMap arguments = enabled ? createArguments() : taskArguments();
    const QString method = enabled ? QStringLiteral("create") : QStringLiteral("delete");
    const std::optional<AutostartApiReply> reply = co_await callApi(method, std::move(arguments), std::move(channel));
    co_return reply && reply->ok;
}

std::optional<QString> autostartMarkerPath()
{
    return AppPaths::sub(AppPaths::resolve(), QString::fromLatin1(kAutostartMarkerName));
}

QCoro::Task<bool> autostartDecided()
{
    const std::optional<QString> path = autostartMarkerPath();
    co_return path && QFileInfo::exists(*path);
}

QCoro::Task<> markAutostartDecided()
{
    const std::optional<QString> path = autostartMarkerPath();
    if (!path)
        co_return;
    if (!QDir().mkpath(QFileInfo(*path).absolutePath()))
        co_return;
    QSaveFile file(*path);
    if (file.open(QIODevice::WriteOnly) && file.write("1") == 1)
        file.commit();
    co_return;
}

QCoro::Task<bool> refreshAutostartTask()
{
    co_return false;
}

QString autostartMechanism()
{
    return mechanismWord();
}

QString autostartFailureDetail()
{
    return failureDetail();
}
