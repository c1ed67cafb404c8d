// Doubles for the server list services: a key/value store in memory with
// switchable failures, and a fetch function that answers from a script.
#pragma once

#include "core/api_http.h"
#include "core/one_shot_signal.h"
#include "core/server_list_fetch.h"
#include "core/state_error.h"
#include "platform/mac/keychain_secure_storage.h"
#include "core/secure_storage.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>
#include <stdexcept>

struct StorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Text by key in memory, with switchable failures.
class MemoryStorage : public SecureStorage {
public:
    QMap<QString, QString> items;
    int writes = 0;
    int removes = 0;
    std::optional<QString> failRead;
    bool readStateError = false;
    bool failWrite = false;
    // When set, reads wait for it to fire.
    OneShotSignal* hold = nullptr;
    // Every write and delete in order ("write <key>=<value>", "remove <key>"),
    // and the items after each of them (what a crash at that point leaves).
    QStringList operations;
    QList<QMap<QString, QString>> images;
    // Operations that fail, as "<read|write|remove> <key>".
    QSet<QString> failing;
    // Operations that meet a keychain that stays locked, as above.
    QSet<QString> locked;
    // Parks the first operation "<read|write|remove> <key>" until `parkRelease` fires.
    std::optional<QString> park;
    OneShotSignal* parkRelease = nullptr;
    bool parked = false;
    // Runs before every operation (a test's way to change things mid-sequence).
    std::function<void(const QString& operation)> beforeOperation;

    QCoro::Task<> step(QString operation)
    {
        if (beforeOperation)
            beforeOperation(operation);
        if (park && *park == operation && parkRelease) {
            park.reset();
            parked = true;
            co_await parkRelease->wait();
        }
        if (failing.contains(operation))
            throw StorageError(("failed: " + operation).toStdString());
        if (locked.contains(operation))
            throw KeychainLocked(QStringLiteral("Keychain keychainWrite failed: keychain_add The keyring stays locked"));
    }
    void note(const QString& operation)
    {
        operations << operation;
        images << items;
    }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (hold)
            co_await hold->wait();
        co_await step(QStringLiteral("read ") + key);
        if (failRead) {
            if (readStateError)
                throw StateError(*failRead);
            throw StorageError(failRead->toStdString());
        }
        co_return items.contains(key) ? std::optional<QString>(items.value(key)) : std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await step(QStringLiteral("write ") + key);
        if (failWrite)
            throw StorageError("disk full");
        ++writes;
        items[key] = value;
        note(QStringLiteral("write ") + key + QLatin1Char('=') + value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        co_await step(QStringLiteral("remove ") + key);
        ++removes;
        items.remove(key);
        note(QStringLiteral("remove ") + key);
    }
};

// Answers from a script; when the script is empty every fetch fails.
struct ScriptedListFetcher {
    std::deque<ServerListFetch> script;
    QList<std::optional<QString>> etags;
    OneShotSignal* hold = nullptr;

    static QCoro::Task<ServerListFetch> run(ScriptedListFetcher* f, std::optional<QString> etag)
    {
        f->etags << etag;
        if (f->hold)
            co_await f->hold->wait();
        if (f->script.empty())
            co_return ServerListFetch{ServerListFetch::Kind::failed, {}, {}, {}, QStringLiteral("host unreachable")};
        ServerListFetch next = f->script.front();
        f->script.pop_front();
        co_return next;
    }
    ServerListFetcher fetcher()
    {
        return [this](std::optional<QString> etag) { return run(this, etag); };
    }

    // The same script as the HTTP answers a list API turns back into it: the
    // entity tag is read from "If-None-Match", a failure throws its detail.
    static QCoro::Task<HttpResult> answer(ScriptedListFetcher* f, HttpHeaders headers)
    {
        using Kind = ServerListFetch::Kind;
        const ServerListFetch next = co_await run(f, headers.value(QStringLiteral("If-None-Match")));
        switch (next.kind) {
        case Kind::ok: {
            HttpResult result{200, next.body.value_or(QString()), {{QStringLiteral("content-type"), QStringLiteral("application/json")}}};
            if (next.etag)
                result.headers.insert(QStringLiteral("etag"), *next.etag);
            co_return result;
        }
        case Kind::notModified: co_return HttpResult{304, {}, {}};
        case Kind::noList: co_return HttpResult{204, {}, {}};
        case Kind::failed: break;
        }
        throw std::runtime_error(next.detail.toStdString());
    }
    ApiHttpFunction http()
    {
        return [this](QString, QUrl, HttpHeaders headers, std::optional<QString>) { return answer(this, std::move(headers)); };
    }
};

