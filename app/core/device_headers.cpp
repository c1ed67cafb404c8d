#include "core/device_headers.h"

#include "core/client_caps.h"

#include <QStringList>

#include <array>

namespace {

// Latin spelling of а..я (U+0430..U+044F).
constexpr std::array<const char*, 32> kCyrillicLower = {
    "a", "b", "v", "g", "d", "e", "zh", "z", "i", "y", "k", "l", "m", "n", "o", "p",
    "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "", "y", "", "e", "yu", "ya"};

QString transliterate(char32_t cp)
{
    if (cp >= 0x0430 && cp <= 0x044F)
        return QString::fromLatin1(kCyrillicLower[cp - 0x0430]);
    if (cp >= 0x0410 && cp <= 0x042F) {
        QString latin = QString::fromLatin1(kCyrillicLower[cp - 0x0410]);
        if (!latin.isEmpty())
            latin[0] = latin[0].toUpper();
        return latin;
    }
    if (cp == 0x0451)
        return QStringLiteral("yo");
    if (cp == 0x0401)
        return QStringLiteral("Yo");
    return {};
}

const QStringList& placeholders()
{
    static const QStringList names = {
        QString(), "to be filled by o.e.m.", "to be filled by oem", "system manufacturer",
        "system product name", "system version", "default string", "not applicable",
        "not specified", "unknown", "none", "n/a", "oem", "o.e.m."};
    return names;
}

QString cleanOrEmpty(const std::optional<QString>& text)
{
    const QString cleaned = sanitizeDeviceHeader(text, 64);
    return isPlaceholderDeviceText(cleaned) ? QString() : cleaned;
}

void setIfNotEmpty(HttpHeaders& headers, const QString& name, const QString& value)
{
    if (!value.isEmpty())
        headers.set(name, value);
}

}  // namespace

QString sanitizeDeviceHeader(const std::optional<QString>& text, int maxLength)
{
    if (!text || text->isEmpty() || maxLength < 1)
        return {};
    QString walked;
    walked.reserve(text->size());
    for (char32_t cp : text->toUcs4()) {
        if (cp == '\r' || cp == '\n' || cp == '\t')
            walked.append(QLatin1Char(' '));
        else if (cp < 32 || cp == 127)
            continue;
        else if (cp <= 126)
            walked.append(QChar(static_cast<char16_t>(cp)));
        else
            walked.append(transliterate(cp));
    }
    QString joined = walked.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    if (joined.size() > maxLength) {
        joined.truncate(maxLength);
        while (!joined.isEmpty() && joined.back() == QLatin1Char(' '))
            joined.chop(1);
    }
    return joined;
}

bool isPlaceholderDeviceText(const QString& cleaned)
{
    return placeholders().contains(cleaned.toLower());
}

QString composeDeviceModel(const std::optional<QString>& vendor, const std::optional<QString>& model)
{
    const QString v = cleanOrEmpty(vendor);
    const QString m = cleanOrEmpty(model);
    if (v.isEmpty())
        return m;
    if (m.isEmpty())
        return v;
    if (m.toLower().startsWith(v.toLower()))
        return m;
    return sanitizeDeviceHeader(v + QLatin1Char(' ') + m, 64);
}

HttpHeaders DeviceHeaders::build(const QString& model, const QString& osVersion)
{
    HttpHeaders headers{{QStringLiteral("x-device-os"), QStringLiteral("macOS")}};
    setIfNotEmpty(headers, QStringLiteral("x-ver-os"), sanitizeDeviceHeader(osVersion, 64));
    setIfNotEmpty(headers, QStringLiteral("x-device-model"), sanitizeDeviceHeader(model, 64));
    return headers;
}

HttpHeaders RequestHeaders::apiDevice(const HttpHeaders& profile, const QString& appTag, const QString& hwid)
{
    HttpHeaders headers = profile;
    headers.set(QStringLiteral("X-Tw-App"), appTag);
    setIfNotEmpty(headers, QStringLiteral("x-hwid"), hwid);
    return headers;
}

HttpHeaders RequestHeaders::pulse(const HttpHeaders& profile, const QString& appTag, const QString& osHeader,
                                 const QString& hwid, const QString& sessionToken, bool jsonBody)
{
    HttpHeaders headers = profile;
    if (jsonBody)
        headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    headers.set(QStringLiteral("X-Tw-App"), appTag);
    setIfNotEmpty(headers, QStringLiteral("X-Tw-OS"), osHeader);
    setIfNotEmpty(headers, QStringLiteral("x-hwid"), hwid);
    if (!sessionToken.isEmpty())
        headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + sessionToken);
    return headers;
}

HttpHeaders RequestHeaders::subscriptionFetch(const HttpHeaders& profile, const QString& appTag, const QString& hwid,
                                             const QString& location)
{
    HttpHeaders headers = profile;
    setIfNotEmpty(headers, QStringLiteral("x-hwid"), hwid);
    headers.set(QStringLiteral("X-Tw-App"), appTag);
    headers.set(QStringLiteral("X-Tw-Caps"), QString::fromLatin1(kClientCaps));
    headers.set(QStringLiteral("X-Tw-Location"), location.isEmpty() ? QStringLiteral("auto") : location);
    return headers;
}
