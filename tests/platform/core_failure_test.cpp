#include "core/core_failure.h"

#include "core/invalid_argument.h"
#include "core/state_error.h"
#include "platform/mac/helper_client.h"
#include "platform/mac/mac_core_process.h"
#include "platform/system_dns_io.h"

#include <gtest/gtest.h>

using core_failure_detail::classifyLog;
using core_failure_detail::wireSlug;
using core_failure_detail::wireToken;

namespace {

// Every stamp carries its offset, so the tests read the same in any time zone.
const QDateTime kAttempt(QDate(2026, 8, 1), QTime(10, 0, 0), Qt::UTC);

QString at(int secondsFromAttempt, const QString& rest)
{
    return kAttempt.addSecs(secondsFromAttempt).toString(QStringLiteral("+0000 yyyy-MM-dd HH:mm:ss ")) + rest;
}

std::string nameOf(CoreFailureKind kind)
{
    return coreFailureKindName(kind).toStdString();
}

struct TextCase {
    QString error;
    CoreFailureKind kind;
};

}  // namespace

TEST(CoreFailureText, RowsOfTheErrorTextDecideTopToBottom)
{
    const QList<TextCase> cases = {
        {QString::fromUtf8(HelperUnresponsive(QStringLiteral("start: no reply in 60s"), false).what()),
         CoreFailureKind::helperUnresponsive},
        {QStringLiteral("core start failed: ") + QString::fromUtf8(HelperUnavailable(QStringLiteral("denied")).what()),
         CoreFailureKind::driverUnsupported},
        {QStringLiteral("CoreMissingException: /Library/PrivilegedHelperTools/tarnwick-core"), CoreFailureKind::coreMissing},
        {QStringLiteral("MacConnectBlocked: FOREIGN_VPN_ACTIVE"), CoreFailureKind::foreignVpn},
        {QStringLiteral("MacConnectBlocked: app_not_in_applications"), CoreFailureKind::appNotInApplications},
        {QStringLiteral("helper is Not Elevated"), CoreFailureKind::notElevated},
        {QStringLiteral("no profiles"), CoreFailureKind::noProfiles},
        {QString::fromUtf8(CoreProcessException(QStringLiteral("dial_bind_rejected")).what()), CoreFailureKind::dialBindRejected},
        {QStringLiteral("wfp_unavailable"), CoreFailureKind::wfpUnavailable},
        {QStringLiteral("adapter_rescue_state_invalid cause=read_failed"), CoreFailureKind::settingsUnreadable},
        {QStringLiteral("adapter_rescue_state_invalid cause=boundary_failed"), CoreFailureKind::settingsUnreadable},
        {QStringLiteral("adapter_rescue_state_invalid cause=corrupt"), CoreFailureKind::adapterStateLost},
        {QStringLiteral("adapter_rescue_persist_failed"), CoreFailureKind::adapterStateLost},
        {QStringLiteral("own_adapter_active"), CoreFailureKind::adapterBusy},
        {QStringLiteral("adapter_aliases_exhausted"), CoreFailureKind::adapterBusy},
        {QStringLiteral("adapter_rescue_timeout"), CoreFailureKind::adapterBusy},
        {QStringLiteral("adapter_owner_conflict"), CoreFailureKind::adapterBusy},
        {QStringLiteral("adapter_inventory_unavailable (auto retry before the card)"), CoreFailureKind::adapterBusy},
        {QStringLiteral("owned_orphan_busy"), CoreFailureKind::adapterBusy},
        {QString::fromUtf8(CoreProcessException(QStringLiteral("clash_endpoint_unavailable")).what()), CoreFailureKind::portBusy},
        // The first row wins over later ones and over the fall-back words.
        {QStringLiteral("CoreMissingException: HelperUnresponsive"), CoreFailureKind::coreMissing},
        {QStringLiteral("HelperUnresponsive: connect timeout after 20s"), CoreFailureKind::helperUnresponsive},
        // The machine's own texts, with nothing in the core log.
        {QStringLiteral("connect timeout after 20s"), CoreFailureKind::timeout},
        {QStringLiteral("core crashed 3 times in a row"), CoreFailureKind::crashed},
        {QStringLiteral("core exited while connecting"), CoreFailureKind::crashed},
        {QStringLiteral("core stop failed"), CoreFailureKind::unknown},
        {QString(), CoreFailureKind::unknown},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(nameOf(classifyCoreFailure(c.error)), nameOf(c.kind)) << c.error.toStdString();
        // A log that speaks of something else never overrides the error text.
        EXPECT_EQ(nameOf(classifyCoreFailure(c.error, kAttempt, at(1, QStringLiteral("ERROR bind: address already in use")))),
                  nameOf(c.kind == CoreFailureKind::timeout || c.kind == CoreFailureKind::crashed
                                 || c.kind == CoreFailureKind::unknown
                             ? CoreFailureKind::portBusy
                             : c.kind))
            << c.error.toStdString();
    }
}

