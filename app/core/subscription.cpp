#include "core/subscription.h"

#include "core/dev_overrides.h"

#include "core/proxy_links.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

LinkListDiff LinkListDiff::of(const QList<VlessLink>& previous, const QList<VlessLink>& current)
{
    LinkListDiff diff;
    diff.before = static_cast<int>(previous.size());
    diff.after = static_cast<int>(current.size());

    QHash<QString, const VlessLink*> old;
    QStringList oldOrder;
    for (const VlessLink& link : previous) {
        const QString key = link.nodeKey();
        if (!old.contains(key)) {
            old.insert(key, &link);
            oldOrder.append(key);
        }
    }

    QStringList newKeys;
    QSet<QString> newKeySet;
    for (const VlessLink& link : current) {
        const QString key = link.nodeKey();
        newKeys.append(key);
        newKeySet.insert(key);
        const auto found = old.constFind(key);
        if (found == old.cend()) {
            ++diff.added;
            continue;
        }
        for (const QString& name : (*found)->differingFields(link))
            diff.fields.insert(name);
    }

    QStringList survivorsBefore;
    for (const QString& key : oldOrder) {
        if (newKeySet.contains(key))
            survivorsBefore.append(key);
        else
            ++diff.removed;
    }
    QStringList survivorsAfter;
    QSet<QString> seen;
    for (const QString& key : newKeys) {
        if (old.contains(key) && !seen.contains(key)) {
            seen.insert(key);
            survivorsAfter.append(key);
        }
    }
    diff.orderChanged = survivorsBefore != survivorsAfter;
    return diff;
}

QString LinkListDiff::summary() const
{
    QStringList names(fields.cbegin(), fields.cend());
    std::sort(names.begin(), names.end());
    return QStringLiteral("nodes %1\u2192%2 added=%3 removed=%4 fields=%5 order=%6")
        .arg(QString::number(before), QString::number(after), QString::number(added), QString::number(removed),
             names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(',')),
             orderChanged ? QStringLiteral("changed") : QStringLiteral("same"));
}

// --- Names and exceptions ----------------------------------------------------

