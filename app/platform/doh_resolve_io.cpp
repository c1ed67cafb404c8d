#include "platform/doh_resolve_io.h"

#include "core/one_shot_signal.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

#include <memory>

inline namespace platform_doh_resolve_io {

// One attempt in progress. The first outcome (answer, error, time-out) is
// final; later socket events are ignored.
class DohCall {
public:
    DohCall(DohProvider provider, std::optional<QString> source, QString queryName, const DohSettings& settings)
        : provider_(std::move(provider)), source_(std::move(source)), queryName_(std::move(queryName)),
          settings_(settings)
    {
    }
    ~DohCall() { release(); }

    QCoro::Task<std::optional<QString>> run();

private:
    void settle(std::optional<QString> result)
    {
        if (settled_.isDone())
            return;
        result_ = std::move(result);
        settled_.fire();
    }
    void look(bool ended);
    void readAvailable();
    void release();

    DohProvider provider_;
    std::optional<QString> source_;
    QString queryName_;
    DohSettings settings_;
    std::unique_ptr<QSslSocket> socket_;
    std::unique_ptr<OneShotTimer> deadline_;
    OneShotSignal settled_;
    std::optional<QString> result_;
    QByteArray buffer_;
    bool released_ = false;
};

void DohCall::readAvailable()
{
    buffer_.append(socket_->readAll());
    if (buffer_.size() > kDohMaxReplyBytes)
        settle(std::nullopt);
}

void DohCall::look(bool ended)
{
    if (settled_.isDone())
        return;
    try {
        const DohBody body = dohHttpBody(buffer_, ended);
        if (body.done)
            settle(body.body);
        else if (ended)
            settle(std::nullopt);
    } catch (...) {
        settle(std::nullopt);
    }
}

QCoro::Task<std::optional<QString>> DohCall::run()
{
    socket_ = std::make_unique<QSslSocket>();
    socket_->setProxy(QNetworkProxy::NoProxy);
    if (!settings_.extraRootCertificates.isEmpty()) {
        QSslConfiguration config = socket_->sslConfiguration();
        config.addCaCertificates(settings_.extraRootCertificates);
        socket_->setSslConfiguration(config);
    }
    socket_->setPeerVerifyName(provider_.tlsName);
    if (source_ && !socket_->bind(QHostAddress(*source_), 0))
        co_return std::nullopt;

    QSslSocket* s = socket_.get();
    QObject::connect(s, &QSslSocket::encrypted, &settled_, [this] { socket_->write(dohRequestText(provider_, queryName_)); });
    QObject::connect(s, &QSslSocket::readyRead, &settled_, [this] {
        readAvailable();
        look(false);
    });
    QObject::connect(s, &QSslSocket::disconnected, &settled_, [this] {
        readAvailable();
        look(true);
    });
    QObject::connect(s, &QSslSocket::errorOccurred, &settled_, [this](QAbstractSocket::SocketError e) {
        // The server closing after its answer is the end of the reply.
        if (e == QAbstractSocket::RemoteHostClosedError) {
            readAvailable();
            look(true);
            return;
        }
        settle(std::nullopt);
    });
    deadline_ = settings_.timers(settings_.attemptLimit, [this] { settle(std::nullopt); });
    socket_->connectToHostEncrypted(provider_.address, provider_.port, provider_.tlsName);
    co_await settled_.wait();
    release();
    co_return result_;
}

void DohCall::release()
{
    if (released_)
        return;
    released_ = true;
    deadline_.reset();
    if (socket_) {
        QObject::disconnect(socket_.get(), nullptr, &settled_, nullptr);
        socket_->abort();
        // Deleted from the event loop: the last event may still be on its way
        // through the socket's own signal handlers.
        socket_.release()->deleteLater();
    }
}

}  // namespace platform_doh_resolve_io

QCoro::Task<std::optional<QString>> dohFetchLive(DohProvider provider, std::optional<QString> source,
                                                 QString queryName, DohSettings settings)
{
    DohCall call(std::move(provider), std::move(source), std::move(queryName), settings);
    co_return co_await call.run();
}

inline namespace platform_doh_resolve_io {

QCoro::Task<std::optional<QString>> fetchWith(DohSettings settings, DohProvider provider,
                                              std::optional<QString> source, QString queryName)
{
    co_return co_await dohFetchLive(std::move(provider), std::move(source), std::move(queryName), std::move(settings));
}

}  // namespace platform_doh_resolve_io

QCoro::Task<std::optional<QString>> resolveIpv4ViaDoh(QString host, QStringList sources, DohSettings settings)
{
    try {
        QStringList ipv4;
        for (const QString& s : sources) {
            const QHostAddress address(s.trimmed());
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                ipv4 << address.toString();
        }
        DohFetch fetch = [settings](DohProvider provider, std::optional<QString> source, QString queryName) {
            return fetchWith(settings, std::move(provider), std::move(source), std::move(queryName));
        };
        co_return co_await dohAsk(std::move(host), ipv4, fetch, settings.providers);
    } catch (...) {
        co_return std::nullopt;
    }
}