TEST(CoreFailureLog, RowsOfTheLogDecideTopToBottom)
{
    const QString halfDeleted = QStringLiteral(
        "fatal[0000] start service: configure tun interface: create adapter: cannot create a file when that file "
        "already exists. open existing adapter: element not found.");
    const QString dial = QStringLiteral(
        "error [1] dial tcp 10.0.0.2:0->203.0.113.7:443: bind: the requested address is not valid in its context.\n");
    const QList<std::pair<QString, std::optional<CoreFailureKind>>> cases = {
        {QStringLiteral("fatal configure tun interface: unsupported driver: wintun"), CoreFailureKind::driverUnsupported},
        {QStringLiteral("loadlibrary wintun: failed"), CoreFailureKind::driverUnsupported},
        {halfDeleted, CoreFailureKind::adapterNotReady},
        {QStringLiteral("configure tun interface: create adapter: cannot create a file when that file already exists."),
         CoreFailureKind::adapterBusy},
        {QString::fromUtf8("create adapter: файл уже существует"), CoreFailureKind::adapterBusy},
        {QStringLiteral("start inbound/tun: fwpmengineopen0: invalid argument"), CoreFailureKind::wfpUnavailable},
        {QStringLiteral("fwpmengineopen0: access denied"), std::nullopt},
        {QStringLiteral("configure tun interface: open interface take too much time to finish!"), CoreFailureKind::adapterNotReady},
        {QStringLiteral("configure tun interface: set ipv4 dns: exit status 1"), CoreFailureKind::adapterNotReady},
        {QString::fromUtf8("configure tun interface: устройство не готово"), CoreFailureKind::adapterNotReady},
        // The set-up step of the adapter itself names other failures.
        {QStringLiteral("configure tun interface: create adapter: device is not ready"), std::nullopt},
        {QStringLiteral("open tun: operation requires elevation"), CoreFailureKind::notElevated},
        {QString::fromUtf8("open: отказано в доступе"), CoreFailureKind::notElevated},
        {QStringLiteral("load wintun.dll: the specified module could not be found"), CoreFailureKind::driverUnsupported},
        {QStringLiteral("listen tcp 127.0.0.1:2080: bind: address already in use"), CoreFailureKind::portBusy},
        {QStringLiteral("only one usage of each socket address is normally permitted"), CoreFailureKind::portBusy},
        {QStringLiteral("listen tcp 127.0.0.1:2080: bind: an attempt was made to access a socket in a way forbidden by its "
                        "access permissions."),
         CoreFailureKind::portBusy},
        {QString::fromUtf8("listen tcp: сделана попытка доступа к сокету методом, запрещённым правами доступа"),
         CoreFailureKind::portBusy},
        // The listen word and the refusal must share a line.
        {QStringLiteral("listen tcp 127.0.0.1:2080\nforbidden by its access permissions"), std::nullopt},
        {QStringLiteral("decode config at config.json: unknown outbound type"), CoreFailureKind::configRejected},
        {dial + dial, std::nullopt},
        {dial + dial + dial, CoreFailureKind::dialBindRejected},
        {QStringLiteral("connect: wsaeaddrnotavail\nwsaeaddrnotavail\nwsaeaddrnotavail"), CoreFailureKind::dialBindRejected},
        {QStringLiteral("lookup node.example.net: no such host"), CoreFailureKind::serverUnreachable},
        {QStringLiteral("dial tcp: connect: no route to host"), CoreFailureKind::serverUnreachable},
        {QStringLiteral("inbound connection from 127.0.0.1:50000"), std::nullopt},
    };
    for (const auto& [text, kind] : cases) {
        const auto got = classifyLog(text);
        EXPECT_EQ(got ? nameOf(*got) : "none", kind ? nameOf(*kind) : "none") << text.toStdString();
    }
}

