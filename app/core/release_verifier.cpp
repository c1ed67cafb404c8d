#include "core/json_read.h"
#include "core/release_verifier.h"

#include "core/api_fields.h"
#include "core/format_error.h"
#include "core/hasher.h"

#include <QStringDecoder>
#include <QStringList>

#include <array>

namespace {

constexpr qsizetype kMaxBase64Chars = 8'388'608;
constexpr int kMinModulusBits = 4096;
constexpr int kMaxModulusBits = 8192;
constexpr qsizetype kMaxKeyIdChars = 64;
constexpr qsizetype kMaxFiles = 512;
constexpr int64_t kMaxFileSize = 209'715'200;
constexpr int64_t kMaxTotalSize = 536'870'912;
constexpr qsizetype kMaxPathChars = 200;
constexpr qsizetype kMaxBlobBaseChars = 200;
const QString kNotProvisioned = QStringLiteral("корни не вшиты в сборку (release_roots)");

[[noreturn]] void reject(ReleaseRejection reason, const QString& detail)
{
    throw ReleaseRejected(reason, detail);
}

const Json* memberOf(const Json& object, const char* key)
{
    return json_read::member(object, key);
}

bool isAbsent(const Json* value)
{
    return !value || value->is_null();
}

// A JSON string exactly as it stands, whatever characters it holds.
std::optional<QString> rawText(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// A value as a detail shows it: a text as it is, absence as "null", anything
// else in its JSON form.
QString shown(const Json* value)
{
    if (!value)
        return QStringLiteral("null");
    if (const auto text = rawText(value))
        return *text;
    return QString::fromStdString(value->dump());
}

QString utcText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The typed readers of optional fields: absence and null give nothing, a
// value of another JSON type is a TypeError rather than a rejection.
std::optional<int64_t> optionalInteger(const Json& object, const char* key)
{
    const Json* v = memberOf(object, key);
    if (isAbsent(v))
        return std::nullopt;
    const auto n = json_read::integer(*v);
    if (!n)
        throw TypeError(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    return n;
}

std::optional<QString> optionalText(const Json& object, const char* key)
{
    const Json* v = memberOf(object, key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v->is_string())
        throw TypeError(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return rawText(v);
}

std::optional<bool> optionalBool(const Json& object, const char* key)
{
    const Json* v = memberOf(object, key);
    if (isAbsent(v))
        return std::nullopt;
    const auto b = json_read::boolean(*v);
    if (!b)
        throw TypeError(QStringLiteral("\"%1\" is not a bool").arg(QLatin1String(key)));
    return b;
}

const Json* optionalList(const Json& object, const char* key)
{
    const Json* v = memberOf(object, key);
    if (isAbsent(v))
        return nullptr;
    if (!v->is_array())
        throw TypeError(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
    return v;
}

Json jsonObject(const QByteArray& text, const QString& label)
{
    std::optional<Json> parsed = json_read::parse(text);
    if (!parsed)
        reject(ReleaseRejection::badDocument, label + QStringLiteral(": не JSON"));
    const Json value = std::move(*parsed);
    if (!value.is_object())
        reject(ReleaseRejection::badDocument, label + QStringLiteral(": не объект"));
    return value;
}

// Signed bytes are JSON only as UTF-8; anything else is not a document at all.
Json documentObject(const QByteArray& bytes, const QString& label)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder(bytes));
    if (decoder.hasError())
        throw FormatError(label + QStringLiteral(": invalid UTF-8"));
    return jsonObject(bytes, label);
}

QByteArray base64(const Json* value, const QString& label)
{
    const auto text = rawText(value);
    if (!text || text->isEmpty())
        reject(ReleaseRejection::badEnvelope, label + QStringLiteral(" отсутствует"));
    if (text->size() > kMaxBase64Chars)
        reject(ReleaseRejection::badEnvelope, QStringLiteral("%1: %2 символов").arg(label).arg(text->size()));
    // Characters beyond Latin-1 become '?', which the decoder refuses like any other stranger.
    auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        QString error;
        switch (decoded.decodingStatus) {
        case QByteArray::Base64DecodingStatus::IllegalCharacter:
            error = QStringLiteral("illegal character");
            break;
        case QByteArray::Base64DecodingStatus::IllegalPadding:
            error = QStringLiteral("illegal padding");
            break;
        default:
            error = QStringLiteral("illegal input length");
            break;
        }
        reject(ReleaseRejection::badEnvelope, label + QStringLiteral(": ") + error);
    }
    return decoded.decoded;
}

QDateTime dateTime(const Json* value, const QString& name)
{
    const auto text = rawText(value);
    if (!text)
        reject(ReleaseRejection::badDocument, name + QStringLiteral(" отсутствует"));
    const auto parsed = api_fields::isoDateTime(*text);
    if (!parsed)
        reject(ReleaseRejection::badDocument, name + QLatin1Char('=') + *text);
    return parsed->toUTC();
}

void requireAlgorithm(const Json& envelope)
{
    const Json* alg = memberOf(envelope, "alg");
    if (rawText(alg) != QLatin1String(kReleaseAlgorithm))
        reject(ReleaseRejection::badAlg, QStringLiteral("alg=") + shown(alg));
}

void requireType(const Json& document, const char* expected)
{
    const Json* type = memberOf(document, "type");
    if (rawText(type) != QLatin1String(expected))
        reject(ReleaseRejection::wrongType, QStringLiteral("type=") + shown(type));
}

SemVer versionOf(const QString& text)
{
    try {
        return SemVer::parse(text);
    } catch (const SemVerFormatError& e) {
        reject(ReleaseRejection::badDocument, e.message());
    }
}

bool isReservedDeviceName(const QString& segment)
{
    static const QStringList kPlain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                       QStringLiteral("NUL")};
    const QString stem = segment.section(QLatin1Char('.'), 0, 0).toUpper();
    if (kPlain.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
    return false;
}

// Names the installer keeps for itself at the top of its folder.
bool isForbiddenTopName(const QString& segment)
{
    static const QStringList kNames = {
        QStringLiteral("tarnwick-update.exe"), QStringLiteral("tarnwick-update.next"), QStringLiteral("unins000.exe"),
        QStringLiteral("unins000.dat"),        QStringLiteral("update.journal"),       QStringLiteral("state"),
        QStringLiteral("backup"),              QStringLiteral("staging"),              QStringLiteral("logs"),
        QStringLiteral("update")};
    return kNames.contains(segment.toLower());
}

// The first rule a relative payload path breaks, as its word.
std::optional<QString> pathProblem(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("пустой");
    if (path.size() > kMaxPathChars)
        return QStringLiteral("длиннее 200");
    if (path.contains(QChar(0)))
        return QStringLiteral("нулевой байт");
    if (path.contains(QLatin1Char(':')))
        return QStringLiteral("двоеточие");
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return QStringLiteral("абсолютный");
    const QStringList segments = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty())
            return QStringLiteral("пустой сегмент");
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QStringLiteral("точечный сегмент");
        if (segment.endsWith(QLatin1Char(' ')) || segment.endsWith(QLatin1Char('.')))
            return QStringLiteral("хвостовой пробел или точка");
        if (isReservedDeviceName(segment))
            return QStringLiteral("зарезервированное имя");
    }
    if (isForbiddenTopName(segments.first()))
        return QStringLiteral("запретное имя");
    return std::nullopt;
}

