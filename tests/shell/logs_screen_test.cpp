// The log page offscreen over the harness: stamps shortened to the time of
// day, the core log read by the real reader from a temporary home at every
// switch, the raw text copied, the empty and failed reads, the folder
// button, sending to support, and one formatting per event-loop turn.
#include "shell/tool_pages_fixture.h"
#include "platform/app_paths.h"
#include "ui/design_variants.h"
#include "ui/screens/logs_screen.h"
#include "support/raise_count.h"

#include <QDir>
#include <QFile>
#include <QBoxLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

void writeCoreLog(const QByteArray& text, const QString& name = QStringLiteral("core.log"))
{
    const QString folder = AppPaths::logs().value();
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The monospaced view the page shows its lines in.
const QPlainTextEdit* logView(const LogsScreen* page)
{
    auto* view = page->findChild<QPlainTextEdit*>(QStringLiteral("logs_view"));
    EXPECT_NE(view, nullptr);
    return view;
}

QString viewText(const LogsScreen* page)
{
    const QPlainTextEdit* view = logView(page);
    return view ? view->toPlainText() : QString();
}

// The dimmed ranges laid over line `block`: {start, length} each.
QList<QPair<int, int>> dimmedIn(const LogsScreen* page, int block)
{
    QList<QPair<int, int>> out;
    const QPlainTextEdit* view = logView(page);
    if (!view)
        return out;
    const QTextBlock b = view->document()->findBlockByNumber(block);
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
        out << qMakePair(r.start, r.length);
    return out;
}

// Waits until the view shows `text` (a read of the core log lands a turn later).
bool viewShows(const LogsScreen* page, const QString& text)
{
    return settleUntil([&] { return viewText(page) == text; });
}

// The log the source switch has selected: 0 the app's, 1 the core's.
int shownSource(const LogsScreen* page)
{
    auto* source = childOf<SegmentedControl>(page, QStringLiteral("logs_source"));
    if (!source)
        return -1;
    const QList<SegmentButton*> segments = source->findChildren<SegmentButton*>();
    for (int i = 0; i < segments.size(); ++i)
        if (segments[i]->isChecked())
            return i;
    return -1;
}

// The source switch turned to the core log, as the user presses it.
void showCoreLog(LogsScreen* page)
{
    auto* core = childOf<QAbstractButton>(page, QStringLiteral("logs_source_core"));
    ASSERT_NE(core, nullptr);
    core->click();
}

}  // namespace

TEST(LogsPage, StampsShowTheTimeOfDayAndCopyGivesTheRawLines)
{
    ToolPagesFixture f;
    const QByteArray raw = "2025-03-01T10:15:30.123+03:00 core started\n"
                           "2025-03-01T10:15:30Z inbound ready\n"
                           "10:15:30 bare time stays";
    writeCoreLog(raw);
    auto* page = f.push(new LogsScreen(f.h.controller()));
    showCoreLog(page);
    ASSERT_TRUE(
        viewShows(page, QStringLiteral("10:15:30  core started\n10:15:30  inbound ready\n10:15:30 bare time stays")));
    // The shortened stamp is dimmed, the rest of the line and an unstamped line are not.
    const QList<QPair<int, int>> stamp{qMakePair(0, 8)};
    EXPECT_EQ(dimmedIn(page, 0), stamp);
    EXPECT_EQ(dimmedIn(page, 1), stamp);
    EXPECT_TRUE(dimmedIn(page, 2).isEmpty());

    childOf<QAbstractButton>(page, QStringLiteral("logs_copy"))->click();
    settleUntil([&] { return !f.h.clipboard.isEmpty(); });
    ASSERT_EQ(f.h.clipboard.size(), 1);
    EXPECT_EQ(f.h.clipboard.first(), QString::fromUtf8(raw));
    EXPECT_TRUE(settleUntil([&] { return f.snackKey() == QStringLiteral("logs_copied"); }));
}