TEST(CoreFailureLog, OnlyTheAttemptsPartOfTheLogCounts)
{
    const QString error = QStringLiteral("core start failed: start_exit");
    const QString busy = QStringLiteral("ERROR bind: address already in use");
    // Five seconds before the start still belongs to the attempt; a moment earlier does not.
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, at(-5, busy)), CoreFailureKind::portBusy);
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, at(-6, busy)), CoreFailureKind::unknown);
    // An unstamped line follows the stamp before it, in or out.
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, at(-60, QStringLiteral("ERROR start")) + u'\n' + busy),
              CoreFailureKind::unknown);
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, at(2, QStringLiteral("ERROR start")) + u'\n' + busy),
              CoreFailureKind::portBusy);
    // Without a start time the whole log is the attempt's.
    EXPECT_EQ(classifyCoreFailure(error, std::nullopt, at(-3600, busy)), CoreFailureKind::portBusy);
    // A stamp in another zone is compared as the same instant.
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, QStringLiteral("+0300 2026-08-01 13:00:01 ") + busy),
              CoreFailureKind::portBusy);
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, QStringLiteral("+0300 2026-08-01 10:00:01 ") + busy),
              CoreFailureKind::unknown);
}

TEST(CoreFailureLog, QuietRecordsAreIgnoredWithTheirContinuationLines)
{
    const QString error = QStringLiteral("core start failed: start_exit");
    const QString info = at(1, QStringLiteral("INFO [7 1ms] outbound/vless[proxy-1]: lookup node.example.net: no such host"))
        + QStringLiteral("\n    retrying: no such host\n\tno such host");
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, info), CoreFailureKind::unknown);
    const QString warn = at(1, QStringLiteral("WARN [7 1ms] outbound/vless[proxy-1]: lookup node.example.net: no such host"));
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, warn), CoreFailureKind::serverUnreachable);
    // A warning's continuation lines are kept; an unstamped record of its own ends the quiet part.
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, at(1, QStringLiteral("WARN dial failed")) + u'\n' + QStringLiteral("  no such host")),
              CoreFailureKind::serverUnreachable);
    EXPECT_EQ(classifyCoreFailure(error, kAttempt, at(1, QStringLiteral("INFO x")) + u'\n' + QStringLiteral("ERROR no such host")),
              CoreFailureKind::serverUnreachable);
}