void requireSafePath(const QString& path)
{
    if (const auto problem = pathProblem(path))
        reject(ReleaseRejection::badPath, path + QStringLiteral(": ") + *problem);
}

std::optional<QString> blobBaseProblem(const QString& base)
{
    if (!base.startsWith(QLatin1Char('/')))
        return QStringLiteral("не начинается со слэша");
    if (!base.endsWith(QLatin1Char('/')))
        return QStringLiteral("не заканчивается слэшем");
    if (base.startsWith(QLatin1String("//")))
        return QStringLiteral("протокол-относительный URL");
    if (base.contains(QLatin1String("..")))
        return QStringLiteral("содержит ..");
    if (base.contains(QLatin1String("://")))
        return QStringLiteral("абсолютный URL");
    if (base.size() > kMaxBlobBaseChars)
        return QStringLiteral("слишком длинный");
    return std::nullopt;
}

std::vector<ReleaseFile> filesOf(const Json& document)
{
    const Json* list = memberOf(document, "files");
    if (!list || !list->is_array() || list->empty())
        reject(ReleaseRejection::badDocument, QStringLiteral("files пуст или не массив"));
    if (qsizetype(list->size()) > kMaxFiles)
        reject(ReleaseRejection::badDocument, QStringLiteral("files: %1 записей").arg(list->size()));
    std::vector<ReleaseFile> files;
    int64_t total = 0;
    for (const Json& entry : *list) {
        if (!entry.is_object())
            reject(ReleaseRejection::badDocument, QStringLiteral("files[] не объект"));
        const auto path = rawText(memberOf(entry, "path"));
        if (!path)
            reject(ReleaseRejection::badPath, QStringLiteral("path не строка"));
        requireSafePath(*path);
        const auto size = optionalInteger(entry, "size");
        if (!size || *size < 1 || *size > kMaxFileSize) {
            reject(ReleaseRejection::badSize,
                   *path + QStringLiteral(": size=") + (size ? QString::number(*size) : QStringLiteral("null")));
        }
        total += *size;
        if (total > kMaxTotalSize)
            reject(ReleaseRejection::badSize, QStringLiteral("суммарно %1 байт").arg(total));
        const Json* sha = memberOf(entry, "sha256");
        const auto hash = rawText(sha);
        if (!hash || !isSha256Hex(*hash))
            reject(ReleaseRejection::badHash, *path + QStringLiteral(": ") + shown(sha));
        files.push_back(ReleaseFile{*path, *size, hash->toLower()});
    }
    return files;
}

