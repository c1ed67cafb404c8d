#include "core/update_state.h"

#include "core/rsa_verify.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// A non-empty run of ASCII digits that fits the component type; leading
// zeros are allowed ("01" is 1).
std::optional<int64_t> component(const QString& piece)
{
    if (piece.isEmpty())
        return std::nullopt;
    int64_t value = 0;
    for (QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A text member that is not blank after trimming, as stored.
std::optional<QString> nonBlank(const Json& object, const char* key)
{
    auto value = json_read::text(object, key);
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return value;
}

int64_t wholeNumber(const Json& object, const char* key)
{
    const Json* v = json_read::member(object, key);
    if (!v || v->is_null())
        return 0;
    const auto n = json_read::integer(*v);
    if (!n)
        throw TypeError(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    return *n;
}

}  // namespace

SemVerFormatError::SemVerFormatError(const QString& text)
    : FormatError(QStringLiteral("SemVerFormatError"), QStringLiteral("invalid semver: ") + text)
{
}

std::optional<SemVer> SemVer::tryParse(const QString& text)
{
    try {
        return parse(text);
    } catch (...) {
        return std::nullopt;
    }
}

SemVer SemVer::parse(const QString& text)
{
    QString core = text.trimmed();
    if (core.startsWith(QLatin1Char('v')) || core.startsWith(QLatin1Char('V')))
        core.remove(0, 1);
    for (qsizetype i = 0; i < core.size(); ++i) {
        if (core.at(i) == QLatin1Char('-') || core.at(i) == QLatin1Char('+')) {
            core.truncate(i);
            break;
        }
    }
    const QStringList pieces = core.split(QLatin1Char('.'));
    if (pieces.size() > 3)
        throw SemVerFormatError(text);
    int64_t parts[3] = {0, 0, 0};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto value = component(pieces.at(i));
        if (!value)
            throw SemVerFormatError(text);
        parts[i] = *value;
    }
    return SemVer{parts[0], parts[1], parts[2]};
}

int SemVer::compareTo(const SemVer& other) const
{
    const auto order = *this <=> other;
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

QString SemVer::toString() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

size_t qHash(const SemVer& v, size_t seed) noexcept
{
    return qHashMulti(seed, v.major, v.minor, v.patch);
}

bool isSha256Hex(const QString& text)
{
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return hexDigitValue(c) >= 0; });
}

std::optional<DownloadedUpdate> DownloadedUpdate::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto version = nonBlank(value, "version");
    const auto sha256 = nonBlank(value, "sha256");
    const auto path = nonBlank(value, "path");
    if (!version || !sha256 || !path)
        return std::nullopt;
    const Json* mandatory = json_read::member(value, "mandatory");
    return DownloadedUpdate{version->trimmed(), sha256->trimmed().toLower(), *path,
                            mandatory && mandatory->is_boolean() && mandatory->get<bool>()};
}

Json DownloadedUpdate::toJson() const
{
    return Json{{"version", jsonText(version)},
                {"sha256", jsonText(sha256)},
                {"path", jsonText(path)},
                {"mandatory", mandatory}};
}

std::optional<StartupUpdateAttempt> StartupUpdateAttempt::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto from = nonBlank(value, "fromVersion");
    const auto target = nonBlank(value, "targetVersion");
    const auto sha256 = json_read::text(value, "sha256");
    if (!from || !target || !sha256 || !isSha256Hex(sha256->trimmed()))
        return std::nullopt;
    try {
        SemVer::parse(*from);
        SemVer::parse(*target);
    } catch (const SemVerFormatError&) {
        return std::nullopt;
    }
    return StartupUpdateAttempt{from->trimmed(), target->trimmed(), sha256->trimmed().toLower()};
}

Json StartupUpdateAttempt::toJson() const
{
    return Json{{"fromVersion", jsonText(fromVersion)},
                {"targetVersion", jsonText(targetVersion)},
                {"sha256", jsonText(sha256.toLower())}};
}

RollbackState RollbackState::fromJson(const Json& object)
{
    RollbackState state;
    state.minSeq = wholeNumber(object, "minSeq");
    state.keyEpoch = wholeNumber(object, "keyEpoch");
    if (const Json* cert = json_read::member(object, "keyCert"); cert && !cert->is_null()) {
        if (!cert->is_string())
            throw TypeError(QStringLiteral("\"keyCert\" is not a text"));
        // The envelope exactly as it was received, whatever characters it holds.
        state.keyCertEnvelope = QString::fromStdString(cert->get_ref<const std::string&>());
    }
    return state;
}

Json RollbackState::toJson() const
{
    Json out{{"minSeq", minSeq}, {"keyEpoch", keyEpoch}};
    if (keyCertEnvelope)
        out["keyCert"] = jsonText(*keyCertEnvelope);
    return out;
}

RollbackState RollbackState::copyWith(std::optional<int64_t> newMinSeq, std::optional<int64_t> newKeyEpoch,
                                      std::optional<QString> newEnvelope) const
{
    return RollbackState{newMinSeq.value_or(minSeq), newKeyEpoch.value_or(keyEpoch),
                         newEnvelope ? std::move(newEnvelope) : keyCertEnvelope};
}
