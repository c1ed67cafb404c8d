// Runs the real TarnwickHelper for a test: unprivileged (uid 65534 when the
// tests run as root), with its own socket, work folder, log and a private
// copy of the stand-in core, and talks to it over its socket.
#pragma once

#include "support/temp_folder.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace helper_test {

using Json = nlohmann::json;

inline constexpr int kUnprivilegedUid = 65534;
inline constexpr int kOtherUid = 65533;
inline constexpr int kThirdUid = 65532;

// The uid the helper runs as in tests.
int helperUid();
bool testsRunAsRoot();

// A folder the unprivileged helper can use; removed at the end.
class HelperFolder {
public:
    HelperFolder();
    QString path() const { return temp_.path(); }
    QString file(const QString& relative) const { return temp_.file(relative); }
    QString write(const QString& relative, const QByteArray& content, int mode = 0644) const;
    QByteArray read(const QString& relative) const { return temp_.read(relative); }
    // Hands the file or folder to the helper's uid.
    void own(const QString& relative) const;

private:
    TempFolder temp_;
};

// A process started as a given uid (when the tests run as root).
struct Finished {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};
Finished runAs(int uid, const QString& program, const QStringList& args, int timeoutMs = 10'000);

// The peak resident memory of a process in KiB (VmHWM), or -1.
qint64 peakMemoryKb(qint64 pid);
// The number of descriptors a process has open, or -1.
int openDescriptors(qint64 pid);

class HelperProcess {
public:
    // Starts the helper with a copy of the stand-in core at <folder>/core/tarnwick-core
    // and waits until it listens. `extra` comes after the standard options.
    // `program` replaces the built helper (a copy of it placed elsewhere).
    // A `descriptorLimit` above 0 caps the helper's open descriptors.
    // Without `awaitListening` the constructor returns once the process runs.
    explicit HelperProcess(HelperFolder& folder, QStringList extra = {}, bool skipChecks = true, QString program = QString(),
                           int descriptorLimit = 0, bool awaitListening = true);
    ~HelperProcess();

    QString socketPath() const { return folder_.file(QStringLiteral("helper.sock")); }
    QString corePath() const { return folder_.file(QStringLiteral("core/tarnwick-core")); }
    QString logText() const;
    bool waitForLog(const QString& needle, int timeoutMs = 5000) const;
    bool listening() const { return listening_; }
    qint64 pid() const { return process_.processId(); }
    // Waits for the helper to end; its exit status, or -1.
    int waitForExit(int timeoutMs = 10'000);
    void kill9();
    void terminate();

private:
    HelperFolder& folder_;
    QProcess process_;
    bool listening_ = false;
};

// A link to a helper that carries JSON lines both ways.
class JsonLines {
public:
    virtual ~JsonLines() = default;
    virtual void sendRaw(const QByteArray& bytes) = 0;
    // The raw next line, or nothing after the timeout or end of file.
    virtual std::optional<QByteArray> nextLine(int timeoutMs = 5000) = 0;
    void send(const Json& request) { sendRaw(QByteArray::fromStdString(request.dump()) + "\n"); }
    // The next line as JSON, or nothing after the timeout or end of file.
    std::optional<Json> next(int timeoutMs = 5000);
    // Sends a request with a fresh id and waits for its reply; events seen
    // on the way are kept in `events`.
    Json request(Json request, int timeoutMs = 10'000);
    // Waits for an event with this "ev"; earlier events are kept.
    std::optional<Json> waitEvent(const std::string& ev, int timeoutMs = 5000);

    std::vector<Json> events;

private:
    int nextId_ = 1;
};

// A client connection to a helper socket, read without an event loop.
class Client : public JsonLines {
public:
    explicit Client(const QString& socketPath);
    ~Client() override;
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Bytes the helper has written that this side has not read yet.
    qsizetype unreadBytes() const;
    void sendRaw(const QByteArray& bytes) override;
    std::optional<QByteArray> nextLine(int timeoutMs = 5000) override;
    bool closedByPeer(int timeoutMs = 3000);
    void close();

private:
    int fd_ = -1;
    QByteArray pending_;
};

// A client in a process of its own, run as `uid`: `program` (the stand-in
// core by default) in its client mode, fed through its standard input, so a
// test can hold connections of several users at once. `environment` entries
// ("NAME=value") are added to the process's; `arguments`, when given, replace
// those of the client mode (the program must print the same first line).
class UserClient : public JsonLines {
public:
    UserClient(int uid, const QString& socketPath, QString program = QString(), QStringList environment = {},
               QStringList arguments = {});
    ~UserClient() override;
    // Whether its connect() returned.
    bool connected() const { return connected_; }
    qint64 pid() const { return process_.processId(); }
    void sendRaw(const QByteArray& bytes) override;
    std::optional<QByteArray> nextLine(int timeoutMs = 5000) override;
    // The helper closed the connection: the process ends.
    bool closedByPeer(int timeoutMs = 5000);
    // Ends the connection and the process.
    void close();

private:
    QProcess process_;
    bool connected_ = false;
};

// A start request for the stand-in core with the given behaviour.
Json startRequest(const std::string& runId, const Json& coreConfig);

}  // namespace helper_test
