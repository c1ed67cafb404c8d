// The system check page offscreen over the harness, its reports made by
// scripted probes through the real environment collection: the verdict
// rules, the disk figures and their bounds, warnings only, an inconclusive
// report, the core-files row, the repair control per outcome, the browser
// findings and the fixed card, and the first opening's one collection.
#include "platform/mac/helper_readiness.h"
#include "platform/url_opener_io.h"
#include "shell/tool_pages_fixture.h"
#include "support/failure_kinds.h"
#include "support/repair_steps.h"
#include "support/run_task.h"
#include "support/temp_folder.h"
#include "core/browser_extensions.h"
#include "core/core_failure.h"
#include "core/env_report.h"
#include "core/tunnel_capability.h"
#include "core/update_manager.h"
#include "platform/app_paths.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/screens/system_check_screen.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/kit_accessible.h"

#include "tarnwick/build_settings.h"

#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

#include <gtest/gtest.h>

namespace {

// A conclusive report with nothing wrong; cases change what they test.
EnvReport goodReport()
{
    EnvReport r;
    r.mac = MacEnvFacts{};
    r.mac->helper = QStringLiteral("enabled");
    r.mac->administrator = Probe::yes;
    r.os = QStringLiteral("14.5");
    r.elevated = Probe::yes;
    r.driver = Probe::yes;
    r.core = Probe::yes;
    r.freeMb = 20'000;
    r.conflicts = QStringList{};
    r.checkedAt = QDateTime(QDate(2026, 5, 1), QTime(9, 41), Qt::UTC);
    return r;
}

struct ProbeFixture : ToolPagesFixture {
    EnvReport next = goodReport();
    int probes = 0;
    // The links the controller was asked to open (without the desktop's opener).
    QStringList opened;

    // `desktopOpener`: links go to the desktop's opener, as the program binds it.
    explicit ProbeFixture(bool desktopOpener = false) : ToolPagesFixture(options(this, desktopOpener)) {}
    static ControllerHarness::Options options(ProbeFixture* self, bool desktopOpener)
    {
        ControllerHarness::Options o;
        o.ports = [self, desktopOpener](AppControllerPorts& p) {
            p.envProbePort = [self] {
                ++self->probes;
                return AppControllerPorts::answer(self->next);
            };
            if (desktopOpener) {
                p.openUrlPort = [](QString url) { return openUrl(std::move(url)); };
            } else {
                p.openUrlPort = [self](QString url) {
                    self->opened << url;
                    return AppControllerPorts::answer(true);
                };
            }
        };
        return o;
    }
    // Collects `report` through the real collection.
    void collect(EnvReport report)
    {
        next = std::move(report);
        h.run(h->refreshEnvReport());
        settlePages();
    }
};

QString verdictKey(const QWidget* page)
{
    auto* label = page->findChild<TextLabel*>(QStringLiteral("sys_check_verdict"));
    return label ? label->property("key").toString() : QString();
}

struct FactView {
    QString value;
    QVariant ok;
};

FactView fact(const QWidget* page, const char* name)
{
    auto* row = page->findChild<QWidget*>(QStringLiteral("sys_fact_") + QString::fromLatin1(name));
    if (!row)
        return {QStringLiteral("<none>"), {}};
    return {row->findChild<TextLabel*>(QStringLiteral("sys_fact_value"))->text(),
            row->findChild<QWidget*>(QStringLiteral("sys_fact_mark"))->property("ok")};
}

QStringList findingKeys(const QWidget* page)
{
    QStringList keys;
    for (QWidget* w : page->findChildren<QWidget*>(QStringLiteral("sys_finding")))
        keys << w->property("key").toString();
    return keys;
}

}  // namespace