ReleaseKind kindOf(const Json& document)
{
    const Json* kind = memberOf(document, "kind");
    if (isAbsent(kind) || rawText(kind) == QLatin1String("installer"))
        return ReleaseKind::installer;
    if (rawText(kind) == QLatin1String("blobs"))
        return ReleaseKind::blobs;
    reject(ReleaseRejection::unknownKind, QStringLiteral("kind=") + shown(kind));
}

// Every character is compared, wherever the first difference lies.
bool sameText(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    char16_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= char16_t(a.at(i).unicode() ^ b.at(i).unicode());
    return diff == 0;
}

QString normalisedPath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.toLower();
}

}  // namespace

QString releaseRejectionName(ReleaseRejection reason)
{
    static const std::array<const char*, 19> kNames = {
        "notProvisioned", "badEnvelope",   "badAlg",          "badSignature",      "badDocument",
        "wrongType",      "epochRollback", "unknownKey",      "revokedKey",        "keyExpired",
        "wrongTarget",    "seqRollback",   "versionRollback", "belowMinSupported", "badPath",
        "badSize",        "badHash",       "badBlobBase",     "unknownKind"};
    return QString::fromLatin1(kNames.at(size_t(reason)));
}

ReleaseRejected::ReleaseRejected(ReleaseRejection reason, const QString& detail)
    : std::runtime_error(
          (QStringLiteral("ReleaseRejected(") + releaseRejectionName(reason) + QStringLiteral("): ") + detail)
              .toStdString()),
      reason_(reason)
{
}

QString releaseKindName(ReleaseKind kind)
{
    return kind == ReleaseKind::installer ? QStringLiteral("installer") : QStringLiteral("blobs");
}

const ReleaseKey* KeyCert::keyById(const QString& keyId) const
{
    for (const ReleaseKey& k : keys) {
        if (k.keyId == keyId)
            return &k;
    }
    return nullptr;
}

bool ReleaseDoc::verifyFile(const QByteArray& bytes, const QString& path) const
{
    const QString wanted = normalisedPath(path);
    for (const ReleaseFile& file : files) {
        if (normalisedPath(file.path) != wanted)
            continue;
        if (file.size != bytes.size())
            return false;
        return sameText(Sha256Hasher::shared().sha256Hex(bytes), file.sha256);
    }
    return false;
}

ReleaseVerifier::ReleaseVerifier(std::vector<RsaPublicKey> roots, ReleaseTarget target)
    : roots_(std::move(roots)), target_(std::move(target))
{
}

