#include "HelperCore/helper_server.h"

#include "HelperCore/child_process.h"
#include "HelperCore/code_signing.h"
#include "HelperCore/config_sanitizer.h"
#include "HelperCore/core_path.h"
#include "HelperCore/dns_takeover.h"
#include "HelperCore/helper_log.h"
#include "HelperCore/helper_upgrade.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

int graceOf(const WireJson& request)
{
    if (!request.contains("graceMs") || !request.at("graceMs").is_number_integer())
        return kStopGraceDefaultMs;
    const WireJson& g = request.at("graceMs");
    if (g.is_number_unsigned())
        return g.get<std::uint64_t>() > kStopGraceMaxMs ? kStopGraceMaxMs : static_cast<int>(g.get<std::uint64_t>());
    return static_cast<int>(std::clamp<std::int64_t>(g.get<std::int64_t>(), 0, kStopGraceMaxMs));
}

FlushGate::Clock uptimeClock()
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    return [started] { return std::chrono::milliseconds(started->elapsed()); };
}

QString uidText(int uid) { return uid < 0 ? QStringLiteral("-") : QString::number(uid); }

}  // namespace

struct HelperServer::Connection {
    int id = 0;
    int fd = -1;
    int pid = -1;
    int uid = -1;
    // A connection waits unadmitted, its requests unread, until its user is
    // authorized; the program check's refusal, made at accept, waits with it.
    bool admitted = false;
    PeerUser peer;
    std::optional<QString> programRefusal;
    LaterPtr<QTimer> deadline;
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
        deadline.reset();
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
    : QObject(parent), options_(std::move(options)), supervisor_(supervisor), corePath_(std::move(corePath)), log_(log),
      flushGate_(options_.flushClock ? options_.flushClock : uptimeClock())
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
        const PeerUser peer = peerUserOf(fd);
        const std::size_t ofUid = connectionsOfUid(peer.uid);
        if (RunRules::connectionRefusal(connections_.size(), ofUid, RunRules::trustedUser(peer.uid, options_.ownUid))) {
            if (connections_.size() >= RunRules::maxConnections) {
                if (!connectionLimitLogged_)
                    log_.write(QStringLiteral("client refused: %1 connections open").arg(connections_.size()));
                connectionLimitLogged_ = true;
            } else if (!uidLimitLogged_.contains(peer.uid)) {
                log_.write(QStringLiteral("client refused: uid %1 has %2 connections open").arg(uidText(peer.uid)).arg(ofUid));
                uidLimitLogged_ << peer.uid;
            }
            turnAway(fd, QStringLiteral("too_many_connections"));
            continue;
        }
        connectionLimitLogged_ = false;
        uidLimitLogged_.removeAll(peer.uid);
        auto connection = std::make_unique<Connection>();
        connection->id = nextConnectionID_++;
        connection->fd = fd;
        connection->pid = peer.pid;
        connection->uid = peer.uid;
        connection->peer = peer;
        // Root can do whatever the helper does: nothing to check.
        if (peer.uid != 0 && options_.clientRequirement) {
            const CodeSigning::Verdict verdict =
                CodeSigning::verifyPeer(fd, options_.clientRequirement, CodeSigning::isBelowBigSur(), options_.releaseKeyPath);
            if (!verdict.allowed)
                connection->programRefusal = verdict.reason;
        }
        setNonBlocking(fd, true);
        const int id = connection->id;
        connections_.emplace(id, std::move(connection));
        if (!options_.admission) {
            admitted(id, UserAdmission::Decision{true, {}, QStringLiteral("peer check off")});
            continue;
        }
        connections_.at(id)->deadline = singleShot(options_.admissionDeadlineMs, this, [this, id] {
            refusePending(id, QStringLiteral("authorization_timeout"),
                          QStringLiteral("no answer from polkit in %1 ms").arg(options_.admissionDeadlineMs));
        });
        QPointer<HelperServer> self(this);
        options_.admission->admit(peer, [self, id](const UserAdmission::Decision& decision) {
            if (self)
                self->admitted(id, decision);
        });
    }
}