TEST(CoreFailureTail, LongLogsAreCutAtALineBoundary)
{
    // 300,000 characters whose last 262,144 hold no line feed: nothing is left.
    const QString noBreak = QStringLiteral("address already in use\n") + QString(299'977, u'x');
    ASSERT_EQ(noBreak.size(), 300'000);
    EXPECT_EQ(tailOf(noBreak, std::nullopt), std::nullopt);
    EXPECT_EQ(classifyCoreFailure(QStringLiteral("start_exit"), std::nullopt, noBreak), CoreFailureKind::unknown);

    // The cut moves past the broken line; the lines up to the first record
    // of their own may continue a quiet record and are dropped.
    const QString cutInside = QString(100'000, u'y') + QStringLiteral("\n") + QString(200'000, u'z')
        + QStringLiteral("\naddress already in use\nerror lookup x: no such host");
    EXPECT_EQ(tailOf(cutInside, std::nullopt), QStringLiteral("error lookup x: no such host"));

    // A cut right after a line feed keeps the next line whole (blank lines are never kept).
    const QString atBreak = QString(300'000 - 262'144 - 1, u'a') + u'\n' + QStringLiteral("error one")
        + QString(262'144 - 9, u'\n');
    ASSERT_EQ(atBreak.size(), 300'000);
    EXPECT_EQ(tailOf(atBreak, std::nullopt), QStringLiteral("error one"));
}

TEST(CoreFailureTail, KeepsTheLastLinesWithinFourKilobytes)
{
    const QString line(1'000, u'e');
    QString log;
    for (int i = 0; i < 6; ++i)
        log += QStringLiteral("ERROR ") + QString::number(i) + line + u'\n';
    const auto tail = tailOf(log, std::nullopt);
    ASSERT_TRUE(tail);
    // Four lines of 1,007 characters and three separators fit; five do not.
    EXPECT_EQ(tail->size(), 4 * 1'007 + 3);
    EXPECT_TRUE(tail->startsWith(QStringLiteral("error 2")));

    const QString huge = QStringLiteral("ERROR ") + QString(5'000, u'h') + QStringLiteral("END");
    EXPECT_EQ(tailOf(huge, std::nullopt), (QStringLiteral("error ") + QString(5'000, u'h') + QStringLiteral("end")).right(4'096));
    EXPECT_EQ(tailOf(QStringLiteral("\n  \n"), std::nullopt), std::nullopt);
    EXPECT_EQ(tailOf(QString(), std::nullopt), std::nullopt);
}

TEST(CoreFailureTail, DialBindCountNeedsAStartTime)
{
    const QString line = at(1, QStringLiteral("ERROR bind: wsaeaddrnotavail\n"));
    EXPECT_EQ(countDialBindRejected(kAttempt, line + line), 2);
    EXPECT_EQ(countDialBindRejected(std::nullopt, line + line), 0);
    EXPECT_EQ(countDialBindRejected(kAttempt, at(-60, QStringLiteral("ERROR bind: wsaeaddrnotavail"))), 0);
}

TEST(CoreLogLineTime, ReadsTheStampWithOrWithoutItsOffset)
{
    EXPECT_EQ(coreLogLineTime(QStringLiteral("+0300 2026-08-01 13:00:00 info x")),
              QDateTime(QDate(2026, 8, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(coreLogLineTime(QStringLiteral("  -0130 2026-08-01 08:30:00 error x")),
              QDateTime(QDate(2026, 8, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(coreLogLineTime(QStringLiteral("2026-08-01t10:00:00 x")),
              QDateTime(QDate(2026, 8, 1), QTime(10, 0), Qt::LocalTime));
    for (const char* none : {"2026-13-01 10:00:00 x", "2026-08-01 25:00:00 x", "2026-08-01T10:00:00 x",
                             "x 2026-08-01 10:00:00", "2026/08/01 10:00:00 x", ""})
        EXPECT_EQ(coreLogLineTime(QString::fromLatin1(none)), std::nullopt) << none;
}

TEST(CoreFailureKinds, RetryAndLocality)
{
    const QList<CoreFailureKind> noRetry = {CoreFailureKind::notElevated,        CoreFailureKind::coreMissing,
                                            CoreFailureKind::driverUnsupported,  CoreFailureKind::adapterStateLost,
                                            CoreFailureKind::settingsUnreadable, CoreFailureKind::configRejected,
                                            CoreFailureKind::appNotInApplications};
    const QList<CoreFailureKind> remote = {CoreFailureKind::serverUnreachable, CoreFailureKind::noProfiles,
                                           CoreFailureKind::timeout, CoreFailureKind::crashed, CoreFailureKind::unknown};
    for (int i = 0; i <= static_cast<int>(CoreFailureKind::unknown); ++i) {
        const auto kind = static_cast<CoreFailureKind>(i);
        EXPECT_EQ(retryHelps(kind), !noRetry.contains(kind)) << nameOf(kind);
        EXPECT_EQ(coreFailureIsLocal(kind), !remote.contains(kind)) << nameOf(kind);
    }
    EXPECT_EQ(coreFailureKindName(CoreFailureKind::helperUnresponsive), QStringLiteral("helperUnresponsive"));
    EXPECT_EQ(coreFailureKindName(CoreFailureKind::unknown), QStringLiteral("unknown"));
}

TEST(CoreFailureAdapter, DeathVariantLooksAtTheFreshLogOnly)
{
    const QString pair = QStringLiteral(
        "FATAL[0000] start service: configure tun interface: create adapter: Cannot create a file when that file "
        "already exists. open existing adapter: Element not found.");
    EXPECT_EQ(adapterDeathVariant(kAttempt, at(1, pair)), QStringLiteral("half_deleted"));
    EXPECT_TRUE(hasFreshHalfDeletedAdapterFailure(kAttempt, at(1, pair)));
    EXPECT_EQ(adapterDeathVariant(kAttempt, at(-60, pair)), QStringLiteral("not_ready"));
    EXPECT_EQ(adapterDeathVariant(kAttempt, std::nullopt), QStringLiteral("not_ready"));
    EXPECT_EQ(classifyCoreFailure(QStringLiteral("start_exit"), kAttempt, at(1, pair)), CoreFailureKind::adapterNotReady);
}

TEST(CoreStartDigest, TypeTokenAndDetail)
{
    auto digest = [](auto error, std::optional<QString> code = std::nullopt) {
        return coreStartErrorDigest(std::make_exception_ptr(error), code);
    };
    EXPECT_EQ(digest(StateError(QStringLiteral("Clash API controller is not configured!"))),
              QStringLiteral("StateError:clash_api_controller_is_not_configured"));
    EXPECT_EQ(digest(InvalidArgument(QStringLiteral("mtu"), QStringLiteral("must be 576..9000"), QStringLiteral("12"))),
              QStringLiteral("InvalidArgument:must_be_576_9000"));
    EXPECT_EQ(digest(UnsupportedOperation(QStringLiteral("system DNS list is Windows-only"))),
              QStringLiteral("UnsupportedOperation:system_dns_list_is_windows_only"));
    EXPECT_EQ(digest(StateError(QString())), QStringLiteral("StateError"));
    // A code wins over the message and is kept to its safe characters.
    EXPECT_EQ(digest(StateError(QStringLiteral("x")), QStringLiteral("bad code/ä:1")), QStringLiteral("StateError:badcode1"));
    EXPECT_EQ(digest(CoreProcessException(QStringLiteral("already_running")), QStringLiteral("already_running")),
              QStringLiteral("CoreProcessException:already_running"));
    EXPECT_EQ(digest(HelperUnresponsive(QStringLiteral("start: no reply in 60s"), false), QStringLiteral("no_reply")),
              QStringLiteral("HelperUnresponsive:no_reply"));
    EXPECT_EQ(digest(CoreProcessException(QStringLiteral("x")), QString(60, u'c')), QStringLiteral("CoreProcessException:") + QString(48, u'c'));
    // Other errors give their type alone, whatever their text holds.
    EXPECT_EQ(digest(std::runtime_error("secret path /home/alice")), QStringLiteral("runtime_error"));
    EXPECT_EQ(digest(HelperUnavailable(QStringLiteral("connect: refused"))), QStringLiteral("HelperUnavailable"));
    EXPECT_EQ(digest(42), QStringLiteral("int"));
    EXPECT_EQ(coreStartErrorDigest(nullptr), QStringLiteral("unknown"));
}

TEST(CoreStartDigest, SlugAndToken)
{
    const QList<std::pair<QString, QString>> slugs = {
        {QStringLiteral("  Hello, World!  "), QStringLiteral("hello_world")},
        {QStringLiteral("__a__b__"), QStringLiteral("a_b")},
        {QString::fromUtf8("Ünïcode ✓ text 42"), QStringLiteral("n_code_text_42")},
        {QString(60, u'a'), QString(48, u'a')},
        // The cut lands just after a gap: no underscore is left at the end.
        {QString(47, u'a') + QStringLiteral(" b"), QString(47, u'a')},
        {QStringLiteral("!!!"), QString()},
    };
    for (const auto& [text, slug] : slugs) {
        const QString got = wireSlug(text);
        EXPECT_EQ(got, slug) << text.toStdString();
        EXPECT_LE(got.size(), 48);
        EXPECT_FALSE(got.startsWith(u'_') || got.endsWith(u'_'));
    }
    EXPECT_EQ(wireToken(QStringLiteral("std::runtime_error v1.2-x"), 40), QStringLiteral("stdruntime_errorv1.2-x"));
    EXPECT_EQ(wireToken(QStringLiteral("abcdef"), 3), QStringLiteral("abc"));
}
