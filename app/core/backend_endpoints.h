// The backend's API hosts in their fixed order, the active one, and the
// fail-over between them: two counted failures within 60 s move to the next
// host; a success there is judged by probing the primary; a reserve host
// stays active until a periodic probe finds the primary answering again.
#pragma once

#include "core/sinks.h"
#include "core/timers.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class BackendEndpoints {
public:
    // Called with the new active host, or with nothing when the primary is active again.
    using ActiveHostHook = std::function<void(const std::optional<QString>&)>;

    // `hosts` in their order (primary first); `port` is the port of every API
    // URL, nothing for the standard one. An empty list after normalisation
    // is refused with InvalidArgument.
    explicit BackendEndpoints(QStringList hosts, WallClock clock = defaultWallClock(),
                              std::optional<int> port = std::nullopt);

    // The one instance of the app, built from the build's host list at first use.
    static BackendEndpoints& instance();

    static QString normalizeHost(const QString& host);

    bool isBackendHost(const QString& host) const;
    bool sameBackend(const QString& a, const QString& b) const;
    QString primaryHost() const { return hosts_.first(); }
    // "https://" and the primary host: the base of every API client.
    QString apiBase() const;
    QUrl primaryProbeUri() const;
    QUrl rewrite(const QUrl& url) const;
    QString rewriteUrl(const QString& url) const;

    bool noteFailure(const QString& host, const QString& reason);
    bool noteSuccess(const QString& host);
    void resolvePendingSwitch(bool primaryAnswered);
    bool shouldProbePrimary() const;
    void notePrimaryProbe(bool primaryAnswered);
    void restore(const std::optional<QString>& savedHost);
    QString redactHosts(const QString& text) const;

    void setLogSink(LogSink sink) { log_ = std::move(sink); }
    void setEventSink(EventSink sink) { events_ = std::move(sink); }
    void setActiveHostHook(ActiveHostHook hook) { activeHostHook_ = std::move(hook); }

    int activeIndex() const { return activeIndex_; }
    QString activeHost() const { return hosts_.at(activeIndex_); }

private:
    struct PendingSwitch {
        int fromIndex = 0;
        QString reason;
        bool confirmed = false;
    };

    void switchNext(const QString& reason, const QDateTime& now);
    void clearWindow();
    void callActiveHostHook();

    QStringList hosts_;
    WallClock clock_;
    std::optional<int> port_;
    int activeIndex_ = 0;
    int failureCount_ = 0;
    std::optional<QDateTime> windowStart_;
    std::optional<QDateTime> lastSwitch_;
    std::optional<PendingSwitch> pending_;
    bool switchAnnounced_ = false;
    LogSink log_;
    EventSink events_;
    ActiveHostHook activeHostHook_;
};