void HelperServer::admitted(int id, const UserAdmission::Decision& decision)
{
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second->admitted)
        return;
    Connection& connection = *it->second;
    // The user decides first: a refused user hears that whatever program they ran.
    if (!decision.admitted)
        return refusePending(id, decision.reason, decision.why);
    if (connection.programRefusal)
        return refusePending(id, *connection.programRefusal, QStringLiteral("not the expected program"));
    connection.admitted = true;
    connection.deadline.reset();
    connection.source.reset(new QSocketNotifier(connection.fd, QSocketNotifier::Read));
    connect(connection.source.get(), &QSocketNotifier::activated, this, [this, id] { readable(id); });
    log_.write(QStringLiteral("client %1 connected pid=%2 uid=%3 (%4)")
                   .arg(QString::number(id), QString::number(connection.pid), uidText(connection.uid), decision.why));
    // Requests sent while the connection waited are read now.
    readable(id);
}

void HelperServer::refusePending(int id, const QString& reason, const QString& why)
{
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second->admitted)
        return;
    std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    log_.write(QStringLiteral("peer denied: %1 (uid %2 pid %3: %4)")
                   .arg(reason, uidText(connection->uid), QString::number(connection->pid), why));
    connection->deadline.reset();
    const int fd = std::exchange(connection->fd, -1);
    turnAway(fd, reason);
}

std::size_t HelperServer::connectionsOfUid(int uid) const
{
    std::size_t count = 0;
    for (const auto& [id, connection] : connections_)
        count += connection->uid == uid ? 1 : 0;
    return count;
}

bool HelperServer::uidConnected(int uid) const
{
    for (const auto& [id, connection] : connections_)
        if (connection->admitted && connection->uid == uid)
            return true;
    return false;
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
        stopRun(id, request, requestId);
        return;
    } else if (cmd == QLatin1String("flushDns")) {
        cmdFlushDns(id, requestId);
        return;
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

void HelperServer::stopRun(int id, const WireJson& request, const std::optional<QByteArray>& requestId)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    const auto& current = supervisor_.running();
    if (request.contains("runId") && request.at("runId").is_string() && current && jsonText(request.at("runId")) != current->runId) {
        WireJson body = failure(QStringLiteral("run_mismatch"), current->runId);
        send(id, body, requestId);
        return;
    }
    if (current) {
        const int uid = it->second->uid;
        switch (RunRules::mayStop(uid, runUid_, runUid_ && uidConnected(*runUid_))) {
        case RunRules::Stop::allowed:
            break;
        case RunRules::Stop::refused:
            log_.write(QStringLiteral("stop refused: run %1 belongs to uid %2, client %3 is uid %4")
                           .arg(current->runId, uidText(runUid_.value_or(-1)), QString::number(id), uidText(uid)));
            send(id, failure(QStringLiteral("not_permitted"), QStringLiteral("the run belongs to another user")), requestId);
            return;
        case RunRules::Stop::whenOwnerAway:
            stopAsOwnerAway(id, request, requestId);
            return;
        }
    }
    carryOutStop(id, graceOf(request), requestId);
}

void HelperServer::stopAsOwnerAway(int id, const WireJson& request, const std::optional<QByteArray>& requestId)
{
    // The run's user has no connection left: one still logged in (a switched
    // user) keeps their run; one who has gone leaves it to whoever is here.
    const QString runId = supervisor_.running()->runId;
    const int runUid = *runUid_;
    auto decide = [self = QPointer<HelperServer>(this), id, request, requestId, runId, runUid](std::optional<bool> active) {
        if (!self || !self->connections_.count(id))
            return;
        const auto& current = self->supervisor_.running();
        // The run or its user's presence may have changed while logind answered.
        if (!current || current->runId != runId || self->runUid_ != runUid || self->uidConnected(runUid)) {
            self->stopRun(id, request, requestId);
            return;
        }
        const int uid = self->connections_.at(id)->uid;
        if (active.value_or(true)) {
            self->log_.write(QStringLiteral("stop refused: run %1 belongs to uid %2, %3; client %4 is uid %5")
                                 .arg(runId, uidText(runUid),
                                      active ? QStringLiteral("who has an active session") : QStringLiteral("whose session could not be looked up"),
                                      QString::number(id), uidText(uid)));
            self->send(id, failure(QStringLiteral("not_permitted"), QStringLiteral("the run belongs to another user who is logged in")),
                       requestId);
            return;
        }
        self->log_.write(QStringLiteral("run %1 of uid %2 stopped by client %3 uid %4: its user has no connection and no active session")
                             .arg(runId, uidText(runUid), QString::number(id), uidText(uid)));
        self->carryOutStop(id, graceOf(request), requestId);
    };
    if (!options_.sessions)
        return decide(false);
    options_.sessions->hasActiveSession(runUid, decide);
}

