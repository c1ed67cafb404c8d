#include "tarnwick_macos/uri_bridge.h"

#include <QPointer>

namespace tarnwick_macos {

namespace {

QString trimSlashesAndBlanks(QString text)
{
    // Only "/" and " ": other white space is part of the word and makes it "show".
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == QLatin1Char('/') || text[start] == QLatin1Char(' ')))
        ++start;
    while (end > start && (text[end - 1] == QLatin1Char('/') || text[end - 1] == QLatin1Char(' ')))
        --end;
    return text.mid(start, end - start);
}

}  // namespace

UriBridge::UriBridge(MethodChannel channel, DelayFunction delay, std::function<void()> terminate, QObject* parent)
    : QObject(parent), channel_(std::move(channel)), delay_(std::move(delay)), terminate_(std::move(terminate))
{
    QPointer<UriBridge> self(this);
    channel_.setMethodCallHandler([self](const MethodCall& call, ChannelResult result) {
        if (call.method == QLatin1String("ready")) {
            if (self)
                self->flush();
            result.success();
        } else if (call.method == QLatin1String("shutdownComplete")) {
            if (self)
                self->finishTermination();
            result.success();
        } else {
            result.notImplemented();
        }
    });
}

UriBridge::~UriBridge() = default;

std::optional<QString> UriBridge::commandOf(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme.isEmpty() || scheme.toLower() != QLatin1String("tarnwick"))
        return std::nullopt;
    QString word = url.host(QUrl::FullyDecoded);
    if (word.isEmpty())
        word = url.path(QUrl::FullyDecoded);
    word = trimSlashesAndBlanks(word).toLower();
    return word == QLatin1String("paid") ? QStringLiteral("paid") : QStringLiteral("show");
}

void UriBridge::open(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (const auto command = commandOf(url))
            post(*command);
    }
}

void UriBridge::post(const QString& event)
{
    if (ready_)
        send(event);
    else
        queued_.append(event);
}

void UriBridge::flush()
{
    ready_ = true;
    const QStringList events = std::exchange(queued_, {});
    for (const QString& event : events)
        send(event);
}

TerminateReply UriBridge::terminateRequested()
{
    // A second request while App still stops the core (and the proxy with it)
    // keeps waiting for the first handshake; ending now would cut that short.
    if (terminating_)
        return TerminateReply::later;
    if (!ready_)
        return TerminateReply::now;
    terminating_ = true;
    send(QStringLiteral("shutdown"));
    QPointer<UriBridge> self(this);
    terminateDeadline_ = delay_(kTerminateDeadline, [self] {
        if (self)
            self->deadlineReached();
    });
    return TerminateReply::later;
}

void UriBridge::deadlineReached()
{
    proceedWithQuit();
}

void UriBridge::finishTermination()
{
    proceedWithQuit();
}

void UriBridge::proceedWithQuit()
{
    // The pending quit is answered once: whichever of the answer and the
    // deadline comes second finds nothing left to do.
    if (!terminating_ || quitProceeded_)
        return;
    quitProceeded_ = true;
    terminateDeadline_.reset();
    if (terminate_)
        terminate_();
}

void UriBridge::send(const QString& event)
{
    // No answer is awaited: App's side acts on the event on its own.
    channel_.invokeMethod(event, QVariant(), [](ChannelReply) {});
}

}  // namespace tarnwick_macos
