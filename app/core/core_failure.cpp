#include "core/core_failure.h"

#include "core/invalid_argument.h"
#include "core/state_error.h"
#include "core/type_name.h"
#include "core/bypass_dns.h"

#include <QStringList>


#include <array>
#include <cstdlib>
#include <typeinfo>

using core_failure_detail::classifyLog;

namespace {

constexpr qsizetype kTailLookChars = 262'144;
constexpr qsizetype kTailKeepChars = 4'096;
constexpr qint64 kAttemptLeadSeconds = 5;

const QRegularExpression& stampPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:([+-]\\d{4})\\s+)?(\\d{4}-\\d{2}-\\d{2})[ t](\\d{2}:\\d{2}:\\d{2})"));
    return re;
}

const QRegularExpression& wfpCallPattern()
{
    static const QRegularExpression re(QStringLiteral("fwpm[a-z0-9]*0:"));
    return re;
}

bool containsAny(const QString& text, std::initializer_list<const char*> parts)
{
    for (const char* p : parts)
        if (text.contains(QLatin1String(p)))
            return true;
    return false;
}

bool containsAny(const QString& text, std::initializer_list<const char16_t*> parts)
{
    for (const char16_t* p : parts)
        if (text.contains(QStringView(p)))
            return true;
    return false;
}

template <typename Test>
bool anyLine(const QString& text, Test test)
{
    for (const QStringView line : QStringView(text).split(u'\n'))
        if (test(line.toString()))
            return true;
    return false;
}

struct TextRow {
    const char* part;
    CoreFailureKind kind;
};

// Top to bottom, the first row whose words the lower-cased error text holds decides.
std::optional<CoreFailureKind> classifyErrorText(const QString& lower)
{
    static const std::array<TextRow, 9> leading = {{
        {"coremissingexception", CoreFailureKind::coreMissing},
        {"foreign_vpn_active", CoreFailureKind::foreignVpn},
        {"app_not_in_applications", CoreFailureKind::appNotInApplications},
        {"helperunresponsive", CoreFailureKind::helperUnresponsive},
        {"helperunavailable", CoreFailureKind::driverUnsupported},
        {"not elevated", CoreFailureKind::notElevated},
        {"no profiles", CoreFailureKind::noProfiles},
        {"dial_bind_rejected", CoreFailureKind::dialBindRejected},
        {"wfp_unavailable", CoreFailureKind::wfpUnavailable},
    }};
    for (const TextRow& row : leading)
        if (lower.contains(QLatin1String(row.part)))
            return row.kind;
    if (lower.contains(QLatin1String("adapter_rescue_state_invalid"))) {
        if (containsAny(lower, {"cause=read_failed", "cause=boundary_failed"}))
            return CoreFailureKind::settingsUnreadable;
        return CoreFailureKind::adapterStateLost;
    }
    static const std::array<TextRow, 8> trailing = {{
        {"adapter_rescue_persist_failed", CoreFailureKind::adapterStateLost},
        {"own_adapter_active", CoreFailureKind::adapterBusy},
        {"adapter_aliases_exhausted", CoreFailureKind::adapterBusy},
        {"adapter_rescue_", CoreFailureKind::adapterBusy},
        {"adapter_owner_", CoreFailureKind::adapterBusy},
        {"adapter_inventory_unavailable", CoreFailureKind::adapterBusy},
        {"owned_orphan_busy", CoreFailureKind::adapterBusy},
        {"clash_endpoint_unavailable", CoreFailureKind::portBusy},
    }};
    for (const TextRow& row : trailing)
        if (lower.contains(QLatin1String(row.part)))
            return row.kind;
    return std::nullopt;
}

bool isBlank(const QString& line)
{
    for (const QChar c : line)
        if (!c.isSpace())
            return false;
    return true;
}

// Step 2 of tailOf: the last 262,144 characters from a line start; nothing
// when the cut falls inside the last line.
std::optional<QString> lookWindow(const QString& log, bool& cut)
{
    cut = false;
    if (log.size() <= kTailLookChars)
        return log;
    cut = true;
    qsizetype from = log.size() - kTailLookChars;
    if (log.at(from - 1) != u'\n') {
        const qsizetype nl = log.indexOf(u'\n', from);
        if (nl < 0)
            return std::nullopt;
        from = nl + 1;
    }
    return log.mid(from);
}