TEST(SystemCheckVerdict, FirstRuleThatHoldsWins)
{
    const QDateTime at(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
    auto cap = [&](QList<TunnelBlocker> blockers, QList<TunnelWarning> warnings, bool conclusive, bool checked) {
        TunnelCapability c;
        c.blockers = blockers;
        c.warnings = warnings;
        c.conclusive = conclusive;
        if (checked)
            c.checkedAt = at;
        return c;
    };
    struct Case {
        bool collecting;
        TunnelCapability capability;
        const char* key;
        G3Tone tone;
    };
    const Case cases[] = {
        {true, cap({TunnelBlocker::coreMissing}, {}, true, true), "sys_check_running", G3Tone::neutral},
        {false, cap({TunnelBlocker::coreMissing}, {}, true, false), "sys_check_not_run", G3Tone::neutral},
        {false, cap({TunnelBlocker::notElevated}, {}, false, true), "sys_check_blocked", G3Tone::error},
        {false, cap({}, {TunnelWarning::conflictingVpn}, true, true), "sys_check_ok_with_warnings", G3Tone::warn},
        {false, cap({}, {}, true, true), "sys_check_all_ok", G3Tone::success},
        {false, cap({}, {TunnelWarning::driverNotInstalled}, false, true), "sys_check_inconclusive", G3Tone::neutral},
        {false, cap({}, {}, false, true), "sys_check_inconclusive", G3Tone::neutral},
    };
    for (const Case& c : cases) {
        const SystemCheckVerdict v = systemCheckVerdict(c.collecting, c.capability);
        EXPECT_EQ(v.key, QString::fromLatin1(c.key));
        EXPECT_EQ(v.tone, c.tone) << c.key;
    }
    // An undetermined fact takes "all good" away, and nothing else.
    EXPECT_EQ(systemCheckVerdict(false, cap({}, {}, true, true), false).key, QStringLiteral("sys_check_inconclusive"));
    EXPECT_EQ(systemCheckVerdict(false, cap({}, {TunnelWarning::conflictingVpn}, true, true), false).key,
              QStringLiteral("sys_check_ok_with_warnings"));
    EXPECT_EQ(systemCheckVerdict(false, cap({TunnelBlocker::coreMissing}, {}, true, true), false).key,
              QStringLiteral("sys_check_blocked"));
}

TEST(SystemCheckPage, TheFirstOpeningStartsOneCollectionAndNoReportShowsUndeterminedFacts)
{
    ProbeFixture f;
    f.next = EnvReport::placeholder();   // the collection finds nothing
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    settlePages();
    EXPECT_EQ(f.probes, 1);
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_not_run"));
    EXPECT_EQ(childOf(page, QStringLiteral("sys_checked_at")), nullptr);
    const QString unknown = f.h->strings().get(QStringLiteral("sys_check_unknown"));
    EXPECT_EQ(fact(page, "disk").value, unknown);
    EXPECT_FALSE(fact(page, "disk").ok.isValid());
    EXPECT_EQ(fact(page, "os").value, unknown);
    EXPECT_EQ(childOf(page, QStringLiteral("sys_check_findings")), nullptr);

    // With a check made, a later page starts none.
    f.collect(goodReport());
    const int before = f.probes;
    f.push(new SystemCheckScreen(f.h.controller()));
    settlePages();
    EXPECT_EQ(f.probes, before);
}

TEST(SystemCheckPage, DiskFiguresAndTheirBounds)
{
    ProbeFixture f;
    f.collect(goodReport());
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    const Strings s = f.h->strings();
    struct Case {
        qint64 mb;
        QString value;
        bool ok;
        bool blocker;
    };
    const Case cases[] = {
        {63, s.fill("sys_check_free_mb", "n", 63), false, true},
        {64, s.fill("sys_check_free_mb", "n", 64), true, false},
        {1'023, s.fill("sys_check_free_mb", "n", 1'023), true, false},
        {1'024, g3f(s, "sys_free_gb", {{"n", 1}}), true, false},
        {1'536, g3f(s, "sys_free_gb", {{"n", 2}}), true, false},
    };
    for (const Case& c : cases) {
        EnvReport r = goodReport();
        r.freeMb = c.mb;
        f.collect(r);
        EXPECT_EQ(fact(page, "disk").value, c.value) << c.mb;
        EXPECT_EQ(fact(page, "disk").ok, QVariant(c.ok)) << c.mb;
        EXPECT_EQ(findingKeys(page).contains(QStringLiteral("sys_block_no_disk")), c.blocker) << c.mb;
    }
    EXPECT_EQ(fact(page, "disk").value, QStringLiteral("2 ГБ свободно"));
    EnvReport low = goodReport();
    low.freeMb = 10;
    f.collect(low);
    auto* finding = page->findChild<QWidget*>(QStringLiteral("sys_finding"));
    ASSERT_NE(finding, nullptr);
    EXPECT_EQ(labelText(finding, QStringLiteral("sys_finding_text")), s.fill("sys_block_no_disk", "n", 64));
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_blocked"));
}

TEST(SystemCheckPage, WarningsOnlyAndAnInconclusiveReport)
{
    ProbeFixture f;
    EnvReport warned = goodReport();
    warned.driver = Probe::no;
    warned.conflicts = QStringList{QStringLiteral("Other VPN"), QStringLiteral("Corp")};
    f.collect(warned);
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_ok_with_warnings"));
    EXPECT_NE(childOf(page, QStringLiteral("sys_check_findings")), nullptr);
    EXPECT_EQ(findingKeys(page), (QStringList{"sys_warn_driver", "sys_warn_conflict"}));
    EXPECT_EQ(fact(page, "others").value, QStringLiteral("Other VPN, Corp"));
    EXPECT_EQ(fact(page, "others").ok, QVariant(false));
    EXPECT_EQ(fact(page, "driver").ok, QVariant(false));
    EXPECT_NE(childOf(page, QStringLiteral("sys_checked_at")), nullptr);

    EnvReport vague = goodReport();
    vague.mac.reset();   // the platform facts were not read
    f.collect(vague);
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_inconclusive"));
    EXPECT_EQ(childOf(page, QStringLiteral("sys_check_findings")), nullptr);
    EXPECT_EQ(fact(page, "others").value, f.h->strings().get(QStringLiteral("sys_check_none_found")));
}

// What this system has no part of is not listed, and "all good" never
// stands over a fact the check could not determine.
TEST(SystemCheckPage, NoPaymentRowAndNoUnknownFactUnderAllGood)
{
    ProbeFixture f;
    f.collect(goodReport());
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    EXPECT_EQ(fact(page, "payment").value, QStringLiteral("<none>"));
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_all_ok"));
    for (const QString& text : kitVisibleTexts(page))
        EXPECT_NE(text, f.h->strings().get(QStringLiteral("sys_check_unknown")));

    EnvReport unread = goodReport();
    unread.conflicts.reset();   // the other VPNs were not read
    f.collect(unread);
    EXPECT_EQ(fact(page, "others").value, f.h->strings().get(QStringLiteral("sys_check_unknown")));
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_inconclusive"));
}

TEST(SystemCheckPage, APresentCoreIsInPlaceAndAMissingOneOffersTheRepair)
{
    ProbeFixture f;
    f.collect(goodReport());
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    const Strings s = f.h->strings();
    EXPECT_EQ(fact(page, "files").value, s.get(QStringLiteral("sys_check_files_present")));
    EXPECT_EQ(fact(page, "files").ok, QVariant(true));
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_all_ok"));

    EnvReport missing = goodReport();
    missing.core = Probe::no;
    f.collect(missing);
    EXPECT_EQ(fact(page, "files").value, s.get(QStringLiteral("sys_check_no")));
    EXPECT_EQ(fact(page, "files").ok, QVariant(false));
    EXPECT_EQ(findingKeys(page), QStringList{QStringLiteral("sys_block_core_missing")});

    // The control by the last preparation's outcome.
    struct Case {
        std::optional<RepairPrepareOutcome> outcome;
        const char* problem;   // nullptr: none
        const char* button;
    };
    const Case cases[] = {
        {std::nullopt, nullptr, "repair_action"},
        {RepairPrepareOutcome::busy, nullptr, "repair_action"},
        {RepairPrepareOutcome::checkFailed, "repair_failed_network", "repair_action"},
        {RepairPrepareOutcome::noRelease, "repair_failed_server", "sys_action_reinstall"},
        {RepairPrepareOutcome::channelBehind, "repair_failed_server", "sys_action_reinstall"},
        {RepairPrepareOutcome::rejected, "repair_failed_server", "sys_action_reinstall"},
    };
    for (const Case& c : cases) {
        if (c.outcome)
            repair_steps::repairEndingIn(f.h, *c.outcome);
        f.h->notifyListeners();
        settlePages();
        const QString other = QString::fromLatin1(c.button) == QLatin1String("repair_action")
                                  ? QStringLiteral("sys_action_reinstall")
                                  : QStringLiteral("repair_action");
        auto* button = childOf<QAbstractButton>(page, QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(childOf(page, other), nullptr);
        EXPECT_EQ(labelText(page, QStringLiteral("sys_repair_problem")),
                  c.problem ? s.get(QString::fromLatin1(c.problem)) : QStringLiteral("<none>"));
    }

    // The website button opens the download page; a running repair disables the repair button.
    childOf<QAbstractButton>(page, QStringLiteral("sys_action_reinstall"))->click();
    f.h.drain();
    EXPECT_EQ(f.opened, QStringList{QStringLiteral("https://tarnwick.net/download")});
    const auto running = repair_steps::repairLeftRunning(f.h);
    f.h->notifyListeners();
    settlePages();
    EXPECT_FALSE(childOf<QAbstractButton>(page, QStringLiteral("repair_action"))->isEnabled());
}

// As the program wires the page (no opener of a test's own), the website
// button hands the download page to the desktop's opener, found on PATH.
TEST(SystemCheckPage, TheWebsiteButtonHandsTheDownloadPageToTheDesktopsOpener)
{
    TempFolder tools;
    const QString opener = tools.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // PATH comes back however the test ends.
    const std::shared_ptr<const QByteArray> path(new QByteArray(qgetenv("PATH")),
                                                 [](const QByteArray* was) { qputenv("PATH", *was); delete was; });
    qputenv("PATH", tools.path().toLocal8Bit() + ':' + *path);

    ProbeFixture f(true);
    EnvReport missing = goodReport();
    missing.core = Probe::no;
    f.collect(missing);
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    repair_steps::repairEndingIn(f.h, RepairPrepareOutcome::noRelease);
    f.h->notifyListeners();
    settlePages();
    auto* website = childOf<QAbstractButton>(page, QStringLiteral("sys_action_reinstall"));
    ASSERT_NE(website, nullptr);
    website->click();
    EXPECT_TRUE(processEventsUntil([&] {
        return tools.read("args") == QByteArray(build_settings::kDownloadPage) + '\n';
    })) << tools.read("args").toStdString();
}

TEST(SystemCheckPage, TheBrowserFixedCardNeedsAHolderSeenByThisPage)
{
    ProbeFixture f;
    f.collect(goodReport());
    BrowserExtensionVerdict holding;
    holding.holder = BrowserProxyHolder::extension;
    holding.holders = 3;
    holding.candidates = 2;
    f.h.findBrowserVerdict(holding);
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    EXPECT_EQ(findingKeys(page), QStringList{QStringLiteral("browser_ext_found")});
    EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("sys_finding_note")).size(), 2);
    EXPECT_NE(childOf(page, QStringLiteral("browser_ext_open")), nullptr);
    EXPECT_EQ(childOf(page, QStringLiteral("sys_browser_fixed")), nullptr);

    BrowserExtensionVerdict fixed;
    fixed.holder = BrowserProxyHolder::none;
    fixed.source = BrowserCheckSource::recheck;
    f.h.findBrowserVerdict(fixed, true);
    settlePages();
    EXPECT_NE(childOf(page, QStringLiteral("sys_browser_fixed")), nullptr);
    EXPECT_EQ(childOf(page, QStringLiteral("sys_check_findings")), nullptr);

    auto* later = f.push(new SystemCheckScreen(f.h.controller()));
    EXPECT_EQ(childOf(later, QStringLiteral("sys_browser_fixed")), nullptr);
}

// An open page follows its facts through their own signals: the
// controller's change notice is held back the whole time, and a new report
// with the capability judged from it, a repair running and ending, a core
// start refused for want of rights, the browser check's answer and the
// language still reach the page.
TEST(SystemCheckPage, AnOpenPageFollowsItsFactsWithoutTheChangeNotice)
{
    ProbeFixture f;
    f.collect(goodReport());
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    const QSignalBlocker quiet(&f.h.controller());
    const Strings s = f.h->strings();
    ASSERT_EQ(verdictKey(page), QStringLiteral("sys_check_all_ok"));

    EnvReport missing = goodReport();
    missing.core = Probe::no;
    missing.checkedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 15), Qt::UTC);
    f.collect(missing);
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_blocked"));
    EXPECT_EQ(findingKeys(page), QStringList{QStringLiteral("sys_block_core_missing")});
    EXPECT_EQ(fact(page, "files").ok, QVariant(false));
    EXPECT_EQ(labelText(page, QStringLiteral("sys_checked_at")),
              g3f(s, QStringLiteral("sys_checked_at"),
                  {{QStringLiteral("t"), missing.checkedAt->toLocalTime().toString(QStringLiteral("HH:mm"))}}));

    // A repair running holds its button; the channel's failure ends it with its problem.
    const auto running = repair_steps::repairLeftRunning(f.h);
    settlePages();
    ASSERT_NE(childOf<QAbstractButton>(page, QStringLiteral("repair_action")), nullptr);
    EXPECT_FALSE(childOf<QAbstractButton>(page, QStringLiteral("repair_action"))->isEnabled());
    running->fire();
    f.h.drain();
    settlePages();
    EXPECT_TRUE(childOf<QAbstractButton>(page, QStringLiteral("repair_action"))->isEnabled());
    EXPECT_EQ(labelText(page, QStringLiteral("sys_repair_problem")), s.get(QStringLiteral("repair_failed_network")));
    repair_steps::repairEndingIn(f.h, RepairPrepareOutcome::noRelease);
    settlePages();
    EXPECT_NE(childOf(page, QStringLiteral("sys_action_reinstall")), nullptr);

    failure_kinds::failConnectWith(f.h, CoreFailureKind::notElevated);
    settlePages();
    EXPECT_EQ(findingKeys(page),
              (QStringList{QStringLiteral("sys_block_not_elevated"), QStringLiteral("sys_block_core_missing")}));
    EXPECT_EQ(fact(page, "driver").value, s.get(QStringLiteral("sys_check_helper_no_rights")));

    BrowserExtensionVerdict holding;
    holding.holder = BrowserProxyHolder::extension;
    f.h.findBrowserVerdict(holding);
    settlePages();
    EXPECT_EQ(findingKeys(page).value(0), QStringLiteral("browser_ext_found"));

    f.h.controller().setLanguage(AppLanguage::en);
    settlePages();
    EXPECT_EQ(page->findChild<TextLabel*>(QStringLiteral("sys_check_verdict"))->text(),
              Strings(AppLanguage::en).get(QStringLiteral("sys_check_blocked")));
}

