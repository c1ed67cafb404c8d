#include "control_channel.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace session_double {

QJsonObject okAnswer(QJsonObject fields)
{
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

QJsonObject failAnswer(const QString& error)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

std::optional<QJsonObject> nameAndFailureCommand(const QString& verb, const QString& rest, const std::function<bool(bool)>& own,
                                                 const QDBusConnection& connection, std::optional<QString>& failure)
{
    if (verb == QLatin1String("on") || verb == QLatin1String("off")) {
        if (!own(verb == QLatin1String("on")))
            return failAnswer(QStringLiteral("cannot change the name: ") + connection.lastError().message());
        return okAnswer();
    }
    if (verb == QLatin1String("fail")) {
        if (rest.trimmed() == QLatin1String("off"))
            failure.reset();
        else
            failure = rest.trimmed();
        return okAnswer();
    }
    return std::nullopt;
}

void writeLine(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

ControlChannel::ControlChannel(QObject* parent) : QObject(parent) {}

void ControlChannel::addService(const QString& word, Handler handler)
{
    services_[word] = std::move(handler);
}

void ControlChannel::start()
{
    input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input_, &QSocketNotifier::activated, this, &ControlChannel::readAvailable);
}

QJsonObject ControlChannel::run(const QString& line) const
{
    const QString trimmed = line.trimmed();
    const QStringList words = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return failAnswer(QStringLiteral("empty command"));
    const auto it = services_.find(words.first());
    if (it == services_.end())
        return failAnswer(QStringLiteral("no service ") + words.first());
    // The text after "<service> <command> ", kept whole for JSON arguments.
    QString rest;
    if (words.size() > 2)
        rest = trimmed.mid(trimmed.indexOf(words.at(1), words.first().size()) + words.at(1).size()).trimmed();
    return it->second(words.mid(1), rest);
}

void ControlChannel::readAvailable()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        input_->setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    pending_.append(buffer, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
        writeLine(run(line));
    }
}

}  // namespace session_double