struct ErrorFacts {
    QString typeName;
    std::optional<QString> message;   // only for the errors whose message may name the cause
};

ErrorFacts factsOf(std::exception_ptr error)
{
    if (!error)
        return {QStringLiteral("unknown"), std::nullopt};
    try {
        std::rethrow_exception(error);
    } catch (const StateError& e) {
        return {shortTypeName(typeid(e).name()), e.message()};
    } catch (const InvalidArgument& e) {
        return {shortTypeName(typeid(e).name()), e.message()};
    } catch (const UnsupportedOperation& e) {
        static const QString prefix = QStringLiteral("UnsupportedOperation: ");
        QString text = QString::fromUtf8(e.what());
        if (text.startsWith(prefix))
            text.remove(0, prefix.size());
        return {shortTypeName(typeid(e).name()), text};
    } catch (const std::exception& e) {
        return {shortTypeName(typeid(e).name()), std::nullopt};
    } catch (...) {
        return {currentExceptionTypeName(), std::nullopt};
    }
}

}  // namespace

QString coreFailureKindName(CoreFailureKind kind)
{
    static const std::array<const char*, 19> names = {
        "notElevated",      "coreMissing",      "driverUnsupported",    "adapterBusy",        "adapterStateLost",
        "settingsUnreadable", "adapterNotReady", "wfpUnavailable",      "dialBindRejected",   "portBusy",
        "configRejected",   "serverUnreachable", "noProfiles",          "foreignVpn",         "appNotInApplications",
        "helperUnresponsive", "timeout",        "crashed",              "unknown"};
    return QString::fromLatin1(names.at(static_cast<size_t>(kind)));
}

CoreFailureKind classifyCoreFailure(const QString& errorText, const std::optional<QDateTime>& attemptStartedAt,
                                    const std::optional<QString>& coreLogTail)
{
    const QString lower = errorText.toLower();
    if (const auto kind = classifyErrorText(lower))
        return *kind;
    if (const auto tail = tailOf(coreLogTail, attemptStartedAt)) {
        if (const auto kind = classifyLog(*tail))
            return *kind;
    }
    if (lower.contains(QLatin1String("timeout")))
        return CoreFailureKind::timeout;
    if (lower.contains(QLatin1String("crashed")) || lower.contains(QLatin1String("exited")))
        return CoreFailureKind::crashed;
    return CoreFailureKind::unknown;
}

bool retryHelps(CoreFailureKind kind)
{
    switch (kind) {
    case CoreFailureKind::notElevated:
    case CoreFailureKind::coreMissing:
    case CoreFailureKind::driverUnsupported:
    case CoreFailureKind::adapterStateLost:
    case CoreFailureKind::settingsUnreadable:
    case CoreFailureKind::configRejected:
    case CoreFailureKind::appNotInApplications:
        return false;
    default:
        return true;
    }
}

bool coreFailureIsLocal(CoreFailureKind kind)
{
    switch (kind) {
    case CoreFailureKind::serverUnreachable:
    case CoreFailureKind::noProfiles:
    case CoreFailureKind::timeout:
    case CoreFailureKind::crashed:
    case CoreFailureKind::unknown:
        return false;
    default:
        return true;
    }
}

QString coreStartErrorDigest(std::exception_ptr error, const std::optional<QString>& code)
{
    using core_failure_detail::wireSlug;
    using core_failure_detail::wireToken;
    const ErrorFacts facts = factsOf(error);
    const QString type = wireToken(facts.typeName, 40);
    QString detail = code ? wireToken(*code, 48) : QString();
    if (detail.isEmpty() && facts.message && !facts.message->isEmpty())
        detail = wireSlug(*facts.message);
    return detail.isEmpty() ? type : type + u':' + detail;
}

