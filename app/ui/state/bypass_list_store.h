// The client's copy of the server bypass list: restored from the keychain at
// start, kept current from the backend, and announced to the listeners when
// it changed. Applying a changed list to a running core is the controller's
// decision, never this service's.
#pragma once

#include "core/bypass_list.h"
#include "core/bypass_list_api.h"
#include "ui/state/server_list_service.h"

class BypassListService : public ServerListService {
public:
    static inline const QString kCacheKey = QStringLiteral("bypassList");

    BypassListService(const BypassListApi& api, LogSink log, std::shared_ptr<SecureStorage> storage,
                      WallClock wall = defaultWallClock(), TimerFactory timers = defaultTimerFactory(),
                      QObject* parent = nullptr);

    const std::optional<ServerBypassList>& list() const { return list_; }
    int appsRejected() const { return list_ ? static_cast<int>(list_->rejectedApps().size()) : 0; }

protected:
    std::optional<bool> adopt(const QString& body) override;
    void dropList() override { list_.reset(); }
    bool hasList() const override { return list_.has_value(); }
    std::optional<QString> listVersion() const override;
    std::optional<qint64> listTtlSeconds() const override;
    QStringList updatedLines(const QString& source) const override;
    QStringList restoredLines(qint64 ageSeconds) const override;

private:
    QString counts() const;
    QStringList rejectionLines() const;

    std::optional<ServerBypassList> list_;
};
