// Doubles for the server list services: a key/value store in memory with
// switchable failures, and a fetch function that answers from a script.
#pragma once

#include "core/one_shot_signal.h"
#include "core/server_list_fetch.h"
#include "core/state_error.h"
#include "platform/secure_storage.h"

#include <QList>
#include <QMap>

#include <deque>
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

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (hold)
            co_await hold->wait();
        if (failRead) {
            if (readStateError)
                throw StateError(*failRead);
            throw StorageError(failRead->toStdString());
        }
        co_return items.contains(key) ? std::optional<QString>(items.value(key)) : std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (failWrite)
            throw StorageError("disk full");
        ++writes;
        items[key] = value;
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        ++removes;
        items.remove(key);
        co_return;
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
};

