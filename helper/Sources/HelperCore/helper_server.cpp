#include "HelperCore/helper_server.h"

#include "HelperCore/child_process.h"
#include "HelperCore/code_signing.h"
#include "HelperCore/config_sanitizer.h"
#include "HelperCore/core_path.h"
#include "HelperCore/dns_takeover.h"
#include "HelperCore/helper_log.h"
#include "HelperCore/helper_upgrade.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace helper {

namespace {

constexpr int kStopGraceDefaultMs = 4000;
constexpr int kStopGraceMaxMs = 30000;
constexpr int kOrphanStopGraceMs = 4000;
constexpr int kShutdownGraceMs = 3000;
// A connection whose queued output makes no progress for this long is dropped.
constexpr int kWriteWaitMs = 2000;
// Output queued behind the message being written; a peer that falls this
// far behind is dropped rather than held in memory.
constexpr qsizetype kMaxQueuedOutputBytes = 4'194'304;
constexpr size_t kMaxConnections = 64;
// Unterminated request bytes of all connections together.
constexpr qsizetype kMaxBufferedRequestBytes = 33'554'432;
// How long accepting rests when even the reserve descriptor cannot help.
constexpr int kAcceptPauseMs = 500;
constexpr int kQuickLimitMs = 5000;
constexpr size_t kTailLimit = 200;
// The longest socket path the helper accepts, in UTF-8 bytes.
constexpr qsizetype kMaxSocketPathBytes = 103;

QString jsonText(const WireJson& value) { return QString::fromStdString(value.get<std::string>()); }

// The same path, or two names of one file (a link to the install folder).
bool sameFile(const QString& path, const QString& expected)
{
    if (path == expected)
        return true;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(expected).canonicalFilePath();
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The shortest text that reads back as the same number, always with a
// fractional part: "20.0", "0.5".
QString secondsText(double seconds)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (std::isfinite(seconds) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

void setNonBlocking(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

WireJson failure(const QString& code, const QString& detail)
{
    return WireJson{{"ok", false}, {"error", utf8(code)}, {"detail", utf8(detail)}};
}

int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// The one "denied" line of a refused peer, written without waiting: it fits
// the empty buffer of a fresh socket, and a peer that is not reading loses it.
void turnAway(int fd, const QString& reason)
{
    const QByteArray line = Wire::encode(WireJson{{"ev", "denied"}, {"reason", utf8(reason)}});
    (void)!::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

}  // namespace

struct HelperServer::Connection {
    int id = 0;
    int fd = -1;
    int pid = -1;
    int uid = -1;
    LaterPtr<QSocketNotifier> source;
    LineBuffer buffer{Wire::maxRequestBytes, LineBuffer::Overflow::stop};
    // Encoded lines not yet written, the first one possibly in part.
    std::deque<QByteArray> output;
    qsizetype outputOffset = 0;
    qsizetype outputBytes = 0;
    LaterPtr<QSocketNotifier> writable;
    LaterPtr<QTimer> stall;

    // Notifiers go before the descriptor they watch.
    void close()
    {
        source.reset();
        writable.reset();
        stall.reset();
        ::close(fd);
    }
};

HelperServer::Options::Options(QString socket, std::optional<QString> requirement, QString version)
    : socketPath(std::move(socket)), clientRequirement(std::move(requirement)), helperVersion(std::move(version)),
      upgradeDirectory(QString::fromLatin1(HelperUpgrade::installedHelperDirectory)),
      upgradeSource(QString::fromLatin1(HelperUpgrade::bundledHelper)),
      exitProcess([](int status) { QCoreApplication::exit(status); })
{
}

QList<QStringList> HelperServer::Options::defaultFlushDnsCommands()
{
    // systemd-resolved and nscd keep this platform's resolver caches.
    return {{QStringLiteral("/usr/bin/resolvectl"), QStringLiteral("flush-caches")},
            {QStringLiteral("/usr/sbin/nscd"), QStringLiteral("--invalidate=hosts")}};
}

HelperServer::StartError::StartError(QString r)
    : std::runtime_error(("StartError: socket(\"" + r + "\")").toStdString()), reason(std::move(r))
{
}

HelperServer::HelperServer(Options options, CoreSupervisor& supervisor, QString corePath, HelperLog& log, QObject* parent)
    : QObject(parent), options_(std::move(options)), supervisor_(supervisor), corePath_(std::move(corePath)), log_(log)
{
    QPointer<HelperServer> self(this);
    supervisor_.onLine = [self](const QString& runId, const QString& stream, const QString& line) {
        if (self)
            self->coreLine(runId, stream, line);
    };
    supervisor_.onExit = [self](const CoreSupervisor::Exit& exit) {
        if (self)
            self->coreExited(exit);
    };
}

HelperServer::~HelperServer()
{
    for (auto& [id, connection] : connections_)
        connection->close();
    acceptSource_.reset();
    acceptResume_.reset();
    if (listenFD_ >= 0)
        ::close(listenFD_);
    if (spareFD_ >= 0)
        ::close(spareFD_);
}

void HelperServer::start()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw StartError(QStringLiteral("socket: %1").arg(errno));
    const QByteArray path = options_.socketPath.toUtf8();
    sockaddr_un address {};
    if (path.size() > kMaxSocketPathBytes) {
        ::close(fd);
        throw StartError(QStringLiteral("path too long: ") + options_.socketPath);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int e = errno;
        ::close(fd);
        throw StartError(QStringLiteral("bind: %1").arg(e));
    }
    // Any local user may connect; the peer check decides who is served.
    ::chmod(path.constData(), 0666);
    if (::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        throw StartError(QStringLiteral("listen: %1").arg(e));
    }
    setNonBlocking(fd, true);
    listenFD_ = fd;
    spareFD_ = openSpare();
    acceptSource_.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
    connect(acceptSource_.get(), &QSocketNotifier::activated, this, [this] { acceptPending(); });
    log_.write(QStringLiteral("listening on ") + options_.socketPath);
}

void HelperServer::acceptPending()
{
    while (listenFD_ >= 0) {
        const int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                acceptAtDescriptorLimit(error);
            return;
        }
        descriptorLimitLogged_ = false;
        if (connections_.size() >= kMaxConnections) {
            if (!connectionLimitLogged_)
                log_.write(QStringLiteral("client refused: %1 connections open").arg(connections_.size()));
            connectionLimitLogged_ = true;
            turnAway(fd, QStringLiteral("too_many_connections"));
            continue;
        }
        connectionLimitLogged_ = false;
        const CodeSigning::Verdict verdict = CodeSigning::verifyPeer(fd, options_.clientRequirement, CodeSigning::isBelowBigSur(),
                                                                     options_.releaseKeyPath);
        if (!verdict.allowed) {
            log_.write(QStringLiteral("peer denied: ") + verdict.reason);
            turnAway(fd, verdict.reason);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->id = nextConnectionID_++;
        connection->fd = fd;
        connection->pid = verdict.pid;
        connection->uid = verdict.uid;
        setNonBlocking(fd, true);
        const int id = connection->id;
        connection->source.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
        connect(connection->source.get(), &QSocketNotifier::activated, this, [this, id] { readable(id); });
        connections_.emplace(id, std::move(connection));
        log_.write(QStringLiteral("client %1 connected pid=%2").arg(QString::number(id), QString::number(verdict.pid)));
    }
}

void HelperServer::acceptAtDescriptorLimit(int error)
{
    // A waiting connection keeps the listener readable: left in the queue it
    // would wake the loop again at once. The reserve descriptor makes room to
    // take each one and close it, and then to write the log line.
    bool drained = false;
    if (spareFD_ >= 0) {
        ::close(spareFD_);
        spareFD_ = -1;
        for (;;) {
            const int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                drained = errno == EAGAIN || errno == EWOULDBLOCK;
                break;
            }
            turnAway(fd, QStringLiteral("too_many_open_files"));
        }
    }
    if (!descriptorLimitLogged_)
        log_.write(QStringLiteral("accept: errno %1; turning new clients away until descriptors are free").arg(error));
    descriptorLimitLogged_ = true;
    if (spareFD_ < 0)
        spareFD_ = openSpare();
    if (drained || !acceptSource_)
        return;
    // Not even the reserve helped: rest a while instead of spinning.
    acceptSource_->setEnabled(false);
    acceptResume_ = singleShot(kAcceptPauseMs, this, [this] {
        if (acceptSource_)
            acceptSource_->setEnabled(true);
    });
}

void HelperServer::readable(int id)
{
    auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection& connection = *it->second;
    QByteArray chunk(65'536, Qt::Uninitialized);
    const ssize_t n = ::read(connection.fd, chunk.data(), static_cast<size_t>(chunk.size()));
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        drop(id, QStringLiteral("closed"));
        return;
    }
    chunk.truncate(n);
    const std::vector<QByteArray> lines = connection.buffer.append(chunk);
    if (connection.buffer.overflowed()) {
        drop(id, QStringLiteral("request too large"));
        return;
    }
    if (bufferedRequestBytes() > kMaxBufferedRequestBytes) {
        drop(id, QStringLiteral("buffered requests over the limit"));
        return;
    }
    for (const QByteArray& line : lines) {
        if (!connections_.count(id))
            return;
        if (line.isEmpty())
            continue;
        const auto request = Wire::decode(line);
        if (!request) {
            send(id, WireJson{{"ok", false}, {"error", "bad_json"}});
            continue;
        }
        handle(id, *request, Wire::rawMember(line, "id"));
    }
}

qsizetype HelperServer::bufferedRequestBytes() const
{
    qsizetype total = 0;
    for (const auto& [id, connection] : connections_)
        total += connection->buffer.pendingBytes();
    return total;
}

bool HelperServer::mayCommandRun(const Connection& connection) const
{
    return connection.uid == 0 || (runUid_ && connection.uid >= 0 && *runUid_ == connection.uid);
}

void HelperServer::handle(int id, const WireJson& request, const std::optional<QByteArray>& requestId)
{
    const WireJson* cmdValue = request.contains("cmd") ? &request.at("cmd") : nullptr;
    const QString cmd = cmdValue && cmdValue->is_string() ? jsonText(*cmdValue) : QString();

    auto replyWith = [this, id, &requestId](WireJson body) {
        body.erase("id");
        send(id, body, requestId);
    };

    WireJson reply;
    if (cmd == QLatin1String("hello")) {
        WireJson features = WireJson::array();
        if (options_.dnsTakeover)
            features.push_back("dnsTakeover");
        if (!HelperUpgrade::whyNotUpgradable(options_.executablePath, options_.upgradeDirectory))
            features.push_back("upgrade");
        reply = WireJson{{"ok", true},
                         {"protocol", Wire::protocolVersion},
                         {"helper", utf8(options_.helperVersion)},
                         {"features", features},
                         {"core", {{"path", utf8(corePath_)}, {"present", CorePath::isExecutableFile(corePath_)}}},
                         {"uid", static_cast<int>(::getuid())}};
    } else if (cmd == QLatin1String("status")) {
        reply = statusBody();
    } else if (cmd == QLatin1String("start")) {
        cmdStart(id, request, reply);
    } else if (cmd == QLatin1String("stop")) {
        // The reply of a stop waits for the end of the run.
        const auto it = connections_.find(id);
        if (it == connections_.end())
            return;
        const auto& current = supervisor_.running();
        if (request.contains("runId") && request.at("runId").is_string() && current && jsonText(request.at("runId")) != current->runId) {
            replyWith(failure(QStringLiteral("run_mismatch"), current->runId));
            return;
        }
        if (current && !mayCommandRun(*it->second)) {
            replyWith(failure(QStringLiteral("not_permitted"), QStringLiteral("the run belongs to another user")));
            return;
        }
        int graceMs = kStopGraceDefaultMs;
        if (request.contains("graceMs") && request.at("graceMs").is_number_integer()) {
            const WireJson& g = request.at("graceMs");
            if (g.is_number_unsigned())
                graceMs = g.get<std::uint64_t>() > kStopGraceMaxMs ? kStopGraceMaxMs : static_cast<int>(g.get<std::uint64_t>());
            else
                graceMs = static_cast<int>(std::clamp<std::int64_t>(g.get<std::int64_t>(), 0, kStopGraceMaxMs));
        }
        QPointer<HelperServer> self(this);
        supervisor_.stop(graceMs, [self, id, requestId](std::optional<CoreSupervisor::Exit> exit) {
            if (!self)
                return;
            WireJson body{{"ok", true}, {"wasRunning", exit.has_value()}};
            if (exit) {
                body["runId"] = utf8(exit->runId);
                body["killed"] = exit->killed;
                if (exit->code)
                    body["code"] = *exit->code;
                if (exit->signal)
                    body["signal"] = *exit->signal;
            }
            self->send(id, body, requestId);
        });
        return;
    } else if (cmd == QLatin1String("flushDns")) {
        WireJson codes = WireJson::array();
        for (int code : flushDnsCache())
            codes.push_back(code);
        reply = WireJson{{"ok", true}, {"codes", codes}};
    } else if (cmd == QLatin1String("attach")) {
        cmdAttach(id, request, reply);
    } else if (cmd == QLatin1String("upgrade")) {
        upgrade(id, request, requestId);
        return;
    } else {
        reply = failure(QStringLiteral("unknown_cmd"), cmd);
    }
    replyWith(std::move(reply));
}

void HelperServer::cmdStart(int id, const WireJson& request, WireJson& reply)
{
    const auto runIdValue = request.find("runId");
    const auto configValue = request.find("config");
    if (runIdValue == request.end() || !runIdValue->is_string() || runIdValue->get<std::string>().empty() ||
        configValue == request.end() || !configValue->is_string()) {
        reply = failure(QStringLiteral("bad_request"), QStringLiteral("start needs runId and config"));
        return;
    }
    if (upgrading_) {
        reply = failure(QStringLiteral("busy"), QStringLiteral("upgrading"));
        return;
    }
    const QString runId = jsonText(*runIdValue);
    const std::string& configText = configValue->get_ref<const std::string&>();
    QByteArray sanitized;
    try {
        sanitized = ConfigSanitizer::sanitize(QByteArray::fromStdString(configText));
    } catch (const ConfigSanitizer::Failure& rejected) {
        log_.write(QStringLiteral("config rejected: ") + rejected.description());
        reply = failure(QStringLiteral("config_rejected"), rejected.description());
        return;
    } catch (const std::exception& other) {
        log_.write(QStringLiteral("config rejected: ") + QString::fromUtf8(other.what()));
        reply = failure(QStringLiteral("config_rejected"), QString::fromUtf8(other.what()));
        return;
    }
    CoreSupervisor::Run run;
    try {
        run = supervisor_.start(runId, sanitized);
    } catch (const CoreSupervisor::Failure& failed) {
        switch (failed.kind) {
        case CoreSupervisor::FailureKind::busy: reply = failure(QStringLiteral("busy"), failed.text); return;
        case CoreSupervisor::FailureKind::coreMissing: reply = failure(QStringLiteral("core_missing"), failed.text); return;
        case CoreSupervisor::FailureKind::coreRejected: reply = failure(QStringLiteral("core_rejected"), failed.text); return;
        case CoreSupervisor::FailureKind::configWriteFailed:
            reply = failure(QStringLiteral("config_write_failed"), failed.text);
            return;
        case CoreSupervisor::FailureKind::spawnFailed: {
            QString quoted = failed.text;
            quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
            reply = failure(QStringLiteral("spawn_failed"), QStringLiteral("spawnFailed(\"%1\")").arg(quoted));
            return;
        }
        }
    } catch (const std::exception& other) {
        reply = failure(QStringLiteral("spawn_failed"), QString::fromUtf8(other.what()));
        return;
    }
    ownerID_ = id;
    const auto it = connections_.find(id);
    runUid_ = it != connections_.end() ? std::optional<int>(it->second->uid) : std::nullopt;
    orphanTimer_.reset();
    tail_.clear();
    log_.write(QStringLiteral("core started run=%1 pid=%2 by client %3").arg(runId, QString::number(run.pid), QString::number(id)));
    QString dns = QStringLiteral("off");
    const auto wantsDns = request.find("dnsTakeover");
    if (wantsDns != request.end() && wantsDns->is_boolean() && wantsDns->get<bool>()) {
        if (!options_.dnsTakeover)
            dns = QStringLiteral("unsupported");
        else
            dns = options_.dnsTakeover->engage() ? QStringLiteral("takeover") : QStringLiteral("failed");
        if (dns == QLatin1String("takeover"))
            flushDnsCache();
    }
    reply = WireJson{{"ok", true}, {"runId", utf8(runId)}, {"pid", run.pid}, {"dns", utf8(dns)}};
}

void HelperServer::cmdAttach(int id, const WireJson& request, WireJson& reply)
{
    const auto& current = supervisor_.running();
    const auto runIdValue = request.find("runId");
    if (!current || (runIdValue != request.end() && runIdValue->is_string() && jsonText(*runIdValue) != current->runId)) {
        reply = statusBody();
        return;
    }
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    if (!mayCommandRun(*it->second)) {
        reply = failure(QStringLiteral("not_permitted"), QStringLiteral("the run belongs to another user"));
        return;
    }
    ownerID_ = id;
    orphanTimer_.reset();
    reply = statusBody();
    WireJson tail = WireJson::array();
    for (const WireJson& event : tail_)
        tail.push_back(event);
    reply["tail"] = std::move(tail);
}

void HelperServer::send(int id, const WireJson& object, const std::optional<QByteArray>& requestId)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection& connection = *it->second;
    QByteArray bytes = Wire::encode(object, requestId);
    // The message in writing may be large (a tail of long lines); what waits
    // behind it is what a slow reader piles up.
    const qsizetype waiting =
        connection.output.empty() ? 0 : connection.outputBytes - (connection.output.front().size() - connection.outputOffset);
    if (!connection.output.empty() && waiting + bytes.size() > kMaxQueuedOutputBytes) {
        drop(id, QStringLiteral("output queue full"));
        return;
    }
    connection.outputBytes += bytes.size();
    connection.output.push_back(std::move(bytes));
    writePending(id);
}

void HelperServer::writePending(int id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection& connection = *it->second;
    bool progressed = false;
    while (!connection.output.empty()) {
        const QByteArray& front = connection.output.front();
        const ssize_t n = ::send(connection.fd, front.constData() + connection.outputOffset,
                                 static_cast<size_t>(front.size() - connection.outputOffset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            progressed = true;
            connection.outputOffset += n;
            connection.outputBytes -= n;
            if (connection.outputOffset == front.size()) {
                connection.output.pop_front();
                connection.outputOffset = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        drop(id, QStringLiteral("write failed"));
        return;
    }
    if (connection.output.empty()) {
        if (connection.writable)
            connection.writable->setEnabled(false);
        connection.stall.reset();
        return;
    }
    if (!connection.writable) {
        connection.writable.reset(new QSocketNotifier(connection.fd, QSocketNotifier::Write));
        connect(connection.writable.get(), &QSocketNotifier::activated, this, [this, id] { writePending(id); });
    }
    connection.writable->setEnabled(true);
    // A peer that takes nothing for the write limit is gone; one that keeps
    // reading stays, within the bound of its queue.
    if (!connection.stall)
        connection.stall = singleShot(kWriteWaitMs, this, [this, id] { drop(id, QStringLiteral("write failed")); });
    else if (progressed)
        connection.stall->start(kWriteWaitMs);
}

void HelperServer::drop(int id, const QString& reason)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    connection->close();
    log_.write(QStringLiteral("client %1 gone: ").arg(id) + reason);
    if (ownerID_ == id) {
        ownerID_.reset();
        if (supervisor_.running())
            armOrphanTimer();
    }
}

bool HelperServer::dnsStateExists() const
{
    return options_.dnsTakeover && QFileInfo::exists(options_.dnsTakeover->statePath());
}

WireJson HelperServer::statusBody() const
{
    const auto& current = supervisor_.running();
    if (!current)
        return WireJson{{"ok", true}, {"running", false}, {"dnsTakeover", dnsStateExists()}};
    const qint64 uptimeMs = std::max<qint64>(0, current->startedAt.msecsTo(QDateTime::currentDateTimeUtc()));
    return WireJson{{"ok", true},
                    {"running", true},
                    {"runId", utf8(current->runId)},
                    {"pid", current->pid},
                    {"uptimeMs", uptimeMs},
                    {"owned", ownerID_.has_value()},
                    {"dnsTakeover", dnsStateExists()}};
}

QList<int> HelperServer::flushDnsCache()
{
    QList<int> codes;
    for (const QStringList& command : options_.flushDnsCommands) {
        const int code = runQuick(command, kQuickLimitMs);
        if (code == -1 && !command.isEmpty())
            log_.write(QStringLiteral("dns flush: %1 could not run or timed out").arg(command.first()));
        codes << code;
    }
    return codes;
}

void HelperServer::upgrade(int id, const WireJson& request, const std::optional<QByteArray>& requestId)
{
    auto reply = [this, id, &requestId](WireJson body) { send(id, body, requestId); };
    auto refuse = [this, &reply](const QString& code, const QString& detail) {
        log_.write(QStringLiteral("upgrade refused: ") + code + (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QStringLiteral(")")));
        reply(failure(code, detail));
    };
    log_.write(QStringLiteral("upgrade requested by client %1").arg(id));
    if (const auto reason = HelperUpgrade::whyNotUpgradable(options_.executablePath, options_.upgradeDirectory))
        return refuse(QStringLiteral("not_upgradable"), *reason);
    if (upgrading_)
        return refuse(QStringLiteral("busy"), QStringLiteral("upgrading"));
    if (const auto& current = supervisor_.running())
        return refuse(QStringLiteral("busy"), current->runId);
    const auto pathValue = request.find("path");
    if (pathValue == request.end() || !pathValue->is_string())
        return refuse(QStringLiteral("bad_path"), QStringLiteral("path missing"));
    // Only the installed program's own helper copy is a candidate: a signed
    // older or foreign copy elsewhere on the machine never is.
    if (options_.upgradeSource && !sameFile(jsonText(*pathValue), *options_.upgradeSource))
        return refuse(QStringLiteral("bad_path"), QStringLiteral("not the installed program's helper"));
    const auto result = HelperUpgrade::install(jsonText(*pathValue), options_.executablePath.value_or(QString()), options_.helperVersion,
                                               options_.verifyUpgrade, options_.upgradeVersion);
    if (const auto* refusal = std::get_if<HelperUpgrade::Refusal>(&result))
        return refuse(refusal->code, refusal->detail);
    const QString newVersion = std::get<QString>(result);
    upgrading_ = true;
    log_.write(QStringLiteral("upgrade ok ") + options_.helperVersion + QStringLiteral(" → ") + newVersion);
    stopListening();
    reply(WireJson{{"ok", true}, {"helper", utf8(newVersion)}});
    exitAfterUpgrade();
}

void HelperServer::exitAfterUpgrade()
{
    QPointer<HelperServer> self(this);
    QTimer::singleShot(static_cast<int>(std::lround(options_.upgradeExitDelay * 1000)), this, [self] {
        if (!self)
            return;
        self->log_.write(QStringLiteral("upgrade: exiting, the service manager starts the new helper"));
        auto exitProcess = self->options_.exitProcess;
        self->shutdown([exitProcess] {
            if (exitProcess)
                exitProcess(0);
        });
    });
}

void HelperServer::armOrphanTimer()
{
    const double grace = options_.orphanGraceSeconds;
    const double ms = std::isfinite(grace) ? std::clamp(grace * 1000.0, 0.0, 2'000'000'000.0) : 2'000'000'000.0;
    orphanTimer_ = singleShot(static_cast<int>(ms), this, [this, grace] {
        if (ownerID_ || !supervisor_.running())
            return;
        log_.write(QStringLiteral("owner did not return in %1s — stopping core").arg(secondsText(grace)));
        supervisor_.stop(kOrphanStopGraceMs, [](std::optional<CoreSupervisor::Exit>) {});
    });
}

void HelperServer::coreLine(const QString& runId, const QString& stream, const QString& line)
{
    WireJson event{{"ev", "out"}, {"runId", utf8(runId)}, {"stream", utf8(stream)}, {"line", utf8(line)}};
    tail_.push_back(event);
    while (tail_.size() > kTailLimit)
        tail_.pop_front();
    if (ownerID_ && connections_.count(*ownerID_))
        send(*ownerID_, event);
}

void HelperServer::coreExited(const CoreSupervisor::Exit& exit)
{
    orphanTimer_.reset();
    releaseDns(QStringLiteral("core_exit"));
    WireJson event{{"ev", "exit"}, {"runId", utf8(exit.runId)}, {"killed", exit.killed}};
    if (exit.code)
        event["code"] = *exit.code;
    if (exit.signal)
        event["signal"] = *exit.signal;
    log_.write(QStringLiteral("core exited run=%1 code=%2 signal=%3 killed=%4")
                   .arg(exit.runId, exit.code ? QString::number(*exit.code) : QStringLiteral("-"),
                        exit.signal ? QString::number(*exit.signal) : QStringLiteral("-"),
                        exit.killed ? QStringLiteral("true") : QStringLiteral("false")));
    if (ownerID_ && connections_.count(*ownerID_))
        send(*ownerID_, event);
}

void HelperServer::releaseDns(const QString& reason)
{
    if (!dnsStateExists())
        return;
    if (options_.dnsTakeover->release(reason))
        flushDnsCache();
}

void HelperServer::stopListening()
{
    if (!acceptSource_)
        return;
    acceptSource_.reset();
    acceptResume_.reset();
    ::close(listenFD_);
    listenFD_ = -1;
    ::unlink(options_.socketPath.toUtf8().constData());
}

void HelperServer::shutdown(std::function<void()> completion)
{
    QPointer<HelperServer> self(this);
    supervisor_.stop(kShutdownGraceMs, [self, completion](std::optional<CoreSupervisor::Exit>) {
        if (self) {
            self->releaseDns(QStringLiteral("shutdown"));
            self->stopListening();
        }
        if (completion)
            completion();
    });
}

}  // namespace helper
