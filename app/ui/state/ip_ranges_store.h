// The client's copy of the server's IP-range list, kept like the bypass list
// but cached in a plain file (it is large and not secret). While it holds no
// list the controller falls back to its built-in ranges.
#pragma once

#include "core/ip_ranges_list.h"
#include "ui/state/server_list_service.h"

class IpRangesService : public ServerListService {
public:
    static inline const QString kCacheKey = QStringLiteral("bypassIpRanges");

    // `storage` is the file store of the cache folder, or null when there is
    // no application-support folder (then nothing is cached).
    IpRangesService(const IpRangesApi& api, LogSink log, std::shared_ptr<SecureStorage> storage,
                    WallClock wall = defaultWallClock(), TimerFactory timers = defaultTimerFactory(),
                    QObject* parent = nullptr);

    const std::optional<ServerIpRanges>& ranges() const { return ranges_; }

protected:
    std::optional<bool> adopt(const QString& body) override;
    void dropList() override { ranges_.reset(); }
    bool hasList() const override { return ranges_.has_value(); }
    std::optional<QString> listVersion() const override;
    std::optional<qint64> listTtlSeconds() const override;
    QStringList updatedLines(const QString& source) const override;
    QStringList restoredLines(qint64 ageSeconds) const override;
    QString noListLine() const override;

private:
    std::optional<ServerIpRanges> ranges_;
};
