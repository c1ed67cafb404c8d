// Where diagnostic packages wait for their upload, and where the diagnostic
// quota survives restarts: the folder "diag" under the application-support
// folder, or memory when there is no such folder.
//
// Folder "diag":
//   spool-state.json      {"epoch": <text>}; only packages of this epoch are valid
//   spool-writer.lock     empty; its first byte is locked while the spool is open
//   <stamp>-<kind>-<attempt>.zip   a package (at most 8 MiB)
//   <stamp>-<kind>-<attempt>.json  its metadata (at most 8 KiB)
//   quota.json            the quota state
// Every file is written to "<name>.tmp", flushed and renamed into place, so
// a crash leaves a temporary file that the next put removes. At most 3
// packages, 32 entries and 3 × 8 MiB + 64 KiB in all; nothing older than 7
// days. A second running client finds the lock taken and fails at once.
#pragma once

#include "core/diag_service.h"
#include "core/serial_chain.h"
#include "platform/durable_steps.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// The application-support folder + "/diag"; nothing without one.
std::optional<QString> diagDirectory();

class FileDiagSpool final : public DiagSpoolLifecycle {
public:
    static constexpr qint64 kPackageMaxBytes = 8'388'608;
    static constexpr int kNameMaxChars = 180;

    // Nothing on disk is touched here. `steps` is told of every durable step
    // (written, renamed, deleted, folder flushed).
    explicit FileDiagSpool(QString directory, DiagClock now = defaultDiagClock(),
                           DiagRandom random = defaultDiagRandom(), FileStepHook steps = {});
    ~FileDiagSpool() override;

    // put, list, remove, invalidate and close run one after another in call
    // order; read runs at once. put and list fail with FileSystemError
    // ("diag link", "diag lease link", "diag inventory", "diag state cap",
    // "diag storage cap", or the system's error, such as a lock held by
    // another process) or FormatException ("diag archive", "diag metadata
    // cap", "diag name"); read fails with FormatException "diag name" or
    // "diag cap". A damaged "spool-state.json" starts a new epoch.
    QCoro::Task<QString> put(DiagUploadRequest request) override;
    QCoro::Task<QList<DiagSpooled>> list() override;
    QCoro::Task<std::optional<QByteArray>> read(QString name) override;
    QCoro::Task<> remove(QString name) override;
    QCoro::Task<bool> invalidate() override;
    QCoro::Task<> close() override;

    struct State;

private:
    static constexpr qint64 kStateMaxBytes = 1'024;
    static constexpr qint64 kPutHeadroomBytes = 8'192;
    static constexpr qint64 kMetaMaxBytes = 8'192;
    static constexpr int kMaxPackages = 3;
    static constexpr int kMaxEntries = 32;
    static constexpr Micros kMaxAge{604'800'000'000LL};
    static constexpr qint64 kFolderMaxBytes = 25'231'360;
    static constexpr qint64 kEpochHeadroomBytes = 1'024;
    std::shared_ptr<State> state_;
    SerialChain serial_;
};

// Packages of this run only, named "<n>-<kind>-<attempt>.zip"; the fourth
// drops the first.
class MemoryDiagSpool final : public DiagSpoolLifecycle {
public:
    // Fails with FormatException "diag cap" for a package over 8 MiB.
    QCoro::Task<QString> put(DiagUploadRequest request) override;
    QCoro::Task<QList<DiagSpooled>> list() override;
    QCoro::Task<std::optional<QByteArray>> read(QString name) override;
    QCoro::Task<> remove(QString name) override;
    QCoro::Task<bool> invalidate() override;
    QCoro::Task<> close() override;

private:
    static constexpr int kMaxPackages = 3;
    QList<std::pair<DiagSpooled, QByteArray>> entries_;
    int serialNo_ = 0;
};

// "quota.json" in the folder, replaced atomically; no lock.
class FileDiagQuotaStore final : public DiagQuotaStore {
public:
    explicit FileDiagQuotaStore(QString directory);

    // The empty state when the file is missing, too large or damaged; fails
    // with FileSystemError "diag quota link" for a link.
    QCoro::Task<DiagQuotaState> load() override;
    // Fails with FileSystemError "diag quota parent link" or "diag quota
    // link", or FormatException "diag quota cap".
    QCoro::Task<> save(DiagQuotaState state) override;

private:
    static constexpr qint64 kSaveMaxBytes = 8'192;
    static constexpr qint64 kLoadMaxBytes = 65'536;
    QString directory_;
};

class MemoryDiagQuotaStore final : public DiagQuotaStore {
public:
    QCoro::Task<DiagQuotaState> load() override;
    QCoro::Task<> save(DiagQuotaState state) override;

private:
    DiagQuotaState state_;
};

// On `diagDirectory()`, or in memory without it.
std::shared_ptr<DiagSpoolLifecycle> createDiagSpool(DiagClock now = defaultDiagClock(),
                                                    DiagRandom random = defaultDiagRandom());
std::shared_ptr<DiagQuotaStore> createDiagQuotaStore();
