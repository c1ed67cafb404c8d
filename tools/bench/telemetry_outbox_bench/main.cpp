// The telemetry queue over its file outbox, measured in two phases: N events
// taken in and saved, then sent through an in-process sender that accepts
// every batch. Each phase is set against the bare cost of durable storage:
// inserting the same stored-element rows into SQLite (transactions of 100
// rows, synchronous=FULL) in the same run, on the same disk.
//
//   telemetry_outbox_bench [N]     N events, 1 to 4000 (default 4000)
#include "core/telemetry.h"
#include "platform/telemetry_store_io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<> driveTo(std::shared_ptr<Outcome<T>> out, QCoro::Task<T> task)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop)
        out->loop->quit();
}

QCoro::Task<bool> asBool(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// Runs a task to its end on a local event loop.
template <typename T>
T finish(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    auto driver = driveTo<T>(out, std::move(task));
    if (!out->done) {
        QEventLoop loop;
        out->loop = &loop;
        loop.exec();
        out->loop = nullptr;
    }
    if (out->error)
        std::rethrow_exception(out->error);
    return *out->value;
}

QCoro::Task<> acceptBatch(qint64* sent, TelemetryBatch batch)
{
    *sent += batch.events.size();
    co_return;
}

// Rows per second of inserting `rows` into a fresh SQLite file, 100 rows per
// transaction, every commit flushed to disk.
double sqliteRowsPerSecond(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the SQLite file");
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE events (id TEXT PRIMARY KEY, element TEXT NOT NULL)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO events (id, element) VALUES (?, ?)", -1, &insert, nullptr);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i % 100 == 0)
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_text(insert, 1, rows[i].first.constData(), int(rows[i].first.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, rows[i].second.constData(), int(rows[i].second.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            throw std::runtime_error("SQLite insert failed");
        sqlite3_reset(insert);
        if (i % 100 == 99 || i + 1 == rows.size())
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return double(rows.size()) / seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int n = std::clamp(argc > 1 ? std::atoi(argv[1]) : 4000, 1, 4000);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        out << "cannot make a temporary folder\n";
        return 1;
    }

    // Time as the queue sees it moves only when the bench says, so the pause
    // after each accepted batch costs nothing.
    auto now = std::make_shared<QDateTime>(QDateTime::currentDateTimeUtc());
    const WallClock clock = [now]() { return *now; };
    auto outbox = std::make_shared<FileTelemetryOutbox>(folder.path() + QStringLiteral("/telemetry-modern-v1"), clock);
    qint64 sent = 0;
    const TelemetryRedactor redactor({QStringLiteral("api.example"), QStringLiteral("api2.example"),
                                      QStringLiteral("api3.example"), QStringLiteral("api4.example"),
                                      QStringLiteral("api5.example")},
                                     {});
    TelemetryQueue queue([&sent](TelemetryBatch batch) { return acceptBatch(&sent, std::move(batch)); }, []() {},
                         outbox, redactor.function(), TelemetryQueueOptions{defaultTimerFactory(), clock, {}});
    const TelemetryContext context(QStringLiteral("anonymous"), QStringLiteral("macos-legacy/0.1.10"),
                                   QStringLiteral("14.5.0 arm64"), {{QStringLiteral("x-hwid"), QStringLiteral("bench")}});
    if (!finish(queue.configureContext(context))) {
        out << "the outbox cannot be opened\n";
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i) {
        TelemetryEvent event{TelemetryEventType::uiClick, TelemetryLevel::info, microTimeOf(*now),
                             QStringLiteral("click %1 on the connect button").arg(i),
                             Json{{"screen", "home"}, {"control", "connect"}, {"n", i}}};
        queue.add(event);
        // The unsaved backlog is bounded: let the saves catch up every 100 events.
        if (i % 100 == 99)
            finish(queue.persist());
    }
    finish(queue.persist());
    const double takeSeconds = double(timer.nsecsElapsed()) / 1e9;

    // The rows of the baseline are the events as the outbox stored them.
    QList<std::pair<QByteArray, QByteArray>> rows;
    for (const StoredTelemetryEvent& e : finish(outbox->load(context.owner())))
        rows.append({e.id().toUtf8(), e.encoded()});

    timer.restart();
    while (queue.localStatus()["pending"].get<qint64>() > 0) {
        *now = now->addSecs(7);
        const qint64 before = sent;
        finish(asBool(queue.flush()));
        if (sent == before) {
            out << "the queue stopped sending\n";
            return 1;
        }
    }
    const double flushSeconds = double(timer.nsecsElapsed()) / 1e9;

    const double sqlite = sqliteRowsPerSecond(folder.path() + QStringLiteral("/baseline.sqlite"), rows);
    const double take = double(rows.size()) / takeSeconds;
    const double flush = double(sent) / flushSeconds;
    out << "events: " << rows.size() << " taken, " << sent << " sent\n";
    out << "sqlite baseline: " << qRound64(sqlite) << " rows/s\n";
    out << "enqueue+save: " << qRound64(take) << " events/s\n";
    out << "flush: " << qRound64(flush) << " events/s\n";
    out << "ratio vs sqlite: enqueue+save " << QString::number(take / sqlite, 'f', 2) << ", flush "
        << QString::number(flush / sqlite, 'f', 2) << "\n";
    return 0;
}
