// The double's control line: one command a line on standard input, one JSON
// object a line on standard output in answer. A command's first word names
// the service it is meant for ("secrets ..."); each service adds its own
// words. The program ends when standard input closes.
#pragma once

#include <QDBusConnection>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QSocketNotifier;

namespace session_double {

// Answers for the control line.
QJsonObject okAnswer(QJsonObject fields = {});
QJsonObject failAnswer(const QString& error);
// Writes one JSON line to standard output and flushes it.
void writeLine(const QJsonObject& object);

// The words every service with a bus name of its own and a scripted refusal
// shares: "on" / "off" (`own` owns or releases the name, `connection` says
// why it could not) and "fail off" / "fail <text>" (sets `failure`). Nothing
// for any other word.
std::optional<QJsonObject> nameAndFailureCommand(const QString& verb, const QString& rest, const std::function<bool(bool)>& own,
                                                 const QDBusConnection& connection, std::optional<QString>& failure);

class ControlChannel : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QJsonObject(const QStringList& words, const QString& rest)>;

    explicit ControlChannel(QObject* parent = nullptr);
    // `words` are the command's words after the service word; `rest` is the
    // text after the second word, for commands that take a JSON argument.
    void addService(const QString& word, Handler handler);
    // Starts reading standard input.
    void start();

    QJsonObject run(const QString& line) const;

private:
    void readAvailable();

    std::map<QString, Handler> services_;
    QSocketNotifier* input_ = nullptr;
    QByteArray pending_;
};

}  // namespace session_double
