#include "platform/diag_collect_io.h"

#include "core/telemetry.h"

QCoro::Task<DiagCollection> collectDiagParts(DiagCollectInput input, DiagMasking masking)
{
    if (!masking.text)
        masking.text = TelemetryRedactor::forApp().function();
    DiagCollection collection;
    collection.parts = baseDiagParts(input, masking);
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