void HelperServer::carryOutStop(int id, int graceMs, const std::optional<QByteArray>& requestId)
{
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
}

void HelperServer::cmdFlushDns(int id, const std::optional<QByteArray>& requestId)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    const int uid = it->second->uid;
    // The resolver's cache is the whole machine's: only the user whose tunnel
    // runs may have it flushed, and not in a loop.
    if (!RunRules::mayTakeOver(uid, supervisor_.running() ? runUid_ : std::nullopt)) {
        log_.write(QStringLiteral("flushDns refused: client %1 uid %2 does not own the run").arg(QString::number(id), uidText(uid)));
        send(id, failure(QStringLiteral("not_permitted"), QStringLiteral("only the user of the running tunnel may flush the DNS")),
             requestId);
        return;
    }
    if (flushRunning_ || !flushGate_.tryPass()) {
        if (!flushRefusalLogged_)
            log_.write(QStringLiteral("flushDns refused: client %1 uid %2 asked again within a second")
                           .arg(QString::number(id), uidText(uid)));
        flushRefusalLogged_ = true;
        send(id, failure(QStringLiteral("rate_limited"), QStringLiteral("at most one flush a second")), requestId);
        return;
    }
    flushRefusalLogged_ = false;
    flushRunning_ = true;
    QPointer<HelperServer> self(this);
    flushDnsCache([self, id, requestId](const QList<int>& codes) {
        if (!self)
            return;
        self->flushRunning_ = false;
        WireJson list = WireJson::array();
        for (int code : codes)
            list.push_back(code);
        self->send(id, WireJson{{"ok", true}, {"codes", list}}, requestId);
    });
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
        case CoreSupervisor::FailureKind::busy:
            // Another run goes on untouched, whoever asked.
            log_.write(QStringLiteral("start refused: busy with run %1 of uid %2, client %3")
                           .arg(failed.text, uidText(runUid_.value_or(-1)), QString::number(id)));
            reply = failure(QStringLiteral("busy"), failed.text);
            return;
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
    if (!RunRules::mayTakeOver(it->second->uid, runUid_)) {
        log_.write(QStringLiteral("attach refused: run %1 belongs to uid %2, client %3 is uid %4")
                       .arg(current->runId, uidText(runUid_.value_or(-1)), QString::number(id), uidText(it->second->uid)));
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

void HelperServer::flushDnsCache(std::function<void(QList<int>)> done)
{
    const QList<QStringList> commands = options_.flushDnsCommands;
    QPointer<HelperServer> self(this);
    runQuickInTurn(this, commands, kQuickLimitMs, [self, commands, done](const QList<int>& codes) {
        if (!self)
            return;
        for (qsizetype i = 0; i < codes.size() && i < commands.size(); ++i)
            if (codes.at(i) == -1 && !commands.at(i).isEmpty())
                self->log_.write(QStringLiteral("dns flush: %1 could not run or timed out").arg(commands.at(i).first()));
        if (done)
            done(codes);
    });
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

void HelperServer::releaseDns(const QString& reason, std::function<void()> then)
{
    if (dnsStateExists() && options_.dnsTakeover->release(reason))
        return flushDnsCache([then](const QList<int>&) {
            if (then)
                then();
        });
    if (then)
        then();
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
        if (!self) {
            if (completion)
                completion();
            return;
        }
        self->stopListening();
        // The resolver's cache is flushed before the process ends.
        self->releaseDns(QStringLiteral("shutdown"), completion);
    });
}

}  // namespace helper
