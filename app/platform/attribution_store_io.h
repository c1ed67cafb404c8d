// The attribution facts on disk: the install identity, the pending first-open
// event and its done marker, the funnel state and one file per pending funnel
// event, as small JSON files in one folder. Files that must exist once are
// published with link(2), which never replaces a file, so when two processes
// write at once exactly one wins and both read the winner back; only the
// funnel state is rewritten (by rename). A file that is not what it should be
// is moved aside as "<path>.<micros>.damaged" and read as absent. Every
// publish, rewrite and removal is followed by a flush of its folder, so a
// pending event that was reported written survives a crash or power loss
// until it is removed, and a removal is not undone by one.
#pragma once

#include "core/attribution.h"
#include "core/attribution_outbox.h"
#include "core/timers.h"
#include "platform/durable_steps.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ProgramDataAttributionStore final : public AttributionStore {
public:
    using Wait = std::function<QCoro::Task<>(Millis)>;

    // No folder: reads find nothing and writes fail as each operation says.
    // `wait` is the pause between read tries; `steps` is told of each durable
    // step of the file work, once it is done. The temporary files that a
    // writer killed in the middle of a write left behind are deleted here.
    ProgramDataAttributionStore(std::optional<QString> folder, Wait wait, FileStepHook steps = {});

    QCoro::Task<std::optional<AttributionIdentity>> readIdentity() override;
    QCoro::Task<std::optional<AttributionIdentity>> writeIdentityIfAbsent(AttributionIdentity identity) override;
    QCoro::Task<std::optional<AttributionFirstOpenEvent>> readPendingFirstOpen() override;
    QCoro::Task<std::optional<AttributionFirstOpenEvent>> writePendingFirstOpenIfAbsent(AttributionFirstOpenEvent event) override;
    QCoro::Task<bool> isFirstOpenDone(QString installId) override;
    // Writes the done marker (once) before the pending file goes.
    QCoro::Task<> markFirstOpenTerminal(AttributionFirstOpenEvent event, AttributionDelivery delivery, MicroTime at) override;
    // Moves the pending first-open file aside as damaged.
    QCoro::Task<> quarantinePendingFirstOpen() override;
    QCoro::Task<AttributionFunnelState> readFunnelState() override;
    QCoro::Task<> writeFunnelState(AttributionFunnelState state) override;
    // Oldest client time first; equal times in the text order of the ids.
    QCoro::Task<QList<AttributionFunnelEvent>> readPendingFunnelEvents() override;
    QCoro::Task<bool> appendPendingFunnelEvent(AttributionFunnelEvent event) override;
    QCoro::Task<> removePendingFunnelEvent(QString eventId) override;

private:
    static constexpr qint64 kMaxFileBytes = 65'536;
    static constexpr int kReadTries = 5;
    static constexpr Millis kReadRetryWait{25};

    QString path(const QString& name) const;
    QString eventsFolder() const;
    QCoro::Task<std::optional<Json>> readObject(QString path);
    // True when this call published the file.
    bool writeOnce(const QString& target, const Json& object);
    void requireFolder() const;
    // `folder`, and each folder it had to create, with their parents flushed.
    void makeFolder(const QString& folder) const;
    // A new temporary file beside `target` holding `bytes`, flushed to disk; its path.
    QString writeTemporary(const QString& target, const QByteArray& bytes) const;
    // Deletes `file` (absent is fine) and flushes its folder.
    void removeDurably(const QString& file) const;
    void synced(const QString& folder) const;
    void step(FileStep step, const QString& path) const;

    std::optional<QString> folder_;
    Wait wait_;
    FileStepHook steps_;
};

// The store on "attribution" under the application-support root; no folder
// when that root is unknown.
std::shared_ptr<ProgramDataAttributionStore> createAttributionStore(
    ProgramDataAttributionStore::Wait wait = nullptr);

// "<path>.<micros since 1970>.damaged"; errors are ignored.
void quarantineAttributionFile(const QString& path);