TEST(SystemCheckPage, ActionRowAndWritingToSupport)
{
    ProbeFixture f;
    f.collect(goodReport());
    f.stack->push(new QWidget);   // a page above the shell
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    EXPECT_NE(childOf(page, QStringLiteral("logs_open_folder")), nullptr);
    const QString draft = f.h->buildSupportDraft();
    childOf<QAbstractButton>(page, QStringLiteral("sys_check_support"))->click();
    settlePages();
    EXPECT_EQ(f.stack->depth(), 1);
    EXPECT_EQ(f.h->takeSupportDraft(), draft);

    ScopedEnv noHome;
    noHome.set("TARNWICK_HOME", std::nullopt).set("HOME", std::nullopt);
    auto* bare = f.push(new SystemCheckScreen(f.h.controller()));
    EXPECT_EQ(childOf(bare, QStringLiteral("logs_open_folder")), nullptr);
    EXPECT_NE(childOf(bare, QStringLiteral("sys_check_support")), nullptr);
}

TEST(SystemCheckPage, CheckingAgainShowsTheRingForItsLeastTimeThenTheNewResult)
{
    ProbeFixture f;
    f.collect(goodReport());
    auto* page = f.push(new SystemCheckScreen(f.h.controller(), nullptr, f.h.clock.timerFactory()));
    ASSERT_EQ(verdictKey(page), QStringLiteral("sys_check_all_ok"));
    ASSERT_EQ(childOf(page, QStringLiteral("sys_check_ring")), nullptr);
    EnvReport later = goodReport();
    later.checkedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 15), Qt::UTC);
    later.driver = Probe::no;   // the new report says something else
    f.next = later;
    const int before = f.probes;

    childOf<QAbstractButton>(page, QStringLiteral("sys_check_recheck"))->click();
    f.h.drain();
    settlePages();
    // The collection is already over; the page still shows it running.
    EXPECT_EQ(f.probes, before + 1);
    EXPECT_FALSE(f.h->envReportRunning());
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_running"));
    auto* ring = childOf<BusyRing>(page, QStringLiteral("sys_check_ring"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisibleTo(page));
    EXPECT_EQ(childOf(page, QStringLiteral("sys_check_recheck")), nullptr);
    EXPECT_EQ(childOf(page, QStringLiteral("sys_checked_at")), nullptr);

    f.h.advance(Millis{799});   // the ring stays 800 ms at least
    settlePages();
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_running"));
    f.h.advance(Millis{1});
    settlePages();
    EXPECT_EQ(verdictKey(page), QStringLiteral("sys_check_ok_with_warnings"));
    EXPECT_EQ(childOf(page, QStringLiteral("sys_check_ring")), nullptr);
    EXPECT_EQ(labelText(page, QStringLiteral("sys_checked_at")),
              g3f(f.h->strings(), QStringLiteral("sys_checked_at"),
                  {{QStringLiteral("t"), later.checkedAt->toLocalTime().toString(QStringLiteral("HH:mm"))}}));
    EXPECT_NE(childOf(page, QStringLiteral("sys_check_recheck")), nullptr);
}

