// The window program's end of a channel, scripted by a test: answers by
// method, records every call, can hold calls until the test releases them,
// and calls App's side of the channel.
#pragma once

#include "runtime/method_channel.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QVariant>

#include <functional>

class FakeNativeSide {
public:
    explicit FakeNativeSide(QString channel, ChannelBus* bus = ChannelBus::instance());
    ~FakeNativeSide();

    // Scripted answers; a method with no script answers "not implemented".
    void answer(const QString& method, QVariant value);
    void fail(const QString& method, QString code, QString message, QVariant details = {});
    void answerWith(const QString& method, std::function<ChannelReply(const QVariant& args)> fn);
    // Calls to `method` wait until release() answers them (in arrival order).
    void hold(const QString& method);
    // Answers the oldest held call with its script; returns false when none is held.
    bool release(const QString& method);

    const QList<MethodCall>& calls() const { return calls_; }
    QList<QVariant> argumentsOf(const QString& method) const;
    int count(const QString& method) const;

    // Calls App's handler on this channel from the native side.
    QCoro::Task<QVariant> callApp(QString method, QVariant arguments = {});

private:
    ChannelReply scripted(const MethodCall& call) const;

    MethodChannel channel_;
    QList<MethodCall> calls_;
    QHash<QString, std::function<ChannelReply(const QVariant&)>> scripts_;
    QSet<QString> held_;
    QList<std::pair<MethodCall, ChannelResult>> waiting_;
};
