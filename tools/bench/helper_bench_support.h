// Runs the real TarnwickHelper for a measurement: unprivileged (uid 65534
// when run as root), in a temporary folder, with a plain socket client.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace helper_bench {

class BenchHelper {
public:
    // A `descriptorLimit` above 0 caps the helper's open descriptors. With a
    // `core`, the helper runs a copy of that program as its core.
    explicit BenchHelper(int descriptorLimit = 0, const QString& core = QString());
    ~BenchHelper();
    bool listening() const { return listening_; }
    qint64 pid() const { return process_.processId(); }
    QString socketPath() const { return folder_.filePath(QStringLiteral("helper.sock")); }

private:
    QTemporaryDir folder_;
    QProcess process_;
    bool listening_ = false;
};

// A connected socket, or -1. A non-blocking attempt fails at once when the
// helper's queue of waiting connections is full.
int connectTo(const QString& socketPath, bool nonBlocking = false);
// Sends one request line and waits for one line back.
std::optional<QByteArray> roundTrip(int fd, const QByteArray& line, int timeoutMs);
// The process's user plus system CPU time so far, in milliseconds, or -1.
qint64 cpuMs(qint64 pid);
// The process's peak resident memory in KiB, or -1.
qint64 peakMemoryKb(qint64 pid);

}  // namespace helper_bench