// Checking again from a page scrolled down to its facts: the page with the
// new result opens where the reader was, not back at its top. From the foot
// of the page too, though the running page is shorter (its facts wait for
// the new report) and pulls the list up meanwhile.
TEST(SystemCheckPage, ACheckMadeAgainKeepsWhereThePageIsScrolled)
{
    for (const bool foot : {false, true}) {
        SCOPED_TRACE(foot ? "from the foot" : "from the facts");
        ProbeFixture f;
        f.collect(goodReport());
        f.window.resize(900, 420);
        f.stack->resize(900, 420);
        auto* page = f.push(new SystemCheckScreen(f.h.controller(), nullptr, f.h.clock.timerFactory()));
        // The page shown now (one made before it may still await its deletion).
        auto list = [page]() -> QScrollArea* {
            for (QScrollArea* area : page->findChildren<QScrollArea*>(QStringLiteral("sys_check_list")))
                if (area->isVisible())
                    return area;
            return nullptr;
        };
        ASSERT_NE(list(), nullptr);
        QScrollBar* bar = list()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 120);
        const int target = foot ? bar->maximum() : 120;
        bar->setValue(target);
        settlePages();
        const QScrollArea* before = list();

        childOf<QAbstractButton>(page, QStringLiteral("sys_check_recheck"))->click();
        f.h.drain();
        settlePages();
        ASSERT_EQ(verdictKey(page), QStringLiteral("sys_check_running"));
        f.h.advance(Millis{800});
        settlePages();
        ASSERT_EQ(verdictKey(page), QStringLiteral("sys_check_all_ok"));
        ASSERT_NE(list(), nullptr);
        EXPECT_NE(list(), before) << "the page with the result is a new one";
        EXPECT_EQ(list()->verticalScrollBar()->value(), target);
    }
}