KeyCert ReleaseVerifier::verifyKeyCert(const QString& envelopeText, int64_t knownEpoch) const
{
    if (roots_.empty())
        reject(ReleaseRejection::notProvisioned, kNotProvisioned);
    const Json envelope = jsonObject(envelopeText.toUtf8(), QStringLiteral("конверт keycert"));
    requireAlgorithm(envelope);
    const QByteArray docBytes = base64(memberOf(envelope, "doc"), QStringLiteral("keycert.doc"));
    std::vector<QByteArray> signatures;
    for (const char* name : {"sigA", "sigB"}) {
        const Json* sig = memberOf(envelope, name);
        if (!isAbsent(sig))
            signatures.push_back(base64(sig, QStringLiteral("keycert.") + QLatin1String(name)));
    }
    bool signedByRoot = false;
    for (const QByteArray& signature : signatures) {
        for (const RsaPublicKey& root : roots_) {
            if (rsaVerifyPkcs1Sha256(root, docBytes, signature)) {
                signedByRoot = true;
                break;
            }
        }
        if (signedByRoot)
            break;
    }
    if (!signedByRoot)
        reject(ReleaseRejection::badSignature, QStringLiteral("keycert не подписан ни одним корнем"));

    const Json document = documentObject(docBytes, QStringLiteral("keycert"));
    requireType(document, "tarnwick.keycert");
    const auto epoch = optionalInteger(document, "epoch");
    if (!epoch || *epoch < 0)
        reject(ReleaseRejection::badDocument, QStringLiteral("epoch отсутствует"));
    if (*epoch < knownEpoch)
        reject(ReleaseRejection::epochRollback, QStringLiteral("epoch=%1 < известного %2").arg(*epoch).arg(knownEpoch));
    (void)dateTime(memberOf(document, "issuedAt"), QStringLiteral("issuedAt"));

    const Json* list = memberOf(document, "keys");
    if (!list || !list->is_array() || list->empty())
        reject(ReleaseRejection::badDocument, QStringLiteral("keys пуст или не массив"));
    KeyCert cert;
    cert.epoch = *epoch;
    for (const Json& entry : *list) {
        if (!entry.is_object())
            reject(ReleaseRejection::badDocument, QStringLiteral("keys[] не объект"));
        if (rawText(memberOf(entry, "alg")) != QLatin1String(kReleaseAlgorithm))
            continue;
        const Json* idValue = memberOf(entry, "keyId");
        const auto keyId = rawText(idValue);
        if (!keyId || keyId->isEmpty() || keyId->size() > kMaxKeyIdChars)
            reject(ReleaseRejection::badDocument, QStringLiteral("keyId=") + shown(idValue));
        const BigInt modulus =
            bytesToBigInt(base64(memberOf(entry, "n"), QStringLiteral("keys[") + *keyId + QStringLiteral("].n")));
        const auto exponent = optionalInteger(entry, "e");
        if (!exponent)
            reject(ReleaseRejection::badDocument, QStringLiteral("e отсутствует"));
        const int bits = modulus.bitLength();
        if (bits < kMinModulusBits || bits > kMaxModulusBits)
            reject(ReleaseRejection::badDocument, QStringLiteral("модуль %1: %2 бит").arg(*keyId).arg(bits));
        std::optional<QDateTime> notAfter;
        const Json* end = memberOf(entry, "notAfter");
        if (!isAbsent(end) && rawText(end) != QString())
            notAfter = dateTime(end, QStringLiteral("keys[") + *keyId + QStringLiteral("].notAfter"));
        // A negative exponent is no exponent; the signature check refuses 0.
        const auto e = static_cast<unsigned long>(std::max<int64_t>(*exponent, 0));
        cert.keys.push_back(ReleaseKey{*keyId, RsaPublicKey(modulus, BigInt(e)), notAfter});
    }
    if (cert.keys.empty()) {
        reject(ReleaseRejection::badDocument,
               QStringLiteral("в сертификате ключей нет ни одного ключа с alg=") + QLatin1String(kReleaseAlgorithm));
    }
    if (const Json* revoked = optionalList(document, "revoked")) {
        for (const Json& id : *revoked) {
            if (const auto text = rawText(&id))
                cert.revoked.insert(*text);
        }
    }
    cert.envelope = envelopeText;
    return cert;
}

