#include "core/env_report.h"

QString probeName(Probe probe)
{
    switch (probe) {
    case Probe::yes:
        return QStringLiteral("yes");
    case Probe::no:
        return QStringLiteral("no");
    case Probe::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

bool EnvReport::conclusive() const
{
    return mac && core != Probe::unknown && freeMb && mac->helper != QLatin1String("unknown");
}

QString probeShort(Probe probe)
{
    switch (probe) {
    case Probe::yes:
        return QStringLiteral("1");
    case Probe::no:
        return QStringLiteral("0");
    case Probe::unknown:
        break;
    }
    return QStringLiteral("?");
}

Probe probeOf(std::optional<bool> answer)
{
    if (!answer)
        return Probe::unknown;
    return *answer ? Probe::yes : Probe::no;
}

QString parseArch(const QString& os)
{
    const QStringList parts = os.trimmed().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.last() : QString();
}

namespace {

QString conflictsShort(const std::optional<QStringList>& conflicts)
{
    if (!conflicts)
        return QStringLiteral("?");
    return conflicts->isEmpty() ? QStringLiteral("0") : QStringLiteral("1");
}

}  // namespace

Json EnvReport::toJson() const
{
    Json out = Json::object();
    if (!os.isEmpty())
        out["os"] = jsonText(os);
    if (mac) {
        if (freeMb)
            out["freeMb"] = *freeMb;
        out["core"] = jsonText(probeShort(core));
        out["helper"] = jsonText(mac->helper);
        out["route"] = jsonText(mac->route);
        if (mac->foreignRoute)
            out["fr"] = 1;
        if (mac->fakeIpDns)
            out["fip"] = 1;
    } else {
        // The other platform's facts keep their places, unknown here.
        out["elev"] = jsonText(probeShort(elevated));
        if (freeMb)
            out["freeMb"] = *freeMb;
        out["dll"] = "?";
        out["drv"] = jsonText(probeShort(driver));
        out["core"] = jsonText(probeShort(core));
        out["wv2"] = "?";
    }
    out["conf"] = jsonText(conflictsShort(conflicts));
    if (!notes.isEmpty())
        out["errs"] = notes.size();
    out["ms"] = elapsedMs;
    return out;
}

QString EnvReport::toLogLine(bool forWire) const
{
    QStringList words{QStringLiteral("env:"), QStringLiteral("os=") + (os.isEmpty() ? QStringLiteral("?") : os)};
    const QString freeWord = freeMb ? QStringLiteral("freeMb=") + QString::number(*freeMb) : QString();
    if (mac) {
        if (freeMb)
            words << freeWord;
        words << QStringLiteral("core=") + probeName(core) << QStringLiteral("helper=") + mac->helper
              << QStringLiteral("route=") + mac->route;
        if (mac->foreignRoute)
            words << QStringLiteral("foreignRoute=yes");
        if (mac->fakeIpDns)
            words << QStringLiteral("dns=fake-ip");
    } else {
        words << QStringLiteral("elevated=") + probeName(elevated);
        if (freeMb)
            words << freeWord;
        // The service parses these words by the names of the other platform's
        // report: "wintunDriver=" carries our tunnel driver probe (on Linux the
        // helper that owns the TUN device), and the adapter library and web
        // view, which Linux does not have, stay the constant "unknown".
        words << QStringLiteral("wintunDll=unknown") << QStringLiteral("wintunDriver=") + probeName(driver)
              << QStringLiteral("core=") + probeName(core) << QStringLiteral("webview2=unknown");
    }
    if (!conflicts)
        words << QStringLiteral("conflicts=unknown");
    else if (conflicts->isEmpty())
        words << QStringLiteral("conflicts=none");
    else
        words << (forWire ? QStringLiteral("conflicts=yes") : QStringLiteral("conflicts=") + conflicts->join(','));
    if (forWire) {
        if (!notes.isEmpty())
            words << QStringLiteral("notes=") + QString::number(notes.size());
    } else {
        for (const QString& note : notes)
            words << QStringLiteral("note=") + note;
    }
    words << QStringLiteral("in ") + QString::number(elapsedMs) + QStringLiteral("ms");
    return words.join(QLatin1Char(' '));
}