TEST(SystemCheckPage, TheHelperRowTellsInstalledFromRunning)
{
    ProbeFixture f;
    f.collect(goodReport());
    auto* page = f.push(new SystemCheckScreen(f.h.controller()));
    const Strings s = f.h->strings();
    struct Case {
        const char* helper;   // the window program's word
        Probe driver;
        QString helperValue;
        bool helperOk;
        QStringList findings;
    };
    const Case cases[] = {
        {"enabled", Probe::yes, s.get("sys_check_helper_running"), true, {}},
        {"notRunning", Probe::no, s.get("sys_check_not_running"), false,
         {systemdRuns() ? "sys_warn_helper_not_running" : "sys_warn_helper_not_running_by_hand"}},
        {"notRegistered", Probe::no, s.get("sys_check_not_installed"), false, {"sys_warn_driver"}},
    };
    for (const Case& c : cases) {
        EnvReport r = goodReport();
        r.mac->helper = QString::fromLatin1(c.helper);
        r.driver = c.driver;
        f.collect(r);
        EXPECT_EQ(fact(page, "driver").value, c.helperValue) << c.helper;
        EXPECT_EQ(fact(page, "driver").ok, QVariant(c.helperOk)) << c.helper;
        EXPECT_EQ(findingKeys(page), c.findings) << c.helper;
    }
    // The helper not running tells the user how to start it: the unit where
    // systemd runs, the helper's own command line where it does not.
    EXPECT_TRUE(s.get("sys_warn_helper_not_running").contains("systemctl start ru.tarnwick.mac.daemon.service"));
    const QString byHand = s.fill("sys_warn_helper_not_running_by_hand", "command", helperStartCommand());
    EXPECT_TRUE(byHand.contains(QStringLiteral("«") + helperStartCommand() + QStringLiteral("»"))) << byHand.toStdString();
    EXPECT_TRUE(helperStartCommand().startsWith(QString::fromUtf8(build_settings::kHelperInstallDir) +
                                                QStringLiteral("/ru.tarnwick.mac.helper --core ")));
    EXPECT_FALSE(byHand.contains("systemctl"));
}