QString blockKindName(SubscriptionBlockKind kind)
{
    switch (kind) {
    case SubscriptionBlockKind::deviceLimit: return QStringLiteral("deviceLimit");
    case SubscriptionBlockKind::expired: return QStringLiteral("expired");
    case SubscriptionBlockKind::trialEnded: return QStringLiteral("trialEnded");
    case SubscriptionBlockKind::trialDisabled: return QStringLiteral("trialDisabled");
    case SubscriptionBlockKind::suspended: return QStringLiteral("suspended");
    case SubscriptionBlockKind::unsupportedClient: return QStringLiteral("unsupportedClient");
    case SubscriptionBlockKind::denied: return QStringLiteral("denied");
    case SubscriptionBlockKind::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

std::optional<QString> wireWord(StaleReason reason)
{
    switch (reason) {
    case StaleReason::swr: return QStringLiteral("swr");
    case StaleReason::upstream: return QStringLiteral("upstream");
    case StaleReason::unknown: break;
    }
    return std::nullopt;
}

SubscriptionException::SubscriptionException(QString message)
    : message_(std::move(message)), what_(toString().toStdString())
{
}

SubscriptionBlocked::SubscriptionBlocked(SubscriptionBlockKind kind, QString message, std::optional<QString> announce)
    : SubscriptionException(std::move(message)), kind_(kind), announce_(std::move(announce))
{
}

namespace {

QString activatingMessage(int status, const std::optional<Millis>& retryAfter)
{
    QString m = QStringLiteral("activating: HTTP %1").arg(status);
    if (retryAfter)
        m += QStringLiteral(" retry_after=%1s").arg(std::chrono::duration_cast<std::chrono::seconds>(*retryAfter).count());
    return m;
}

}  // namespace

SubscriptionActivating::SubscriptionActivating(int statusCode, std::optional<Millis> retryAfter)
    : SubscriptionException(activatingMessage(statusCode, retryAfter)), statusCode_(statusCode), retryAfter_(retryAfter)
{
}

SubscriptionSuperseded::SubscriptionSuperseded() : SubscriptionException(QStringLiteral("fetch superseded")) {}

SubscriptionUnsupported::SubscriptionUnsupported(QStringList schemes, QStringList transports, QString message)
    : SubscriptionException(std::move(message)), schemes_(std::move(schemes)), transports_(std::move(transports))
{
}

namespace {

QStringList unsupportedItems(const QStringList& schemes, const QStringList& transports)
{
    QStringList items;
    for (const QString& s : schemes)
        items.append(s + QStringLiteral("://"));
    items.append(transports);
    return items;
}

void addOnce(QStringList& set, const QString& item)
{
    if (!set.contains(item))
        set.append(item);
}

}  // namespace

QString SubscriptionUnsupported::summary() const
{
    return unsupportedItems(schemes_, transports_).join(QLatin1Char(','));
}

QString ParsedBody::unsupportedSummary() const
{
    return unsupportedItems(unsupportedSchemes, unsupportedTransports).join(QStringLiteral(", "));
}

SubscriptionUnsupported ParsedBody::toException() const
{
    return SubscriptionUnsupported(unsupportedSchemes, unsupportedTransports,
                                   QStringLiteral("unsupported links only: ") + unsupportedSummary());
}

// --- Headers -----------------------------------------------------------------

namespace {

// The header's trimmed value; names are lower-case in a fetch result, other
// maps are searched without regard to case.
std::optional<QString> headerOf(const QMap<QString, QString>& headers, const QString& name)
{
    if (auto it = headers.constFind(name); it != headers.cend())
        return it->trimmed();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it->trimmed();
    return std::nullopt;
}

bool isTrueHeader(const QMap<QString, QString>& headers, const QString& name)
{
    const auto v = headerOf(headers, name);
    return v && v->toLower() == QStringLiteral("true");
}

// A non-negative decimal integer; digits only. Values too long for the
// arithmetic are answered as `cap`.
std::optional<qint64> wholeNumber(const std::optional<QString>& text, qint64 cap)
{
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
    if (!text || !kDigits.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 n = text->toLongLong(&ok);
    if (!ok || n > cap)
        return cap;
    return n;
}

}  // namespace

HwidFeedback HwidFeedback::parse(const QMap<QString, QString>& headers)
{
    HwidFeedback f;
    f.active = isTrueHeader(headers, QStringLiteral("x-hwid-active"));
    f.notSupported = isTrueHeader(headers, QStringLiteral("x-hwid-not-supported"));
    f.maxDevicesReached = isTrueHeader(headers, QStringLiteral("x-hwid-max-devices-reached"));
    f.limit = isTrueHeader(headers, QStringLiteral("x-hwid-limit"));
    return f;
}

QString HwidFeedback::toString() const
{
    QStringList flags;
    if (active)
        flags.append(QStringLiteral("active"));
    if (notSupported)
        flags.append(QStringLiteral("not-supported"));
    if (maxDevicesReached)
        flags.append(QStringLiteral("max-devices-reached"));
    if (limit)
        flags.append(QStringLiteral("limit"));
    return flags.isEmpty() ? QStringLiteral("none") : flags.join(QLatin1Char(','));
}

std::optional<SubscriptionBlockKind> SubscriptionService::parseSubState(const QMap<QString, QString>& headers)
{
    const auto value = headerOf(headers, QStringLiteral("x-sub-state"));
    if (!value || value->isEmpty())
        return std::nullopt;
    const QString v = value->toLower();
    if (v == QStringLiteral("expired"))
        return SubscriptionBlockKind::expired;
    if (v == QStringLiteral("device_limit"))
        return SubscriptionBlockKind::deviceLimit;
    if (v == QStringLiteral("suspended"))
        return SubscriptionBlockKind::suspended;
    if (v == QStringLiteral("unsupported_client"))
        return SubscriptionBlockKind::unsupportedClient;
    return SubscriptionBlockKind::denied;
}

std::optional<Millis> SubscriptionService::parseRetryAfter(const QMap<QString, QString>& headers)
{
    // Capped far beyond any pause the pacing uses, only to keep the arithmetic sound.
    const auto s = wholeNumber(headerOf(headers, QStringLiteral("retry-after")), 1'000'000'000);
    if (!s)
        return std::nullopt;
    return Millis(*s * 1000);
}

Millis SubscriptionService::parseUpdateInterval(const QMap<QString, QString>& headers)
{
    const auto hours = wholeNumber(headerOf(headers, QStringLiteral("profile-update-interval")), 1000);
    if (!hours || *hours < 1 || *hours > 24)
        return kDefaultUpdateInterval;
    return Millis(*hours * 3'600'000);
}

bool SubscriptionService::isStaleBody(const QMap<QString, QString>& headers)
{
    const auto v = headerOf(headers, QStringLiteral("x-tw-stale"));
    if (!v)
        return false;
    const QString l = v->toLower();
    return !l.isEmpty() && l != QStringLiteral("0") && l != QStringLiteral("false");
}

StaleReason SubscriptionService::parseStaleReason(const QMap<QString, QString>& headers)
{
    const QString v = headerOf(headers, QStringLiteral("x-tw-stale-reason")).value_or(QString()).toLower();
    if (v == QStringLiteral("swr"))
        return StaleReason::swr;
    if (v == QStringLiteral("upstream"))
        return StaleReason::upstream;
    return StaleReason::unknown;
}

std::optional<qint64> SubscriptionService::parseStaleAge(const QMap<QString, QString>& headers)
{
    return wholeNumber(headerOf(headers, QStringLiteral("x-tw-stale-age")), kMaxStaleAgeS);
}

std::optional<QString> SubscriptionService::decodeAnnounce(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString text = value->trimmed();
    if (text.startsWith(QStringLiteral("base64:"))) {
        const auto decoded = tryBase64(text.mid(7));
        if (!decoded)
            return std::nullopt;
        text = *decoded;
    }
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void SubscriptionService::reportHwidFeedback(const HwidFeedback& feedback, const LogSink& log)
{
    if (!log || !feedback.any())
        return;
    if (feedback.notSupported)
        emitLog(log, QStringLiteral("hwid: панель не получила x-hwid — устройство не посчитано (x-hwid-not-supported)"));
    else if (feedback.maxDevicesReached)
        emitLog(log, QStringLiteral("hwid: панель отказала по лимиту устройств (x-hwid-max-devices-reached)"));
    else
        emitLog(log, QStringLiteral("hwid: ") + feedback.toString());
}

std::optional<SubscriptionBlocked> SubscriptionService::blockFrom(const QMap<QString, QString>& headers)
{
    const auto announce = decodeAnnounce(headerOf(headers, QStringLiteral("announce")));
    const HwidFeedback hwid = HwidFeedback::parse(headers);
    const bool deviceRefusal = hwid.limit || hwid.maxDevicesReached;
    const auto kind = parseSubState(headers);
    if (!deviceRefusal && !announce && !kind)
        return std::nullopt;
    if (!kind) {
        if (hwid.maxDevicesReached)
            return SubscriptionBlocked(SubscriptionBlockKind::deviceLimit,
                                       announce.value_or(QStringLiteral("hwid device limit reached")), announce);
        SubscriptionBlockKind guessed = SubscriptionBlockKind::unknown;
        const QString a = announce.value_or(QString());
        if (a.contains(QStringLiteral("истек")) || a.contains(QStringLiteral("Продлите")) ||
            a.contains(QStringLiteral("приостановлен")))
            guessed = SubscriptionBlockKind::expired;
        else if (deviceRefusal)
            guessed = SubscriptionBlockKind::deviceLimit;
        return SubscriptionBlocked(guessed, announce.value_or(QStringLiteral("subscription stub")), announce);
    }
    const QString raw = headerOf(headers, QStringLiteral("x-sub-state")).value_or(QString());
    return SubscriptionBlocked(*kind, announce.value_or(QStringLiteral("subscription stub (x-sub-state: %1)").arg(raw)),
                               announce);
}

std::optional<SubscriptionBlocked> SubscriptionService::blockForStatus(int status,
                                                                       const QMap<QString, QString>& headers,
                                                                       const LogSink& log)
{
    const HwidFeedback hwid = HwidFeedback::parse(headers);
    reportHwidFeedback(hwid, log);
    const bool blocked = hwid.maxDevicesReached || (status == 404 && (hwid.active || hwid.notSupported || hwid.limit));
    if (!blocked)
        return std::nullopt;
    const auto announce = decodeAnnounce(headerOf(headers, QStringLiteral("announce")));
    return SubscriptionBlocked(
        SubscriptionBlockKind::deviceLimit,
        announce.value_or(QStringLiteral("hwid device limit (HTTP %1, %2)").arg(QString::number(status), hwid.toString())), announce);
}

std::optional<SubscriptionActivating> SubscriptionService::activatingForStatus(int status,
                                                                               const QMap<QString, QString>& headers)
{
    if (status != 202 && status != 503)
        return std::nullopt;
    return SubscriptionActivating(status, parseRetryAfter(headers));
}

// --- Body ----------------------------------------------------------------------

std::optional<QString> SubscriptionService::tryBase64(const QString& text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            compact.append(c);
    if (compact.isEmpty())
        return std::nullopt;
    compact.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (compact.size() % 4 != 0)
        compact.append(QLatin1Char('='));
    const auto decoded =
        QByteArray::fromBase64Encoding(compact.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A non-Latin-1 character turns into '?', which the strict decoder refuses.
    if (!decoded)
        return std::nullopt;
    return QString::fromUtf8(*decoded);   // malformed sequences become U+FFFD
}

bool SubscriptionService::isLocalHost(const QString& host)
{
    const QString h = host.trimmed().toLower();
    if (h.isEmpty() || h == QStringLiteral("localhost") || h.endsWith(QStringLiteral(".localhost")))
        return true;
    if (h.contains(QLatin1Char(':'))) {
        QString bare = h;
        bare.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        if (bare == QStringLiteral("::1") || bare == QStringLiteral("::"))
            return true;
        for (const char* prefix : {"fc", "fd", "fe8", "fe9", "fea", "feb"})
            if (bare.startsWith(QLatin1String(prefix)))
                return true;
        return false;
    }
    static const QRegularExpression kIpv4(QStringLiteral("^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$"));
    const auto m = kIpv4.match(h);
    if (!m.hasMatch())
        return false;
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        const QString p = m.captured(i + 1);
        if (p.size() > 3)
            return false;
        parts[i] = p.toInt();
        if (parts[i] > 255)
            return false;
    }
    const int a = parts[0];
    const int b = parts[1];
    return a == 0 || a == 10 || a == 127 || (a == 192 && b == 168) || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 100 && b >= 64 && b <= 127);
}

namespace {

bool isStub(const VlessLink& link)
{
    static const QRegularExpression kZeroUuid(QStringLiteral("^[0-]+$"));
    return (!link.uuid.isEmpty() && kZeroUuid.match(link.uuid).hasMatch()) || link.port == 1 ||
           (SubscriptionService::isLocalHost(link.host) && !devOverrides().loopbackNodes);
}

}  // namespace

ParsedBody SubscriptionService::parseBodyDetailed(const QString& body)
{
    static const QRegularExpression kAnyScheme(QStringLiteral("(^|\\n)\\s*[a-z][a-z0-9+.-]*://"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QStringList kKnownUnsupported = {
        QStringLiteral("ssr"),   QStringLiteral("hysteria"), QStringLiteral("wireguard"), QStringLiteral("warp"),
        QStringLiteral("socks"), QStringLiteral("snell"),    QStringLiteral("juicity"),   QStringLiteral("mieru")};

    ParsedBody out;
    QString text = body.trimmed();
    if (!kAnyScheme.match(text).hasMatch()) {
        const auto decoded = tryBase64(text);
        if (!decoded)
            return out;
        text = *decoded;
    }
    // Lines end at LF, CR LF or CR; the empty ones are skipped, so splitting
    // at every CR and LF alike gives the same lines.
    QList<QStringView> lines;
    const QStringView all(text);
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != QLatin1Char('\n') && all[i] != QLatin1Char('\r'))
            continue;
        if (i > begin)
            lines.append(all.sliced(begin, i - begin));
        begin = i + 1;
    }
    // Counted before any link is parsed: a list past the cap costs one pass.
    for (const QStringView raw : lines)
        if (raw.contains(u"://"))
            ++out.linkLines;
    if (out.tooManyLinks())
        return out;
    for (const QStringView raw : lines) {
        const QString line = raw.trimmed().toString();
        if (line.isEmpty())
            continue;
        const auto scheme = ProxyLinks::supportedSchemeOf(line);
        if (!scheme) {
            const auto any = VlessLink::schemeOf(line);
            if (any && kKnownUnsupported.contains(*any))
                addOnce(out.unsupportedSchemes, *any);
            continue;
        }
        try {
            const VlessLink link = ProxyLinks::parse(line);
            if (isStub(link))
                ++out.stubLinks;
            else
                out.links.append(link);
        } catch (const UnsupportedTransportException& e) {
            addOnce(out.unsupportedTransports, e.label());
        } catch (const VlessParseException&) {
            // One malformed link of any scheme (vless too) is skipped and
            // counted; it must not cost the user the good links beside it.
            addOnce(out.brokenSchemes, *scheme == QStringLiteral("hysteria2") ? QStringLiteral("hy2") : *scheme);
        }
    }
    return out;
}

QList<VlessLink> SubscriptionService::parseBody(const QString& body)
{
    return parseBodyDetailed(body).links;
}

// --- The service ---------------------------------------------------------------

SubscriptionService::SubscriptionService(Fetcher fetcher, LogSink log)
    : fetcher_(std::move(fetcher)), log_(std::move(log)), state_(std::make_shared<State>())
{
}

void SubscriptionService::restoreFromCache(const QList<VlessLink>& links)
{
    if (links.isEmpty())
        return;
    ++state_->generation;
    state_->links = links;
    state_->source = SubscriptionSource::cache;
}

void SubscriptionService::setManual()
{
    ++state_->generation;
    state_->links.clear();
    state_->source = SubscriptionSource::none;
}

int SubscriptionService::invalidatePending()
{
    return state_->generation++;
}

QUrl SubscriptionService::withPlainFormat(const QUrl& url)
{
    // The server's query goes out exactly as given (repeats, order and
    // encodings included); only a missing "format" is added.
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) {
        for (const QString& pair : query.split(QLatin1Char('&'))) {
            const QString name = pair.section(QLatin1Char('='), 0, 0);
            if (QUrl::fromPercentEncoding(name.toUtf8()) == QStringLiteral("format"))
                return url;
        }
    }
    QUrl out = url;
    out.setQuery(query.isEmpty() ? QStringLiteral("format=plain") : query + QStringLiteral("&format=plain"),
                 QUrl::TolerantMode);
    return out;
}

bool SubscriptionService::sameLinks(const QList<VlessLink>& a, const QList<VlessLink>& b)
{
    const QSet<VlessLink> first(a.cbegin(), a.cend());
    const QSet<VlessLink> second(b.cbegin(), b.cend());
    return first == second;
}

QCoro::Task<SubscriptionResult> SubscriptionService::refresh(QUrl url)
{
    return run(state_, fetcher_, log_, std::move(url));
}

QCoro::Task<SubscriptionResult> SubscriptionService::run(std::shared_ptr<State> state, Fetcher fetcher, LogSink log,
                                                         QUrl url)
{
    const int generation = state->generation;
    const QUrl target = withPlainFormat(url);
    FetchResult fetched;
    try {
        fetched = co_await fetcher(target);
    } catch (const SubscriptionException&) {
        if (generation != state->generation)
            throw SubscriptionSuperseded();
        throw;
    } catch (...) {
        if (generation != state->generation)
            throw SubscriptionSuperseded();
        throw SubscriptionException(QStringLiteral("fetch transport failed"));
    }
    // A newer refresh or list change owns the state now.
    if (generation != state->generation)
        throw SubscriptionSuperseded();

    const QMap<QString, QString>& headers = fetched.headers;
    reportHwidFeedback(HwidFeedback::parse(headers), log);

    const ParsedBody parsed = parseBodyDetailed(fetched.body);
    if (parsed.tooManyLinks()) {
        emitLog(log, QStringLiteral("subscription: %1 links in the answer, more than the %2 the client takes — "
                                    "the previous list is kept")
                         .arg(parsed.linkLines)
                         .arg(kMaxSubscriptionLinks));
        throw SubscriptionException(QStringLiteral("too many links in subscription: %1 (at most %2)")
                                        .arg(parsed.linkLines)
                                        .arg(kMaxSubscriptionLinks));
    }
    if (parsed.anyUnsupported())
        emitLog(log, QStringLiteral("subscription: пропущены неподдерживаемые ссылки (") + parsed.unsupportedSummary() +
                         QLatin1Char(')'));
    if (!parsed.brokenSchemes.isEmpty())
        emitLog(log, QStringLiteral("subscription: пропущены битые ссылки (") +
                         parsed.brokenSchemes.join(QStringLiteral(", ")) + QLatin1Char(')'));

    if (!parsed.links.isEmpty()) {
        SubscriptionResult result;
        result.stale = isStaleBody(headers);
        result.staleReason = parseStaleReason(headers);
        result.staleAgeS = parseStaleAge(headers);
        if (result.stale) {
            const QString age = result.staleAgeS ? QStringLiteral(", возраст %1 с").arg(*result.staleAgeS) : QString();
            switch (result.staleReason) {
            case StaleReason::swr:
                emitLog(log, QStringLiteral("subscription: тело из копии (x-tw-stale, штатный SWR") + age +
                                 QStringLiteral(") — панель здорова, не сигнал"));
                break;
            case StaleReason::upstream:
                emitLog(log, QStringLiteral("subscription: тело из копии (x-tw-stale, upstream") + age +
                                 QStringLiteral(") — панельный путь не сработал, ссылки могут быть неактуальны"));
                break;
            case StaleReason::unknown:
                emitLog(log, QStringLiteral("subscription: тело из копии (x-tw-stale, причина не названа") + age +
                                 QLatin1Char(')'));
                break;
            }
        }
        result.previous = state->links;
        result.changed = !sameLinks(state->links, parsed.links);
        if (result.changed)
            state->links = parsed.links;
        state->source = SubscriptionSource::server;
        result.links = state->links;
        result.updateInterval = parseUpdateInterval(headers);
        result.body = fetched.body;
        result.servedLocation = ServedLocation::parse(headers);
        co_return result;
    }

    if (parsed.stubLinks == 0 && parsed.anyUnsupported())
        throw parsed.toException();
    if (auto block = blockFrom(headers))
        throw *block;
    if (parsed.anyUnsupported())
        throw parsed.toException();
    if (!parsed.brokenSchemes.isEmpty())
        throw SubscriptionException(QStringLiteral("bad link in subscription: ") +
                                    parsed.brokenSchemes.join(QLatin1Char(',')));
    throw SubscriptionException(QStringLiteral("subscription is empty or expired"));
}

QString subscriptionFailureCode(const QString& message)
{
    const QString m = message.toLower();
    if (m.startsWith(QStringLiteral("activating:")))
        return QStringLiteral("fetch_activating");
    if (m.contains(QStringLiteral("too many links")))
        return QStringLiteral("too_many_links");
    if (m.contains(QStringLiteral("too large")))
        return QStringLiteral("too_large");
    if (m.contains(QStringLiteral("timeout")))
        return QStringLiteral("fetch_timeout");
    if (m.contains(QStringLiteral("transport")))
        return QStringLiteral("fetch_transport");
    if (m.startsWith(QStringLiteral("http ")))
        return QStringLiteral("fetch_http");
    if (m.contains(QStringLiteral("bad link")))
        return QStringLiteral("bad_link");
    if (m.contains(QStringLiteral("empty or expired")))
        return QStringLiteral("empty_or_expired");
    return QStringLiteral("fetch_unknown");
}