ReleaseDoc ReleaseVerifier::verifyRelease(bool clockObserved, const QString& envelopeText, const KeyCert& cert,
                                          const QDateTime& now, const RollbackState& state) const
{
    if (roots_.empty())
        reject(ReleaseRejection::notProvisioned, kNotProvisioned);
    const Json envelope = jsonObject(envelopeText.toUtf8(), QStringLiteral("конверт релиза"));
    requireAlgorithm(envelope);
    const auto keyId = rawText(memberOf(envelope, "keyId"));
    if (!keyId || keyId->isEmpty())
        reject(ReleaseRejection::badEnvelope, QStringLiteral("keyId отсутствует"));
    if (cert.revoked.contains(*keyId))
        reject(ReleaseRejection::revokedKey, *keyId);
    const ReleaseKey* key = cert.keyById(*keyId);
    if (!key)
        reject(ReleaseRejection::unknownKey, *keyId);
    if (clockObserved && key->notAfter && now > *key->notAfter)
        reject(ReleaseRejection::keyExpired, *keyId + QStringLiteral(" до ") + utcText(*key->notAfter));
    const QByteArray docBytes = base64(memberOf(envelope, "doc"), QStringLiteral("release.doc"));
    const QByteArray signature = base64(memberOf(envelope, "sig"), QStringLiteral("release.sig"));
    if (!rsaVerifyPkcs1Sha256(key->key, docBytes, signature))
        reject(ReleaseRejection::badSignature, QStringLiteral("подпись ") + *keyId + QStringLiteral(" не сошлась"));

    const Json document = documentObject(docBytes, QStringLiteral("релиз"));
    requireType(document, "tarnwick.release");
    ReleaseDoc doc;
    doc.kind = kindOf(document);

    const Json* build = memberOf(document, "build");
    const Json* arch = memberOf(document, "arch");
    const Json* channel = memberOf(document, "channel");
    if (rawText(build) != target_.build || rawText(arch) != target_.arch || rawText(channel) != target_.channel) {
        reject(ReleaseRejection::wrongTarget, QStringLiteral("ждали %1/%2/%3, пришло %4/%5/%6")
                                                  .arg(target_.build, target_.arch, target_.channel, shown(build),
                                                       shown(arch), shown(channel)));
    }

    const auto seq = optionalInteger(document, "seq");
    if (!seq || *seq <= 0)
        reject(ReleaseRejection::badDocument, QStringLiteral("seq=") + (seq ? QString::number(*seq) : QStringLiteral("null")));
    if (*seq < state.minSeq)
        reject(ReleaseRejection::seqRollback, QStringLiteral("seq=%1 < minSeq=%2").arg(*seq).arg(state.minSeq));
    doc.seq = *seq;

    const auto version = rawText(memberOf(document, "version"));
    if (!version)
        reject(ReleaseRejection::badDocument, QStringLiteral("version отсутствует"));
    const SemVer running = versionOf(target_.runningVersion);
    if (!(versionOf(*version) > running)) {
        reject(ReleaseRejection::versionRollback,
               QStringLiteral("предлагают %1 при установленной %2").arg(*version, target_.runningVersion));
    }
    doc.version = *version;

    if (const auto minimum = rawText(memberOf(document, "minSupported")); minimum && !minimum->isEmpty()) {
        if (running < versionOf(*minimum)) {
            reject(ReleaseRejection::belowMinSupported,
                   QStringLiteral("нужна минимум %1, установлена %2").arg(*minimum, target_.runningVersion));
        }
    }

    doc.issuedAt = dateTime(memberOf(document, "issuedAt"), QStringLiteral("issuedAt"));
    doc.notAfter = dateTime(memberOf(document, "notAfter"), QStringLiteral("notAfter"));
    doc.expired = clockObserved && now > doc.notAfter;

    doc.files = filesOf(document);
    if (const Json* deleted = optionalList(document, "delete")) {
        for (const Json& entry : *deleted) {
            const auto path = rawText(&entry);
            if (!path)
                reject(ReleaseRejection::badPath, QStringLiteral("delete[] не строка"));
            requireSafePath(*path);
        }
    }

    doc.blobBase = optionalText(document, "blobBase").value_or(QLatin1String(kDefaultBlobBase));
    if (const auto problem = blobBaseProblem(doc.blobBase))
        reject(ReleaseRejection::badBlobBase, doc.blobBase + QStringLiteral(": ") + *problem);

    doc.mandatory = optionalBool(document, "mandatory").value_or(false);
    doc.notes = optionalText(document, "notes").value_or(QString());
    return doc;
}