// The verdict drawn on the shown page follows the rows drawn under it: no
// row marked with a cross stands under "all good", and a helper whose core
// start was refused for want of rights reads as a blocker with the steps
// that fit this user, although the report saw the helper answer.
TEST(SystemCheckPage, TheVerdictFollowsTheRowsAndTheHelpersRefusedRightsBlock)
{
    struct Case {
        const char* name;
        Probe elevated;
        Probe administrator;   // the user's own rights
        bool refusedForRights; // the last connect failed: the helper lacks its rights
        const char* verdict;
        const char* adminValue;
        QStringList findings;
        bool asksAnAdministrator;
    };
    const Case cases[] = {
        {"fine, the user no administrator", Probe::yes, Probe::no, false, "sys_check_all_ok", "sys_check_no", {}, false},
        {"fine, the user an administrator", Probe::yes, Probe::yes, false, "sys_check_all_ok", "sys_check_yes", {}, false},
        {"refused, the user no administrator", Probe::yes, Probe::no, true, "sys_check_blocked", "sys_check_no",
         {"sys_block_not_elevated"}, true},
        {"refused, the user an administrator", Probe::yes, Probe::yes, true, "sys_check_blocked", "sys_check_yes",
         {"sys_block_not_elevated"}, false},
        {"refused and reported", Probe::no, Probe::yes, true, "sys_check_blocked", "sys_check_yes",
         {"sys_block_not_elevated"}, false},
        {"reported without a connect", Probe::no, Probe::unknown, false, "sys_check_blocked", "sys_check_unknown",
         {"sys_block_not_elevated"}, false},
    };
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (language == AppLanguage::en ? " en" : " ru"));
            ProbeFixture f;
            f.h.controller().setLanguage(language);
            EnvReport r = goodReport();
            r.elevated = c.elevated;
            r.mac->administrator = c.administrator;
            if (c.refusedForRights)
                failure_kinds::failConnectWith(f.h, CoreFailureKind::notElevated);
            f.collect(r);
            auto* page = f.push(new SystemCheckScreen(f.h.controller()));
            const Strings s = f.h->strings();
            auto* verdict = page->findChild<TextLabel*>(QStringLiteral("sys_check_verdict"));
            ASSERT_TRUE(verdict && verdict->isVisible());
            EXPECT_EQ(verdict->text(), s.get(QString::fromLatin1(c.verdict)));
            EXPECT_EQ(fact(page, "admin").value, s.get(QString::fromLatin1(c.adminValue)));
            EXPECT_EQ(findingKeys(page), c.findings);
            bool anyCross = false;
            for (QWidget* mark : page->findChildren<QWidget*>(QStringLiteral("sys_fact_mark")))
                anyCross = anyCross || (mark->isVisible() && mark->property("ok") == QVariant(false));
            EXPECT_EQ(anyCross, verdict->text() != s.get(QStringLiteral("sys_check_all_ok")));
            // Nor a question mark: a known "no" shows its value without one.
            if (verdict->text() == s.get(QStringLiteral("sys_check_all_ok"))) {
                for (QWidget* mark : page->findChildren<QWidget*>(QStringLiteral("sys_fact_mark")))
                    EXPECT_FALSE(mark->isVisible() && !mark->property("ok").isValid());
            }

            QStringList drawn;
            for (auto* row : page->findChildren<QWidget*>(QStringLiteral("sys_finding")))
                for (auto* label : row->findChildren<TextLabel*>())
                    if (label->isVisible())
                        drawn << label->text();
            const QString text = drawn.join(QLatin1Char('\n'));
            EXPECT_EQ(text.contains(s.get(QStringLiteral("sys_block_ask_admin"))), c.asksAnAdministrator) << text.toStdString();
            if (!c.findings.isEmpty()) {
                // On this system the helper is a systemd service; the home
                // screen's error tile offers no retry to press.
                EXPECT_TRUE(text.contains(QStringLiteral("systemctl restart ru.tarnwick.mac.daemon.service"))) << text.toStdString();
                EXPECT_FALSE(text.contains(s.get(QStringLiteral("connect_retry")))) << text.toStdString();
            }
        }
    }
}
