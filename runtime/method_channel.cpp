#include "runtime/method_channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMetaType>
#include <QStringList>

#include <QCoro/QCoroSignal>

#include <limits>

ChannelReply ChannelReply::success(QVariant value)
{
    ChannelReply r;
    r.kind_ = Kind::success;
    r.value_ = std::move(value);
    return r;
}

ChannelReply ChannelReply::error(QString code, QString message, QVariant details)
{
    ChannelReply r;
    r.kind_ = Kind::error;
    r.error_ = ChannelError{std::move(code), std::move(message), std::move(details)};
    return r;
}

ChannelReply ChannelReply::notImplemented()
{
    return ChannelReply{};
}

struct ChannelResult::State {
    std::function<void(ChannelReply)> deliver;
    bool answered = false;
    ~State()
    {
        // A handler that forgot to answer must not leave its caller waiting.
        if (!answered && deliver)
            deliver(ChannelReply::notImplemented());
    }
};

ChannelResult::ChannelResult(std::function<void(ChannelReply)> deliver) : state_(std::make_shared<State>())
{
    state_->deliver = std::move(deliver);
}

void ChannelResult::reply(ChannelReply reply) const
{
    if (state_->answered)
        return;   // the first answer wins; later ones are a handler's slip
    state_->answered = true;
    if (reply.isSuccess()) {
        auto copied = toChannelValue(reply.value());
        if (!copied)
            reply = ChannelReply::error("bad_result", "The handler answered a value the channel cannot carry");
        else
            reply = ChannelReply::success(*copied);
    }
    state_->deliver(std::move(reply));
}

void ChannelResult::success(QVariant value) const { reply(ChannelReply::success(std::move(value))); }
void ChannelResult::error(QString code, QString message, QVariant details) const
{
    reply(ChannelReply::error(std::move(code), std::move(message), std::move(details)));
}
void ChannelResult::notImplemented() const { reply(ChannelReply::notImplemented()); }

ChannelException::ChannelException(const QString& text) : std::runtime_error(text.toStdString()) {}

ChannelCallError::ChannelCallError(QString channel_, QString method_, ChannelError error_)
    : ChannelException(
          QStringLiteral("ChannelCallError: %1.%2: %3: %4").arg(channel_, method_, error_.code, error_.message)),
      error(std::move(error_))
{
}

ChannelNotImplemented::ChannelNotImplemented(QString channel_, QString method_)
    : ChannelException(QStringLiteral("ChannelNotImplemented: %1.%2").arg(channel_, method_))
{
}

std::optional<QVariant> toChannelValue(const QVariant& value)
{
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return QVariant();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QVariant(static_cast<qint64>(v));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        return QVariant(value.toString());
    case QMetaType::QByteArray:
        return QVariant(value.toByteArray());
    case QMetaType::QStringList: {
        QVariantList out;
        for (const QString& s : value.toStringList())
            out.append(s);
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& item : value.toList()) {
            auto c = toChannelValue(item);
            if (!c)
                return std::nullopt;
            out.append(*c);
        }
        return out;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it) {
            auto c = toChannelValue(it.value());
            if (!c)
                return std::nullopt;
            out.insert(it.key(), *c);
        }
        return out;
    }
    default:
        return std::nullopt;
    }
}

ChannelBus::ChannelBus(QObject* parent) : QObject(parent) {}
ChannelBus::~ChannelBus() = default;

ChannelBus* ChannelBus::instance()
{
    static QPointer<ChannelBus> bus;
    if (!bus) {
        bus = new ChannelBus();
        if (auto* app = QCoreApplication::instance())
            bus->setParent(app);
    }
    return bus;
}

void ChannelBus::setHandler(ChannelSide side, const QString& channel, MethodCallHandler handler)
{
    clearHandler(side, channel);
    if (handler)
        handlers_.emplace_back(Key{side, channel}, std::move(handler));
}

void ChannelBus::clearHandler(ChannelSide side, const QString& channel)
{
    std::erase_if(handlers_, [&](const auto& h) { return h.first == Key{side, channel}; });
}

const MethodCallHandler* ChannelBus::find(ChannelSide side, const QString& channel) const
{
    for (const auto& h : handlers_)
        if (h.first == Key{side, channel})
            return &h.second;
    return nullptr;
}

void ChannelBus::send(ChannelSide from, const QString& channel, const QString& method, const QVariant& arguments,
                      std::function<void(ChannelReply)> done)
{
    const ChannelSide to = from == ChannelSide::app ? ChannelSide::native : ChannelSide::app;
    QPointer<ChannelBus> self(this);
    // Replies always come back through the loop, on the bus's thread.
    auto deliver = [self, done = std::move(done)](ChannelReply reply) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(), [done, reply = std::move(reply)]() { done(reply); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        this,
        [this, to, channel, method, arguments, deliver = std::move(deliver)]() {
            const MethodCallHandler* handler = find(to, channel);
            if (!handler) {
                deliver(ChannelReply::notImplemented());
                return;
            }
            // Copy the handler: it may replace itself while it runs.
            MethodCallHandler h = *handler;
            ChannelResult result(deliver);
            try {
                h(MethodCall{method, arguments}, result);
            } catch (const std::exception& e) {
                result.error("handler_failed", QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
}

MethodChannel::MethodChannel(QString name, ChannelSide side, ChannelBus* bus)
    : name_(std::move(name)), side_(side), bus_(bus)
{
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!bus_)
        return;
    bus_->setHandler(side_, name_, std::move(handler));
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments, std::function<void(ChannelReply)> done)
{
    auto copied = toChannelValue(arguments);
    if (!copied)
        throw std::invalid_argument("ChannelArguments: the channel cannot carry these arguments");
    if (!bus_) {
        done(ChannelReply::notImplemented());
        return;
    }
    bus_->send(side_, name_, method, *copied, std::move(done));
}

namespace {

class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    std::optional<ChannelReply> reply;
    void deliver(ChannelReply r)
    {
        reply = std::move(r);
        emit arrived();
    }
signals:
    void arrived();
};

}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments)
{
    // The channel object may be gone when the reply arrives: keep its name.
    const QString channel = name_;
    auto waiter = std::make_shared<ReplyWaiter>();
    std::weak_ptr<ReplyWaiter> weak = waiter;
    invokeMethod(method, arguments, [weak](ChannelReply r) {
        if (auto w = weak.lock())
            w->deliver(std::move(r));
    });
    if (!waiter->reply)
        co_await qCoro(waiter.get(), &ReplyWaiter::arrived);
    const ChannelReply& reply = *waiter->reply;
    if (reply.isSuccess())
        co_return reply.value();
    if (reply.isError())
        throw ChannelCallError(channel, method, reply.errorValue());
    throw ChannelNotImplemented(channel, method);
}

#include "method_channel.moc"