std::optional<QDateTime> coreLogLineTime(const QString& line)
{
    const QRegularExpressionMatch m = stampPattern().match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(m.captured(2), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(m.captured(3), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString offset = m.captured(1);
    if (offset.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    const int hours = offset.mid(1, 2).toInt();
    const int minutes = offset.mid(3, 2).toInt();
    if (minutes > 59)
        return std::nullopt;
    const int seconds = (hours * 3600 + minutes * 60) * (offset.startsWith(u'-') ? -1 : 1);
    QDateTime stamped(date, time, Qt::OffsetFromUTC, seconds);
    if (!stamped.isValid())
        return std::nullopt;
    return stamped;
}

std::optional<QString> tailOf(const std::optional<QString>& coreLogTail, const std::optional<QDateTime>& attemptStartedAt)
{
    if (!coreLogTail || coreLogTail->isEmpty())
        return std::nullopt;
    bool cut = false;
    const std::optional<QString> window = lookWindow(*coreLogTail, cut);
    if (!window)
        return std::nullopt;
    const QString text = window->toLower();
    const std::optional<QDateTime> since =
        attemptStartedAt ? std::optional<QDateTime>(attemptStartedAt->addSecs(-kAttemptLeadSeconds)) : std::nullopt;

    // A quiet record (stamped info/debug/trace) takes its unstamped
    // continuation lines with it; a cut log starts quiet because the cut may
    // have landed inside such a record.
    bool quiet = cut;
    bool inAttempt = !since.has_value();
    QStringList kept;
    for (const QStringView view : QStringView(text).split(u'\n')) {
        const QString line = view.toString();
        if (const auto time = coreLogLineTime(line)) {
            quiet = CoreLogWarnFilter::stampedChatter().match(line).hasMatch();
            if (since)
                inAttempt = *time >= *since;
        } else if (CoreLogWarnFilter::ownRecord().match(line).hasMatch()) {
            quiet = false;
        }
        if (inAttempt && !quiet && !isBlank(line))
            kept << line;
    }
    if (kept.isEmpty())
        return std::nullopt;
    if (kept.last().size() > kTailKeepChars)
        return kept.last().right(kTailKeepChars);
    qsizetype used = 0;
    qsizetype first = kept.size();
    while (first > 0) {
        const qsizetype add = kept.at(first - 1).size() + (first < kept.size() ? 1 : 0);
        if (used + add > kTailKeepChars)
            break;
        used += add;
        --first;
    }
    return kept.mid(first).join(u'\n');
}

int countDialBindRejectedLines(const QString& text)
{
    int n = 0;
    for (const QStringView line : QStringView(text).split(u'\n'))
        if (line.contains(QLatin1String("not valid in its context")) || line.contains(QLatin1String("wsaeaddrnotavail")))
            ++n;
    return n;
}

int countDialBindRejected(const std::optional<QDateTime>& attemptStartedAt, const std::optional<QString>& coreLogTail)
{
    if (!attemptStartedAt)
        return 0;
    const std::optional<QString> tail = tailOf(coreLogTail, attemptStartedAt);
    return tail ? countDialBindRejectedLines(*tail) : 0;
}

bool hasListenForbiddenFailure(const QString& text)
{
    return anyLine(text, [](const QString& line) {
        return line.contains(QLatin1String("listen"))
            && containsAny(line, {u"forbidden by its access permissions", u"запрещенным правами доступа",
                                  u"запрещённым правами доступа"});
    });
}

bool hasTunAdapterNotReadyFailure(const QString& text)
{
    if (text.contains(QLatin1String("open interface take too much time")))
        return true;
    return anyLine(text, [](const QString& line) {
        return line.contains(QLatin1String("configure tun interface")) && !line.contains(QLatin1String("create adapter:"))
            && !line.contains(QLatin1String("open existing adapter:"))
            && containsAny(line, {u"cannot find the file specified", u"не удается найти указанный файл",
                                  u"не удаётся найти указанный файл", u"не удалось найти указанный файл",
                                  u"device is not ready", u"устройство не готово", u"set ipv4 dns", u"set ipv6 dns",
                                  u"netsh"});
    });
}

bool hasWfpUnavailableFailure(const QString& text)
{
    return anyLine(text, [](const QString& line) {
        return wfpCallPattern().match(line).hasMatch() && line.contains(QLatin1String("invalid argument"));
    });
}

bool hasHalfDeletedAdapterPair(const QString& text)
{
    return anyLine(text, [](const QString& line) {
        return line.contains(QLatin1String("fatal[")) && line.contains(QLatin1String("configure tun interface"))
            && line.contains(QLatin1String("create adapter:")) && line.contains(QLatin1String("open existing adapter:"))
            && containsAny(line, {u"file already exists", u"when that file already exists", u"adapter already exists",
                                  u"уже существует"})
            && containsAny(line, {u"element not found", u"элемент не найден", u"не найден элемент",
                                  u"указанный элемент не найден"});
    });
}

bool hasFreshHalfDeletedAdapterFailure(const std::optional<QDateTime>& time, const std::optional<QString>& coreLog)
{
    const std::optional<QString> tail = tailOf(coreLog, time);
    return tail && hasHalfDeletedAdapterPair(*tail);
}

QString adapterDeathVariant(const std::optional<QDateTime>& time, const std::optional<QString>& coreLog)
{
    return hasFreshHalfDeletedAdapterFailure(time, coreLog) ? QStringLiteral("half_deleted")
                                                             : QStringLiteral("not_ready");
}

const QRegularExpression& CoreLogWarnFilter::ownRecord()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:(?:trace|debug|info|warn|warning|error|fatal|panic)\\b|exception 0x)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& CoreLogWarnFilter::stampedChatter()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:[+-]\\d{4}\\s+)?\\d{4}[-/]\\d{2}[-/]\\d{2}[ t]\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?\\s+"
                       "(?:info|debug|trace)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

namespace core_failure_detail {

std::optional<CoreFailureKind> classifyLog(const QString& text)
{
    if (containsAny(text, {"unsupported driver: wintun", "load library wintun", "loadlibrary wintun"}))
        return CoreFailureKind::driverUnsupported;
    if (hasHalfDeletedAdapterPair(text))
        return CoreFailureKind::adapterNotReady;
    if (containsAny(text, {u"file already exists", u"when that file already exists", u"adapter already exists",
                           u"уже существует"}))
        return CoreFailureKind::adapterBusy;
    if (hasWfpUnavailableFailure(text))
        return CoreFailureKind::wfpUnavailable;
    if (hasTunAdapterNotReadyFailure(text))
        return CoreFailureKind::adapterNotReady;
    if (containsAny(text, {u"access is denied", u"requires elevation", u"отказано в доступе"}))
        return CoreFailureKind::notElevated;
    if (text.contains(QLatin1String("wintun.dll"))
        && containsAny(text, {"module could not be found", "cannot find", "no such file", "not a valid win32 application"}))
        return CoreFailureKind::driverUnsupported;
    if (containsAny(text, {"address already in use", "only one usage of each socket address"}))
        return CoreFailureKind::portBusy;
    if (hasListenForbiddenFailure(text))
        return CoreFailureKind::portBusy;
    if (containsAny(text, {"decode config", "parse config", "invalid config"}))
        return CoreFailureKind::configRejected;
    if (countDialBindRejectedLines(text) > 2)
        return CoreFailureKind::dialBindRejected;
    if (containsAny(text, {"no such host", "server misbehaving", "network is unreachable", "no route to host"}))
        return CoreFailureKind::serverUnreachable;
    return std::nullopt;
}

QString wireSlug(const QString& text)
{
    const QString lower = text.toLower();
    QString slug;
    slug.reserve(lower.size());
    bool gap = false;
    for (const QChar c : lower) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
            if (gap && !slug.isEmpty())
                slug += u'_';
            gap = false;
            slug += c;
        } else {
            gap = true;
        }
    }
    // Runs at either end were never written, so only the length is left to cut.
    slug.truncate(48);
    while (slug.endsWith(u'_'))
        slug.chop(1);
    return slug;
}

QString wireToken(const QString& text, int max)
{
    QString token;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'.'
            || u == u'-')
            token += c;
    }
    token.truncate(max);
    return token;
}

}  // namespace core_failure_detail
