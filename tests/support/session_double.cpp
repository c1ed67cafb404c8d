#include "support/session_double.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

namespace {
constexpr int kAnswerLimitMs = 10'000;
}  // namespace

SessionDouble::SessionDouble(const QString& program, const QStringList& arguments)
{
    process_.setProgram(program);
    process_.setArguments(QStringList{QStringLiteral("--folder"), folder_.path()} + arguments);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The double (and with it the bus daemon) must not outlive a crashed test.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start();
    if (!process_.waitForStarted(kAnswerLimitMs)) {
        error_ = QStringLiteral("cannot start ") + program + QStringLiteral(": ") + process_.errorString();
        return;
    }
    const QJsonObject first = readAnswer();
    address_ = first.value(QStringLiteral("address")).toString();
    if (address_.isEmpty())
        error_ = QString::fromUtf8(QJsonDocument(first).toJson(QJsonDocument::Compact));
}

SessionDouble::~SessionDouble()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();   // the double ends when its input closes
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

QJsonObject SessionDouble::readAnswer()
{
    const QDeadlineTimer deadline(kAnswerLimitMs);
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || !process_.waitForReadyRead(int(deadline.remainingTime())))
            return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no answer")}};
    }
    return QJsonDocument::fromJson(process_.readLine()).object();
}

QJsonObject SessionDouble::command(const QString& line)
{
    process_.write(line.toUtf8() + '\n');
    return readAnswer();
}

QJsonObject SessionDouble::expectOk(const QString& line)
{
    const QJsonObject answer = command(line);
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool())
        << line.toStdString() << " -> " << QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
    return answer;
}
