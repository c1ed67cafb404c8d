#include "platform/diag_collect_io.h"

#include "platform/app_paths.h"
#include "core/connect_diagnostics.h"
#include "core/telemetry.h"

#include <QRegularExpression>

namespace {

// The core's lines, each masked; the per-connection lines stay as they are,
// for the package leaves them out anyway.
QString maskedCoreLog(const QString& log, const DiagRedaction& coreLine)
{
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines = log.split(lineEnd);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString out;
    for (const QString& line : std::as_const(lines)) {
        out += (perConnectionInfo().match(line).hasMatch() ? line : coreLine(line)) + QLatin1Char('\n');
    }
    return out;
}

}  // namespace

QCoro::Task<DiagCollection> collectDiagParts(DiagCollectInput input, DiagMasking masking)
{
    if (!masking.text)
        masking.text = TelemetryRedactor::forApp(AppPaths::home()).function();
    if (masking.coreLine && input.coreLog && !input.coreLog->isEmpty())
        input.coreLog = maskedCoreLog(*input.coreLog, masking.coreLine);
    DiagCollection collection;
    collection.parts = baseDiagParts(input, masking.text);
    static const QString kNotHere = QStringLiteral("не Windows");
    for (const char* name : {"adapters.txt", "net_drivers.txt", "wintun_copies.txt", "setupapi_tail.txt", "routes.txt",
                             "security.txt", "processes.txt"}) {
        const QString part = QString::fromLatin1(name);
        collection.parts.append(
            DiagPart{part, (part + QStringLiteral(": не собрано — ") + kNotHere + QLatin1Char('\n')).toUtf8()});
        collection.errors.append({part, kNotHere});
    }
    co_return collection;
}

QCoro::Task<DiagCollection> collectDiagParts(DiagCollectInput input, DiagRedaction redact)
{
    return collectDiagParts(std::move(input), DiagMasking{std::move(redact), {}});
}

void cancelDiagRouteCapture() {}

QCoro::Task<std::optional<QString>> readSetupapiTailForScan()
{
    co_return std::nullopt;
}
