// Sends one diagnostic package to the backend as a multipart form and turns
// the answer, or the failure to get one, into a decision the diagnostic
// service applies to its quota and its spool. The server acknowledges a
// package only with 201, an id "diag_…" and the exact number of ZIP bytes
// it received; anything short of that may still have been stored, so it
// counts against the local quota.
#pragma once

#include "core/http_result.h"
#include "core/iso_time.h"
#include "core/timers.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

// The current time in UTC, to the microsecond.
using DiagClock = std::function<MicroTime()>;
DiagClock defaultDiagClock();

// Uniform over 0..4,294,967,295; the system's secure source by default.
using DiagRandom = std::function<quint32()>;
DiagRandom defaultDiagRandom();

struct DiagUploadRequest {
    QString kind;
    QString attempt;
    MicroTime tsClient{};
    QString summary;
    QString appVersion;
    QString appBuild;
    QByteArray zip;
    // Never sent; the gate in front of the uploader compares it with the
    // current owner.
    std::optional<QString> ownerScope;

    // kind "-" clipped attempt ".zip".
    QString fileName() const;
    // kind, attempt, ts_client, summary, app_build, app_version: in this order.
    QList<std::pair<QString, QString>> fields() const;

    // Every UTF-16 unit outside ASCII letters, digits, "_", "." and "-"
    // becomes "_"; at most 32 units.
    static QString clipAttempt(const QString& attempt);
    // Runs of CR, LF and TAB become one blank, the ends are trimmed; at most
    // 2,000 units.
    static QString clipSummary(const QString& summary);
};

enum class DiagUploadOutcome { sent, netError, unsupported, tooLarge, notZip, quotaServer, rejected };
// "sent", "net_error", "unsupported", "too_large", "not_zip", "quota_server", "rejected".
QString diagUploadOutcomeWire(DiagUploadOutcome outcome);

struct DiagUploadDecision {
    DiagUploadOutcome outcome = DiagUploadOutcome::netError;
    std::optional<QString> id;              // sent only
    std::optional<qint64> bytes;            // sent only
    std::optional<MicroTime> backoffUntil;  // unsupported and quotaServer only
    QString detail;
    bool countsAsSent = false;              // "invalid_ack" only

    // The server's answer to a package of `sentBytes` ZIP bytes.
    static DiagUploadDecision fromResponse(const QString& body, qint64 sentBytes, MicroTime now, int status);
    static DiagUploadDecision fromError(std::exception_ptr error);

    friend bool operator==(const DiagUploadDecision&, const DiagUploadDecision&) = default;
};

// "tarnwick-diag-" and 24 characters drawn evenly from A-Z, a-z and 0-9.
QString generateDiagBoundary(const DiagRandom& random = defaultDiagRandom());
// The request body: the six text fields, then the file part, then the close.
QByteArray buildDiagMultipart(const DiagUploadRequest& request, const QString& boundary);

inline const QString kDiagUploadPath = QStringLiteral("/app/v1/diag");

class DiagUploader {
public:
    using Send = std::function<QCoro::Task<HttpBytesResult>(QString method, QUrl url, HttpHeaders headers,
                                                            std::optional<QByteArray> body)>;
    using HeaderProvider = std::function<HttpHeaders()>;

    DiagUploader(QString baseUrl, Send send, HeaderProvider headers, DiagClock now = defaultDiagClock(),
                 TimerFactory timers = defaultTimerFactory(), DiagRandom random = defaultDiagRandom());

    // Never fails: every failure becomes a decision.
    QCoro::Task<DiagUploadDecision> upload(DiagUploadRequest request) const;

private:
    static constexpr Millis kUploadLimit{90'000};

    QString baseUrl_;
    Send send_;
    HeaderProvider headers_;
    DiagClock now_;
    TimerFactory timers_;
    DiagRandom random_;
};
