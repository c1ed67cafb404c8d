// Who holds a browser's proxy while the tunnel is up: an add-on that sets its
// own proxy, a browser policy that fixes it, or nobody. The verdict of one
// check, its wire line and telemetry data, when it is worth reporting, and
// how the extensions page is offered. No browser is read on this platform,
// so a verdict here never names a found extension.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The trimmed name when it is 1 to 64 characters of ASCII letters, digits,
// blank, "-", "." and "_" and is neither "." nor ".."; otherwise nothing.
std::optional<QString> safeBrowserProfileName(const QString& text);

enum class BrowserProxyHolder { none, extension, policy, unknown };
enum class BrowserCheckWhy { noBrowsers, noProfiles, readFailed, crashed, ok };
enum class BrowserCheckSource { startup, session, recheck };

// The value's name ("unknown", "startup").
QString wire(BrowserProxyHolder holder);
QString wire(BrowserCheckSource source);
// "no_browsers", "no_profiles", "read_failed", "crashed", "ok".
QString wire(BrowserCheckWhy why);

// What the extension survey found. Here every list is empty, every count 0,
// and the one note says why.
struct BrowserExtensionReport {
    int findings = 0;
    int profilesSeen = 0;
    int profilesFailed = 0;
    int browsers = 0;
    qint64 ms = 0;
    QStringList notes;

    // "BrowserExtensionReport(findings=0 seen=0 failed=0 browsers=0 ms=0)".
    QString toString() const;
};

// Whether a proxy policy was found in each place the reader looks.
struct BrowserPolicyReport {
    bool machine = false;
    bool user = false;
    bool managed = false;

    bool any() const { return machine || user || managed; }
};

struct BrowserExtensionVerdict {
    BrowserProxyHolder holder = BrowserProxyHolder::unknown;
    BrowserCheckWhy why = BrowserCheckWhy::noBrowsers;
    BrowserCheckSource source = BrowserCheckSource::session;
    bool policyRead = false;
    int candidates = 0;
    int holders = 0;
    int profiles = 0;
    int failed = 0;
    int browsers = 0;
    qint64 ms = 0;

    // A copy with another source.
    static BrowserExtensionVerdict from(const BrowserExtensionVerdict& verdict, BrowserCheckSource source);

    friend bool operator==(const BrowserExtensionVerdict&, const BrowserExtensionVerdict&) = default;
};

// A policy wins; otherwise the holder is unknown and the reason tells why.
BrowserExtensionVerdict decideBrowserExtensions(const std::optional<BrowserExtensionReport>& report,
                                                const std::optional<BrowserPolicyReport>& policy);

// "browser_ext holder=unknown ext=none why=no_browsers src=startup browsers=0 cand=0 profiles=0 failed=0 ms=12".
QString wireLine(const BrowserExtensionVerdict& verdict);
// The same without "ms=": identical rechecks are not logged again and again.
QString wireLineRepeatKey(const BrowserExtensionVerdict& verdict);
// The wire line's values as texts, in its order.
QList<std::pair<QString, QString>> browserExtEventData(const BrowserExtensionVerdict& verdict);
// Due when nothing went out in this run or nothing is known of the last
// report, or the holder changed, or 24 h passed (a clock that went back
// counts as due).
bool browserExtEventDue(const QString& holder, const std::optional<QString>& lastHolder,
                        const std::optional<QDateTime>& lastAt, const QDateTime& now, bool sentThisRun = true);
// Lines about profiles that could not be read; none here.
QStringList browserUnreadLines(const BrowserExtensionVerdict& verdict);

// How the extensions page was offered, each with its result text key.
enum class BrowserExtLaunch { opened, copied, copiedOnly };
// "browser_ext_opened", "browser_ext_copied", "browser_ext_copied_only".
QString stringsKey(BrowserExtLaunch launch);

struct BrowserExtLaunchPlan {
    QString browser;   // empty: none
    QString address;
    QString profile;   // empty: none
    bool opensDirectly = false;
};

BrowserExtLaunchPlan browserExtLaunchPlanFor(const BrowserExtensionVerdict& verdict);
// The found extension's own page; never one here.
std::optional<QString> browserExtensionOwnPage(const BrowserExtensionVerdict& verdict);
// "chrome://extensions".
QString browserExtensionsPageAddress();
// Only an extension's own "chrome-extension://" page opens directly.
bool browserExtensionsPageOpensDirectly(const QString& address);
// "Chrome", "Opera GX", "Яндекс Браузере", ...; "браузере" for any other key.
QString browserDisplayName(const QString& browserKey);
