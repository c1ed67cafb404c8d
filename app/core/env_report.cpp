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

QString EnvReport::toLogLine(bool forWire) const
{
    QStringList words{QStringLiteral("env:"), os.isEmpty() ? QStringLiteral("os=?") : QStringLiteral("os=") + os};
    const auto freeWord = [&] {
        if (freeMb)
            words.append(QStringLiteral("freeMb=") + QString::number(*freeMb));
    };
    if (mac) {
        freeWord();
        words.append(QStringLiteral("core=") + probeName(core));
        words.append(QStringLiteral("helper=") + mac->helper);
        words.append(QStringLiteral("route=") + mac->route);
        if (mac->foreignRoute)
            words.append(QStringLiteral("foreignRoute=yes"));
        if (mac->fakeIpDns)
            words.append(QStringLiteral("dns=fake-ip"));
    } else {
        words.append(QStringLiteral("elevated=") + probeName(elevated));
        freeWord();
        words.append(QStringLiteral("wintunDll=unknown"));
        words.append(QStringLiteral("wintunDriver=") + probeName(driver));
        words.append(QStringLiteral("core=") + probeName(core));
        words.append(QStringLiteral("webview2=unknown"));
    }
    if (!conflicts)
        words.append(QStringLiteral("conflicts=unknown"));
    else if (conflicts->isEmpty())
        words.append(QStringLiteral("conflicts=none"));
    else
        words.append(forWire ? QStringLiteral("conflicts=yes") : QStringLiteral("conflicts=") + conflicts->join(','));
    if (forWire) {
        if (!notes.isEmpty())
            words.append(QStringLiteral("notes=") + QString::number(notes.size()));
    } else {
        for (const QString& note : notes)
            words.append(QStringLiteral("note=") + note);
    }
    words.append(QStringLiteral("in ") + QString::number(elapsedMs) + QStringLiteral("ms"));
    return words.join(QLatin1Char(' '));
}
