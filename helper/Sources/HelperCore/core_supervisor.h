// Runs the proxy core, one run at a time, and reports its output and end.
#pragma once

#include "HelperCore/deferred_delete.h"
#include "HelperCore/wire.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace helper {

class CoreSupervisor : public QObject {
    Q_OBJECT
public:
    struct Run {
        QString runId;
        int pid = -1;
        QDateTime startedAt;
        bool operator==(const Run&) const = default;
    };

    struct Exit {
        QString runId;
        std::optional<int> code;
        std::optional<int> signal;
        bool killed = false;
        bool operator==(const Exit&) const = default;
    };

    enum class FailureKind { busy, coreMissing, coreRejected, configWriteFailed, spawnFailed };

    class Failure : public std::runtime_error {
    public:
        Failure(FailureKind kind, QString text);
        FailureKind kind;
        QString text;
    };

    // The core check gets the path and the open descriptor the core will be
    // started from; it reads the file through that descriptor.
    using CoreCheck = std::function<bool(const QString& path, int fd)>;

    CoreSupervisor(QString corePath, QString workDir, CoreCheck verifyCore, QObject* parent = nullptr);
    ~CoreSupervisor() override;

    std::function<void(const QString& runId, const QString& stream, const QString& line)> onLine;
    std::function<void(const Exit&)> onExit;

    const std::optional<Run>& running() const { return current_; }
    QString configPath() const { return workDir_ + QStringLiteral("/config.json"); }

    Run start(QString runId, QByteArray config);
    void stop(int graceMs, std::function<void(std::optional<Exit>)> completion);

private:
    class OutputStream;
    struct Process;

    void deliver(const QString& runId, const QString& stream, const std::vector<QByteArray>& lines);
    void streamEnded(const QString& runId);
    void processEnded(const QString& runId, std::optional<int> code, std::optional<int> signal);
    void finishIfComplete();
    void writeConfig(const QByteArray& config);

    QString corePath_;
    QString workDir_;
    CoreCheck verifyCore_;
    std::unique_ptr<Process> process_;
    std::optional<Run> current_;
    std::vector<std::function<void(std::optional<Exit>)>> stopWaiters_;
    LaterPtr<QTimer> killTimer_;
    bool killedByUs_ = false;
    struct PendingExit {
        std::optional<int> code;
        std::optional<int> signal;
    };
    std::optional<PendingExit> pendingExit_;
    int openStreams_ = 0;
    LaterPtr<QTimer> eofDeadline_;
};

}  // namespace helper