TEST(LogsPage, EachSwitchToTheCoreLogAndEachRefreshReadsItAgain)
{
    ToolPagesFixture f;
    writeCoreLog("first");
    auto* page = f.push(new LogsScreen(f.h.controller()));
    EXPECT_EQ(shownSource(page), 0);   // the app log at first

    childOf<QAbstractButton>(page, QStringLiteral("logs_source_core"))->click();
    ASSERT_TRUE(viewShows(page, QStringLiteral("first")));

    writeCoreLog("second");
    childOf<QAbstractButton>(page, QStringLiteral("logs_source_app"))->click();
    settlePages();
    EXPECT_EQ(shownSource(page), 0);
    childOf<QAbstractButton>(page, QStringLiteral("logs_source_core"))->click();
    ASSERT_TRUE(viewShows(page, QStringLiteral("second")));

    writeCoreLog("third");
    childOf<QAbstractButton>(page, QStringLiteral("logs_refresh"))->click();
    ASSERT_TRUE(viewShows(page, QStringLiteral("third")));
}

TEST(LogsPage, NoFilesShowADashAndAFailedReadShowsItsError)
{
    ToolPagesFixture f;
    auto* empty = f.push(new LogsScreen(f.h.controller()));
    showCoreLog(empty);
    settlePages(8);
    EXPECT_EQ(viewText(empty), QStringLiteral("—"));

    auto failing = []() -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("permission denied");
        co_return std::nullopt;
    };
    auto* broken = f.push(new LogsScreen(f.h.controller(), nullptr, failing));
    showCoreLog(broken);
    EXPECT_TRUE(viewShows(broken, QStringLiteral("failed to read core.log: permission denied")));
}

TEST(LogsPage, TheFolderButtonNeedsALogsFolder)
{
    ToolPagesFixture f;
    auto* withFolder = f.push(new LogsScreen(f.h.controller()));
    EXPECT_NE(childOf(withFolder, QStringLiteral("logs_open_folder")), nullptr);

    ScopedEnv noHome;
    noHome.set("TARNWICK_HOME", std::nullopt).set("HOME", std::nullopt);
    ASSERT_FALSE(AppPaths::logs().has_value());
    auto* without = f.push(new LogsScreen(f.h.controller()));
    EXPECT_EQ(childOf(without, QStringLiteral("logs_open_folder")), nullptr);
    EXPECT_NE(childOf(without, QStringLiteral("logs_copy")), nullptr);
}

TEST(LogsPage, SendingPopsToTheRootWithTheDraft)
{
    ToolPagesFixture f;
    f.h.log(QStringLiteral("something worth reading"));
    f.push(new LogsScreen(f.h.controller()));
    auto* page = f.push(new LogsScreen(f.h.controller()));
    ASSERT_EQ(f.stack->depth(), 3);
    const QString draft = f.h->buildSupportDraft();
    const RaiseCount before(f.h->supportTabSignal());

    childOf<QAbstractButton>(page, QStringLiteral("logs_send"))->click();
    settlePages();
    EXPECT_EQ(f.stack->depth(), 1);
    EXPECT_EQ(before.count(), 1);
    EXPECT_EQ(f.h->takeSupportDraft(), draft);
}

TEST(LogsPage, TheAppLogFollowsOncePerEventLoopTurn)
{
    ToolPagesFixture f;
    auto* page = f.push(new LogsScreen(f.h.controller()));
    const QPlainTextEdit* view = logView(page);
    ASSERT_NE(view, nullptr);
    int laidOut = 0;
    QObject::connect(view, &QPlainTextEdit::textChanged, page, [&] { ++laidOut; });
    for (int i = 0; i < 20; ++i)
        f.h.log(QStringLiteral("line %1").arg(i));
    settlePages();
    EXPECT_EQ(laidOut, 1);
    EXPECT_TRUE(viewText(page).endsWith(QStringLiteral("line 19")));
}

TEST(LogsPage, TheBarWrapsOnANarrowPage)
{
    ToolPagesFixture f;
    auto* page = f.push(new LogsScreen(f.h.controller()));
    auto* bar = qobject_cast<QBoxLayout*>(childOf(page, QStringLiteral("logs_bar"))->layout());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->direction(), QBoxLayout::LeftToRight);
    f.stack->resize(480, 700);
    settlePages();
    EXPECT_EQ(bar->direction(), QBoxLayout::TopToBottom);
}
