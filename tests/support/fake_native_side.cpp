#include "support/fake_native_side.h"

#include <QSet>

FakeNativeSide::FakeNativeSide(QString channel, ChannelBus* bus) : channel_(std::move(channel), ChannelSide::native, bus)
{
    channel_.setMethodCallHandler([this](const MethodCall& call, ChannelResult result) {
        calls_.append(call);
        if (held_.contains(call.method)) {
            waiting_.append({call, result});
            return;
        }
        result.reply(scripted(call));
    });
}

FakeNativeSide::~FakeNativeSide()
{
    channel_.setMethodCallHandler({});
}

void FakeNativeSide::answer(const QString& method, QVariant value)
{
    scripts_.insert(method, [value](const QVariant&) { return ChannelReply::success(value); });
}

void FakeNativeSide::fail(const QString& method, QString code, QString message, QVariant details)
{
    scripts_.insert(method, [code, message, details](const QVariant&) { return ChannelReply::error(code, message, details); });
}

void FakeNativeSide::answerWith(const QString& method, std::function<ChannelReply(const QVariant&)> fn)
{
    scripts_.insert(method, std::move(fn));
}

void FakeNativeSide::hold(const QString& method) { held_.insert(method); }

bool FakeNativeSide::release(const QString& method)
{
    for (int i = 0; i < waiting_.size(); ++i) {
        if (waiting_[i].first.method != method)
            continue;
        auto [call, result] = waiting_.takeAt(i);
        result.reply(scripted(call));
        return true;
    }
    return false;
}

ChannelReply FakeNativeSide::scripted(const MethodCall& call) const
{
    auto it = scripts_.constFind(call.method);
    if (it == scripts_.constEnd())
        return ChannelReply::notImplemented();
    return (*it)(call.arguments);
}

QList<QVariant> FakeNativeSide::argumentsOf(const QString& method) const
{
    QList<QVariant> out;
    for (const auto& c : calls_)
        if (c.method == method)
            out.append(c.arguments);
    return out;
}

int FakeNativeSide::count(const QString& method) const { return static_cast<int>(argumentsOf(method).size()); }

QCoro::Task<QVariant> FakeNativeSide::callApp(QString method, QVariant arguments)
{
    return channel_.invokeMethod(std::move(method), std::move(arguments));
}
