#include "core/release_roots.h"

#include "tarnwick/build_settings.h"

namespace {

constexpr qsizetype kReadyModulusDigits = 1024;

QStringList entriesOf(const QString& setting)
{
    QStringList out;
    for (const QString& entry : setting.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!entry.trimmed().isEmpty())
            out.append(entry.trimmed());
    }
    return out;
}

bool allHex(const QString& text)
{
    for (QChar c : text) {
        if (hexDigitValue(c) < 0)
            return false;
    }
    return true;
}

}  // namespace

QStringList releaseRootModuliOf(const QString& setting)
{
    QStringList out;
    for (const QString& entry : entriesOf(setting))
        out.append(entry.section(QLatin1Char(':'), 0, 0).trimmed());
    return out;
}

std::vector<RsaPublicKey> releaseRootsOf(const QString& setting)
{
    std::vector<RsaPublicKey> roots;
    for (const QString& entry : entriesOf(setting)) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() != 2)
            continue;
        QString modulusHex = parts.at(0).trimmed();
        if (modulusHex.size() % 2 != 0)
            modulusHex.prepend(QLatin1Char('0'));
        const QByteArray modulus = hexToBytes(modulusHex);
        bool ok = false;
        const qulonglong exponent = parts.at(1).trimmed().toULongLong(&ok);
        if (modulus.isEmpty() || !ok)
            continue;
        roots.emplace_back(bytesToBigInt(modulus), BigInt(static_cast<unsigned long>(exponent)));
    }
    return roots;
}

std::vector<RsaPublicKey> releaseRoots()
{
    return releaseRootsOf(QString::fromLatin1(build_settings::kReleaseRoots));
}

bool releaseRootsReadyForSilentStartup(const QStringList& moduliHex)
{
    if (moduliHex.size() != 2)
        return false;
    const QString a = moduliHex.at(0).trimmed();
    const QString b = moduliHex.at(1).trimmed();
    if (a.compare(b, Qt::CaseInsensitive) == 0)
        return false;
    for (const QString& m : {a, b}) {
        if (m.size() != kReadyModulusDigits || !allHex(m))
            return false;
        if (hexDigitValue(m.front()) < 8 || hexDigitValue(m.back()) % 2 == 0)
            return false;
    }
    return true;
}

bool releaseRootsReadyForSilentStartup()
{
    return releaseRootsReadyForSilentStartup(releaseRootModuliOf(QString::fromLatin1(build_settings::kReleaseRoots)));
}
