// The quest tab drawn offscreen over the controller harness, whose quest
// and referral members talk real HTTPS to the backend double's engagement
// endpoints: the placeholders, the marks and the tracker, the bodies per
// state, links and copies on the fake clock, server colours, the report form
// with its local checks and the server's refusals, and the friends page.
#include "ui/screens/friends_view.h"
#include "ui/screens/quest_screen.h"
#include "ui/state/app_controller.h"
#include "ui/strings.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/kit_text_area.h"
#include "ui/widgets/quest_decor.h"
#include "ui/widgets/text_label.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/ui_scale.h"

#include "backend_double/engagement_endpoints.h"
#include "tools/account_backend.h"

#include "over_https.h"
#include "support/animation_clock.h"
#include "support/busy_shown.h"
#include "support/glyph_ink.h"
#include "support/controller_harness.h"
#include "support/run_task.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <QSignalBlocker>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMouseEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::EngagementEndpoints;

namespace {

const QString kToken = QStringLiteral("session-1");

struct QuestTab : ::testing::Test {
    OverHttps net;
    AccountBackend& backend = net.backend;
    std::unique_ptr<EngagementEndpoints> engagement;
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<QuestScreen> screen;
    Strings s{AppLanguage::ru};

    void SetUp() override
    {
        if (!backend.start())
            GTEST_SKIP() << "the backend double cannot listen";
        engagement = std::make_unique<EngagementEndpoints>(backend.server);
        h = net.harness();
        s = h->controller().strings();
    }

    void TearDown() override
    {
        screen.reset();
        if (h) {
            backend.server.closeConnections();
            processEventsUntil([] { return false; }, 50ms);
        }
        h.reset();
    }

    void signIn(const QString& token = kToken) { h->seedSession(token, std::nullopt); }

    // Reads the campaign as the controller would; the double answers in real time.
    void read()
    {
        h->run(h->refreshQuest(QStringLiteral("старт"), true), 0ms);
        settle();
    }

    QuestScreen& open(bool visible = true)
    {
        screen = std::make_unique<QuestScreen>(h->controller(), h->clock.timerFactory(), h->clock.wall());
        screen->resize(760, 2400);
        screen->show();
        screen->setTabVisible(visible);
        settle();
        return *screen;
    }

    // Lets coalesced rebuilds and queued deliveries run.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            drainPostedEvents();
    }

    bool until(const std::function<bool()>& condition)
    {
        const bool held = processEventsUntil(condition, 5s);
        settle();
        return held;
    }

    // The shown widget with the key (pages being replaced are hidden).
    template <typename T = QWidget>
    T* shown(const QString& key) const
    {
        for (T* w : screen->findChildren<T*>(key)) {
            if (w->isVisibleTo(screen.get()))
                return w;
        }
        return nullptr;
    }
    QString textOf(const QString& key) const
    {
        if (auto* label = shown<TextLabel>(key))
            return label->text();
        if (auto* balanced = shown<G2BalancedText>(key))
            return balanced->findChild<TextLabel*>()->text();
        if (auto* w = shown(key)) {
            if (auto* inner = w->findChild<TextLabel*>())
                return inner->text();
        }
        return {};
    }
    void press(const QString& key)
    {
        auto* button = shown<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        ASSERT_TRUE(button->isEnabled()) << key.toStdString();
        button->click();
        settle();
    }
    int clicks(const QString& name) { return h->questClicks(name); }
    qsizetype reads(const QString& path = QStringLiteral("/app/v1/quest"))
    {
        return backend.server.requestsTo(QStringLiteral("GET"), path).size();
    }
    qsizetype posts(const QString& path) { return backend.server.requestsTo(QStringLiteral("POST"), path).size(); }
    QStringList markTexts() const
    {
        QStringList out;
        for (QWidget* w : screen->findChildren<QWidget*>(QStringLiteral("quest_mark"))) {
            if (w->isVisibleTo(screen.get()))
                out << w->property("text").toString() + (w->property("urgent").toBool() ? "!" : "");
        }
        return out;
    }
    QString isoIn(Millis from)
    {
        return h->clock.wall()().addMSecs(from.count()).toString(Qt::ISODate);
    }
};

// ---- placeholders and heading ---------------------------------------------------------------------

TEST_F(QuestTab, PlaceholdersBeforeACampaignAndTheForcedRetry)
{
    open(false);
    EXPECT_TRUE(shown(QStringLiteral("quest_sign_in"))) << "signed out: the sign-in prompt";
    EXPECT_EQ(textOf(QStringLiteral("quest_title")), s.get("quest_title"));

    signIn();
    h->controller().notifyListeners();
    settle();
    EXPECT_EQ(textOf(QStringLiteral("quest_loading")), s.get("quest_loading"));

    engagement->questDown = true;
    read();
    EXPECT_EQ(textOf(QStringLiteral("quest_retry_text")), s.get("quest_load_failed"));
    const qsizetype before = reads();
    engagement->questDown = false;
    press(QStringLiteral("quest_retry"));
    ASSERT_TRUE(until([&] { return reads() == before + 1 && h->controller().quest().has_value(); }))
        << "the retry forces a read at once";

    engagement->quest = Json();
    read();
    EXPECT_EQ(textOf(QStringLiteral("quest_none")), s.get("quest_none"));

    engagement->quest = Json::parse(R"({"id": "q_x", "rev": 1, "status": "active", "tab": true,
        "tabTitle": "Акция", "title": "   "})");
    read();
    EXPECT_EQ(textOf(QStringLiteral("quest_title")), "Акция") << "a blank title gives the tab title";
}

TEST_F(QuestTab, DeadlineAndSlotMarks)
{
    struct Case {
        const char* name;
        std::optional<Millis> endsIn;
        std::optional<int> freeSlots;
        QStringList marks;
        int endsSeen;
    };
    signIn();
    const QList<Case> cases = {
        {"23 h", 23h, std::nullopt, {s.get("quest_ends_today") + "!"}, 1},
        {"49 h", 49h, std::nullopt, {s.fill("quest_ends_days", "n", s.daysLabel(2))}, 1},
        {"one minute past", -1min, std::nullopt, {s.get("quest_ended")}, 0},
        {"10 slots", std::nullopt, 10, {s.fill("quest_slots_left", "n", 10) + "!"}, 0},
        {"11 slots", std::nullopt, 11, {s.fill("quest_slots_left", "n", 11)}, 0},
        {"no slot", std::nullopt, 0, {s.get("quest_slots_gone")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h->quests().restoreSettings(SettingsReader(Json{{"questClicks", Json::object()}}, {}, {}));
        engagement->quest.erase("endsAt");
        engagement->quest.erase("slotsLeft");
        if (c.endsIn)
            engagement->quest["endsAt"] = isoIn(*c.endsIn).toStdString();
        if (c.freeSlots)
            engagement->quest["slotsLeft"] = *c.freeSlots;
        read();
        open();
        EXPECT_EQ(markTexts(), c.marks);
        EXPECT_EQ(clicks("quest_ends_seen"), c.endsSeen);
    }
    // No slot left: the closed reason stands where the start button was.
    EXPECT_FALSE(shown(QStringLiteral("quest_start")));
    EXPECT_EQ(textOf(QStringLiteral("quest_closed")), s.get("quest_slots_gone"));
}

// An open tab follows its facts through their own signals: the controller's
// change notice is held back the whole time, and a session, a quest read and
// a deadline that comes nearer on the clock still reach the page.
TEST_F(QuestTab, AnOpenTabFollowsItsFactsWithoutTheChangeNotice)
{
    engagement->quest.erase("slotsLeft");
    engagement->quest["endsAt"] = isoIn(25h).toStdString();
    // Behind the tab bar, so that the reads are the test's own.
    open(false);
    const QSignalBlocker quiet(&h->controller());
    EXPECT_TRUE(shown(QStringLiteral("quest_sign_in")));
    signIn();
    settle();
    EXPECT_EQ(textOf(QStringLiteral("quest_loading")), s.get("quest_loading"));
    read();
    EXPECT_EQ(markTexts(), QStringList{s.fill("quest_ends_days", "n", s.daysLabel(1))});
    // Two hours on, the minute tick finds the deadline within the day.
    h->clock.setWall(h->clock.wall()().addSecs(2 * 3600));
    h->advance(60s);
    settle();
    EXPECT_EQ(markTexts(), QStringList{s.get("quest_ends_today") + "!"});
}

// The reward pill and the marks beside it stand on one line at one height,
// each drawn whole: no mark lower than the pill, no text cut at its foot.
TEST_F(QuestTab, TheRewardAndTheMarksStandOnOneLineWhole)
{
    signIn();
    engagement->quest["reward"] = "+14 дней";
    engagement->quest["slotsLeft"] = 25;
    engagement->quest["endsAt"] = isoIn(49h).toStdString();
    read();
    open();
    QWidget* reward = shown(QStringLiteral("quest_reward_pill"));
    ASSERT_NE(reward, nullptr);
    QList<QWidget*> marks;
    for (QWidget* w : screen->findChildren<QWidget*>(QStringLiteral("quest_mark")))
        if (w->isVisibleTo(screen.get()))
            marks << w;
    ASSERT_EQ(marks.size(), 2);
    const QRect pill(reward->mapTo(screen.get(), QPoint()), reward->size());
    for (QWidget* mark : marks) {
        SCOPED_TRACE(mark->property("text").toString().toStdString());
        const QRect box(mark->mapTo(screen.get(), QPoint()), mark->size());
        EXPECT_EQ(box.top(), pill.top());
        EXPECT_EQ(box.height(), pill.height());
        auto* text = mark->findChild<TextLabel*>(QStringLiteral("quest_mark_text"));
        ASSERT_NE(text, nullptr);
        const QRect inside(text->mapTo(mark, QPoint()), text->size());
        EXPECT_TRUE(mark->rect().contains(inside)) << "the text is cut by its chip";
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    }
}

TEST_F(QuestTab, HidingAndShowingOpensTheScreenAgainAndRecordsTheDeadlineAgain)
{
    signIn();
    engagement->quest["endsAt"] = isoIn(49h).toStdString();
    read();
    open();
    EXPECT_EQ(clicks("quest_ends_seen"), 1);
    h->controller().notifyListeners();
    settle();
    EXPECT_EQ(clicks("quest_ends_seen"), 1) << "once per showing";
    const qsizetype before = reads();
    h->advance(31s);
    screen->setTabVisible(false);
    screen->setTabVisible(true);
    ASSERT_TRUE(until([&] { return reads() == before + 1; })) << "opening the tab reads the quest again";
    EXPECT_EQ(clicks("quest_ends_seen"), 2);
}

// ---- tracker and bodies ---------------------------------------------------------------------------

TEST_F(QuestTab, TheTrackerFollowsTheParticipation)
{
    struct Case {
        const char* state;
        int step;
        bool failed;
    };
    signIn();
    read();
    open();
    for (const Case& c : {Case{"available", 0, false}, Case{"started", 1, false}, Case{"submitted", 2, false},
                          Case{"approved", 4, false}, Case{"rejected", 2, true}}) {
        SCOPED_TRACE(c.state);
        engagement->questState = QString::fromLatin1(c.state);
        read();
        QWidget* progress = shown(QStringLiteral("quest_progress"));
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->property("current").toInt(), c.step);
        EXPECT_EQ(progress->property("failed").toBool(), c.failed);
    }
    engagement->questState = QStringLiteral("paused_forever");
    read();
    EXPECT_FALSE(shown(QStringLiteral("quest_progress")));
    EXPECT_EQ(textOf(QStringLiteral("quest_retry_text")), s.get("quest_unknown_state"));
}

TEST_F(QuestTab, ApprovedAndRejectedBodies)
{
    signIn();
    engagement->questState = QStringLiteral("approved");
    engagement->rewardDays = 30;
    read();
    open();
    QWidget* status = shown(QStringLiteral("quest_status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->property("body").toString(), s.fill("quest_reward_days", "n", 30)) << "one line, no date";

    engagement->questState = QStringLiteral("rejected");
    read();
    status = shown(QStringLiteral("quest_status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->property("body").toString(), s.get("quest_rejected_no_reason"));
    press(QStringLiteral("quest_support"));
    EXPECT_EQ(clicks("quest_support"), 1);
}

TEST_F(QuestTab, ATaskOfNumberedLinesIsAStepsListAndAnythingElseParagraphs)
{
    struct Case {
        const char* task;
        QStringList steps;   // empty: paragraphs
    };
    signIn();
    engagement->questState = QStringLiteral("started");
    read();
    open();
    for (const Case& c : {Case{"1. Откройте магазин\n2) Напишите отзыв", {"Откройте магазин", "Напишите отзыв"}},
                          Case{"1. Только один шаг", {}},
                          Case{"1. Откройте https://store.example.com\n2) Напишите отзыв", {}}}) {
        SCOPED_TRACE(c.task);
        engagement->quest["task"] = c.task;
        read();
        QWidget* steps = shown(QStringLiteral("quest_task_steps"));
        if (c.steps.isEmpty()) {
            EXPECT_FALSE(steps);
            EXPECT_TRUE(shown(QStringLiteral("quest_task_paragraph")));
        } else {
            ASSERT_TRUE(steps);
            EXPECT_EQ(steps->property("steps").toStringList(), c.steps);
        }
    }
}

TEST_F(QuestTab, ServerTextStaysTextAndFourAddressesGiveThreeCopyButtons)
{
    signIn();
    engagement->quest["intro"] =
        "<b>Не разметка</b> https://a.example.com https://b.example.com\n\nhttps://c.example.com https://d.example.com";
    read();
    open();
    auto* paragraph = shown<QLabel>(QStringLiteral("quest_intro_paragraph"));
    ASSERT_TRUE(paragraph);
    EXPECT_TRUE(paragraph->text().contains("&lt;b&gt;")) << paragraph->text().toStdString();
    EXPECT_TRUE(paragraph->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(shown(QStringLiteral("quest_copy_link_3")));
    EXPECT_FALSE(shown(QStringLiteral("quest_copy_link_4")));
}

TEST_F(QuestTab, TheCopiedLookLastsTwoSecondsFromTheLastCopyAndAFailureIsShown)
{
    signIn();
    engagement->quest["intro"] = "Ссылка: https://a.example.com/x";
    read();
    open();
    const auto copied = [&] {
        auto* b = shown(QStringLiteral("quest_copy_link_1"));
        return b && b->property("copied").toBool();
    };
    press(QStringLiteral("quest_copy_link_1"));
    ASSERT_TRUE(until(copied));
    h->advance(1500ms);
    press(QStringLiteral("quest_copy_link_1"));
    ASSERT_TRUE(until([&] { return h->clipboard.size() == 2; }));
    settle();
    h->advance(1500ms);
    settle();
    EXPECT_TRUE(copied()) << "3 s after the first copy, 1.5 s after the second";
    h->advance(500ms);
    settle();
    EXPECT_FALSE(copied());
    EXPECT_EQ(h->clipboard.last(), "https://a.example.com/x");

    h->clipboardFails = true;
    press(QStringLiteral("quest_copy_link_1"));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("quest_copy_note")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("quest_copy_note")), s.get("quest_copy_failed"));
    EXPECT_FALSE(copied());
    EXPECT_EQ(clicks("quest_copy_link"), 3);
}

TEST_F(QuestTab, AnUnreadableIntroColourIsNotAppliedAndReportedOncePerRevision)
{
    signIn();
    engagement->quest["intro"] = "Текст";
    // Unreadable on the surface of either theme.
    engagement->quest["style"] = Json::parse(R"({"intro": {"color": "#FFFFFF", "colorDark": "#000000"}})");
    read();
    open();
    const QString line = QStringLiteral("quest style=low_contrast part=intro");
    ASSERT_TRUE(until([&] { return h->logTexts().count(line) == 1; }));
    auto* paragraph = shown<QLabel>(QStringLiteral("quest_intro_paragraph"));
    ASSERT_TRUE(paragraph);
    const QColor drawn = paragraph->palette().color(QPalette::WindowText);
    EXPECT_NE(drawn, QColor(Qt::white));
    EXPECT_NE(drawn, QColor(Qt::black));
    read();
    h->controller().notifyListeners();
    settle();
    EXPECT_EQ(h->logTexts().count(line), 1) << "the same campaign and revision";
    engagement->quest["rev"] = 4;
    read();
    EXPECT_TRUE(until([&] { return h->logTexts().count(line) == 2; })) << "a new revision reports again";
}

// ---- the report form ------------------------------------------------------------------------------

struct QuestForm : QuestTab {
    void SetUp() override
    {
        QuestTab::SetUp();
        if (IsSkipped())
            return;
        signIn();
        engagement->questState = QStringLiteral("started");
        read();
        open();
    }
    // The answer field as the page names it.
    QuestAnswerInput* input(const QString& key)
    {
        return screen->findChild<QuestAnswerInput*>(QStringLiteral("quest_field_") + key);
    }
    // Puts `text` in the field's editor, a line or a box of lines.
    void type(const QString& key, const QString& text)
    {
        if (auto* line = input(key)->findChild<QLineEdit*>())
            line->setText(text);
        else
            input(key)->findChild<QPlainTextEdit*>()->setPlainText(text);
    }
    // The error the field's frame shows under the answer.
    std::optional<QString> errorUnder(const QString& key)
    {
        if (auto* line = input(key)->findChild<KitTextField*>())
            return line->decoration().error;
        return input(key)->findChild<KitTextArea*>()->decoration().error;
    }
    qsizetype submits() { return posts(QStringLiteral("/app/v1/quest/submit")); }
};

TEST_F(QuestForm, LocalChecksRefuseWithoutARequest)
{
    ASSERT_TRUE(input("link"));
    engagement->quest["form"]["fields"][1]["required"] = true;
    read();
    type("link", "отзыв");
    press(QStringLiteral("quest_submit"));
    EXPECT_EQ(errorUnder("link"), s.get("quest_field_url"));
    EXPECT_EQ(errorUnder("note"), s.get("quest_field_required"));
    type("link", "https://store.example.com/r/1");
    type("note", "   \n  ");
    press(QStringLiteral("quest_submit"));
    EXPECT_FALSE(errorUnder("link"));
    EXPECT_EQ(errorUnder("note"), s.get("quest_field_required")) << "blanks only";
    EXPECT_EQ(submits(), 0);
    EXPECT_FALSE(shown(QStringLiteral("quest_error")));
    // The input refuses more than the field's limit (200 for the note).
    type("note", QString(250, QLatin1Char('a')));
    EXPECT_EQ(input("note")->text().size(), 200);
    auto* counter = input("note")->findChild<TextLabel*>(QStringLiteral("quest_field_counter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(), "200/200");
}

// A marked answer loses its mark as soon as what is typed passes the form's
// checks, not at the next send; an answer still wrong keeps it, and so does
// another field nobody touched.
TEST_F(QuestForm, AFieldsErrorClearsOnceItsAnswerIsValid)
{
    engagement->quest["form"]["fields"][1]["required"] = true;
    read();
    press(QStringLiteral("quest_submit"));
    ASSERT_EQ(errorUnder("link"), s.get("quest_field_required"));
    ASSERT_EQ(errorUnder("note"), s.get("quest_field_required"));

    type("link", "store");
    EXPECT_EQ(errorUnder("link"), s.get("quest_field_required")) << "not a link yet";
    type("link", "https://store.example.com/r/1");
    EXPECT_FALSE(errorUnder("link"));
    EXPECT_EQ(errorUnder("note"), s.get("quest_field_required"));
    type("note", "fine");
    EXPECT_FALSE(errorUnder("note"));
    EXPECT_EQ(submits(), 0);
}

namespace {

QRect drawnRect(QWidget* w, QWidget* top)
{
    return QRect(w->mapTo(top, QPoint()), w->size());
}

}  // namespace

// A report sent with a required answer missing marks the field and leaves
// the page where it was: the send button stays under the pointer.
TEST_F(QuestForm, ARefusedReportKeepsThePageWhereItWas)
{
    engagement->quest["form"]["fields"][1]["required"] = true;
    read();
    screen->resize(760, 420);
    settle();
    auto* pane = qobject_cast<G2Pane*>(shown(QStringLiteral("quest_page")));
    ASSERT_NE(pane, nullptr);
    QScrollBar* bar = pane->scroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(bar->maximum());
    settle();
    auto* send = shown<QAbstractButton>(QStringLiteral("quest_submit"));
    ASSERT_NE(send, nullptr);
    const int sendAt = send->mapTo(screen.get(), QPoint()).y();
    press(QStringLiteral("quest_submit"));
    EXPECT_EQ(errorUnder("note"), s.get("quest_field_required"));
    pane = qobject_cast<G2Pane*>(shown(QStringLiteral("quest_page")));
    ASSERT_NE(pane, nullptr);
    EXPECT_GT(pane->scroll()->verticalScrollBar()->value(), 0) << "the page went back to its top";
    send = shown<QAbstractButton>(QStringLiteral("quest_submit"));
    ASSERT_NE(send, nullptr);
    EXPECT_NEAR(send->mapTo(screen.get(), QPoint()).y(), sendAt, 2);
    EXPECT_EQ(submits(), 0);
}

TEST_F(QuestForm, ThePartsStandApartAndTheAnswersAreKitFields)
{
    const double u = UiScaleBox::scaleOf(screen.get());
    QWidget* pills = shown(QStringLiteral("quest_pills"));
    QWidget* progress = shown(QStringLiteral("quest_progress"));
    QWidget* task = shown(QStringLiteral("quest_task_tile"));
    QWidget* form = shown(QStringLiteral("quest_form_tile"));
    QWidget* submit = shown(QStringLiteral("quest_submit"));
    ASSERT_TRUE(pills && progress && task && form && submit);
    struct Gap {
        const char* what;
        QWidget* above;
        QWidget* below;
    };
    for (const Gap& g : {Gap{"pills to steps", pills, progress}, Gap{"steps to task", progress, task},
                         Gap{"task to form", task, form}, Gap{"form to button", form, submit}}) {
        const int gap = drawnRect(g.below, screen.get()).top() - drawnRect(g.above, screen.get()).bottom() - 1;
        EXPECT_GE(gap, int(16 * u)) << g.what;
    }
    // The pills stand clear of the title above them.
    QWidget* heading = pills->parentWidget();
    while (heading && !qobject_cast<G2Heading*>(heading))
        heading = heading->parentWidget();
    ASSERT_NE(heading, nullptr);
    int titleBottom = -1;
    for (TextLabel* label : heading->findChildren<TextLabel*>())
        if (!pills->isAncestorOf(label) && label->isVisibleTo(heading))
            titleBottom = std::max(titleBottom, drawnRect(label, screen.get()).bottom());
    EXPECT_GE(drawnRect(pills, screen.get()).top() - titleBottom - 1, int(8 * u));

    // The answers are drawn in the kit's rounded box on the neutral surface,
    // not as square system fields.
    const QColor fill = g2ToneColors(screen.get(), G2Tone::neutral).background;
    for (const char* key : {"link", "note"}) {
        SCOPED_TRACE(key);
        auto* box = input(key)->findChild<QWidget*>(QStringLiteral("quest_field_box"));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isVisibleTo(screen.get()));
        QImage image(box->size(), QImage::Format_ARGB32);
        image.fill(QColor(255, 0, 255));
        box->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 255)) << "a rounded corner leaves the backdrop";
        const QColor inside = image.pixelColor(box->width() - int(8 * u), int(8 * u));
        EXPECT_LE(std::abs(inside.red() - fill.red()) + std::abs(inside.green() - fill.green()) +
                      std::abs(inside.blue() - fill.blue()),
                  6)
            << inside.name().toStdString() << " vs " << fill.name().toStdString();
    }
    EXPECT_TRUE(qobject_cast<KitTextField*>(input("link")->findChild<QWidget*>(QStringLiteral("quest_field_box"))));

    // The button and the tracker take their full width on a wide page, centred.
    EXPECT_NEAR(submit->width(), 344 * u, 1.0);
    EXPECT_NEAR(progress->width(), 480 * u, 1.0);
    const int pageMiddle = drawnRect(form, screen.get()).center().x();
    EXPECT_NEAR(drawnRect(submit, screen.get()).center().x(), pageMiddle, 2);
}

TEST_F(QuestForm, TheServersFieldCodesAndErrorTexts)
{
    type("link", "https://store.example.com/r/1");
    backend.server.answerOnce("POST", "/app/v1/quest/submit",
                              Answer::json(422, R"({"error": "validation",
                                  "fields": {"link": "invalid_url", "note": "too_spicy"}})"));
    press(QStringLiteral("quest_submit"));
    ASSERT_TRUE(until([&] { return !textOf(QStringLiteral("quest_error")).isEmpty(); }));
    EXPECT_EQ(errorUnder("link"), s.get("quest_field_url"));
    EXPECT_EQ(errorUnder("note"), s.get("quest_field_invalid"));
    EXPECT_EQ(textOf(QStringLiteral("quest_error")), s.get("quest_err_validation"));

    struct Case {
        const char* body;
        QString text;
    };
    for (const Case& c : {Case{R"({"error": "rate_limited"})", s.get("quest_err_rate")},
                          Case{R"({"error": "rate_limited", "message": "Не чаще раза в минуту"})",
                               QStringLiteral("Не чаще раза в минуту")}}) {
        backend.server.answerOnce("POST", "/app/v1/quest/submit", Answer::json(429, c.body));
        press(QStringLiteral("quest_submit"));
        ASSERT_TRUE(until([&] { return textOf(QStringLiteral("quest_error")) == c.text; }));
        EXPECT_FALSE(errorUnder("link")) << "a submit replaces the field errors";
    }
}

TEST_F(QuestForm, AnswersSurviveARefreshAndASubmitMovesTheQuestOn)
{
    type("link", "https://store.example.com/r/1");
    type("note", "Спасибо");
    read();
    EXPECT_EQ(input("link")->text(), "https://store.example.com/r/1");
    press(QStringLiteral("quest_submit"));
    ASSERT_TRUE(until([&] { return h->controller().quest()->participation->state == QuestState::submitted; }));
    EXPECT_EQ(clicks("quest_cta"), 1);
    EXPECT_TRUE(shown(QStringLiteral("quest_report_tile")));
}

TEST_F(QuestTab, ASubmitDuringAStartDoesNothingAndALateResultIsDropped)
{
    signIn();
    read();
    open();
    backend.server.answerOnce("POST", "/app/v1/quest/start", Answer::of(Answer::Kind::hang));
    press(QStringLiteral("quest_start"));
    auto* start = qobject_cast<KitButton*>(shown<QAbstractButton>(QStringLiteral("quest_start")));
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(showsBusyRing(start));
    // The quest moves on meanwhile (started on another device): the form shows
    // with its submit button busy, and a press on it sends nothing.
    engagement->questState = QStringLiteral("started");
    read();
    auto* submit = qobject_cast<KitButton*>(shown<QAbstractButton>(QStringLiteral("quest_submit")));
    ASSERT_NE(submit, nullptr);
    EXPECT_TRUE(showsBusyRing(submit));
    submit->click();
    settle();
    EXPECT_EQ(posts(QStringLiteral("/app/v1/quest/submit")), 0);
    EXPECT_TRUE(processEventsUntil([&] { return posts(QStringLiteral("/app/v1/quest/start")) == 1; }));
    screen.reset();
    // The start times out for a tab that is gone: nothing is left to change.
    h->advance(21s);
    settle();
    EXPECT_FALSE(h->logTexts().filter("quest_start failed").isEmpty());
}

// ---- the friends page ------------------------------------------------------------------------------

struct FriendsTab : QuestTab {
    void SetUp() override
    {
        QuestTab::SetUp();
        if (IsSkipped())
            return;
        engagement->quest = Json::parse(R"({"id": "q_friends", "rev": 1, "status": "active", "tab": true,
            "tabTitle": "Друзья", "title": "Приглашайте друзей", "reward": "+7 дней за друга",
            "intro": "Делитесь ссылкой https://tarnwick.example/r/OWNCODE1"})");
        signIn();
        read();
    }
    FriendsView* view() { return screen->findChild<FriendsView*>(); }
    // The line the code is typed into on the bind card.
    QLineEdit* codeEdit()
    {
        auto* field = view()->findChild<KitTextField*>(QStringLiteral("friends_bind_field"));
        return field ? field->edit() : nullptr;
    }
    QString view_text(const QString& key)
    {
        for (TextLabel* label : view()->findChildren<TextLabel*>(key)) {
            if (label->isVisibleTo(view()))
                return label->text();
        }
        return {};
    }
    QWidget* viewShown(const QString& key)
    {
        for (QWidget* w : view()->findChildren<QWidget*>(key)) {
            if (w->isVisibleTo(view()))
                return w;
        }
        return nullptr;
    }
    void bind(const QString& typed)
    {
        codeEdit()->setText(typed);
        emit codeEdit()->returnPressed();
        settle();
    }
};

TEST_F(FriendsTab, TheReferralIsAskedOncePerTokenWhileShown)
{
    const QString path = QStringLiteral("/app/v1/referral");
    open(false);
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(reads(path), 0) << "not while hidden";
    EXPECT_TRUE(shown(QStringLiteral("friends_fallback_status")));
    screen->setTabVisible(true);
    ASSERT_TRUE(until([&] { return view() != nullptr; }));
    EXPECT_EQ(reads(path), 1);
    h->controller().notifyListeners();
    settle();
    EXPECT_EQ(reads(path), 1);

    engagement->sessionToken = QStringLiteral("session-2");
    h->advance(31s);
    signIn(QStringLiteral("session-2"));
    h->controller().notifyListeners();
    ASSERT_TRUE(until([&] { return reads(path) == 2; })) << "a new account asks again";
}

TEST_F(FriendsTab, FiguresPillAndACodeOnlyState)
{
    struct Case {
        const char* name;
        const char* referral;
        bool empty;
        QString invited;
        bool pill;
    };
    const QList<Case> cases = {
        {"nobody yet", R"({"code": "OWNCODE1", "invited": 0, "inviterDays": 0})", true, {}, false},
        {"no counts", R"({"code": "OWNCODE1", "inviterDays": 7})", false, "—", true},
        {"three", R"({"code": "OWNCODE1", "invited": 3, "daysEarned": 7, "inviterDays": 7})", false, "3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engagement->referral = Json::parse(c.referral);
        open();
        ASSERT_TRUE(until([&] { return view() && !h->controller().referralLoading(); }));
        h->run(h->controller().refreshReferral(QStringLiteral("кнопка"), true), 0ms);
        settle();
        ASSERT_TRUE(view());
        EXPECT_EQ(viewShown(QStringLiteral("friends_stats_empty")) != nullptr, c.empty);
        if (!c.empty) {
            EXPECT_EQ(view_text(QStringLiteral("friends_stat_invited")), c.invited);
        }
        EXPECT_EQ(viewShown(QStringLiteral("friends_reward_pill")) != nullptr, c.pill);
        // A code alone: the code's caption, no code row.
        EXPECT_EQ(view_text(QStringLiteral("friends_link_field")), "OWNCODE1");
        EXPECT_FALSE(viewShown(QStringLiteral("friends_code")));
    }
    // The copy button wears the copied face for a while after a copy.
    const auto linkCopied = [&] {
        auto* button = static_cast<KitButton*>(viewShown(QStringLiteral("friends_copy_link")));
        return button && button->text() == s.get("referral_copied");
    };
    static_cast<QAbstractButton*>(viewShown(QStringLiteral("friends_copy_link")))->click();
    ASSERT_TRUE(until(linkCopied));
    EXPECT_EQ(clicks("referral_copy_code"), 1);
    EXPECT_EQ(h->clipboard.last(), "OWNCODE1");

    h->clipboardFails = true;
    h->advance(2s);
    settle();
    ASSERT_FALSE(linkCopied());
    static_cast<QAbstractButton*>(viewShown(QStringLiteral("friends_copy_link")))->click();
    ASSERT_TRUE(until([&] { return !view_text(QStringLiteral("friends_copy_error")).isEmpty(); }));
    EXPECT_EQ(view_text(QStringLiteral("friends_copy_error")), s.get("referral_copy_failed"));
    EXPECT_FALSE(linkCopied()) << "no copied look after a failure";
}

// With a link and a code, the code's caption, the code in its larger type and
// its copy button stand on one middle line.
TEST_F(FriendsTab, TheCodeStandsOnItsCaptionsLine)
{
    engagement->referral = Json::parse(R"({"code": "OWNCODE1", "url": "https://tarnwick.example/r/OWNCODE1"})");
    open();
    ASSERT_TRUE(until([&] { return view() && viewShown(QStringLiteral("friends_code")); }));
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    QWidget* top = screen.get();
    const QImage image = top->grab().toImage();
    // The middle of the rows of a widget's box that hold ink.
    const auto inkMiddle = [&](QWidget* w) {
        const QRect box(w->mapTo(top, QPoint()), w->size());
        return drawnMiddleRow(image, box);
    };
    const double caption = inkMiddle(viewShown(QStringLiteral("friends_code_title")));
    const double code = inkMiddle(viewShown(QStringLiteral("friends_code")));
    const double button = inkMiddle(viewShown(QStringLiteral("friends_copy_code")));
    ASSERT_GE(caption, 0);
    ASSERT_GE(code, 0);
    ASSERT_GE(button, 0);
    EXPECT_NEAR(caption, code, 2.0);
    EXPECT_NEAR(button, code, 2.0);
}

// The bind button stands as tall as its field's box, top to top.
TEST_F(FriendsTab, TheApplyButtonIsAsTallAsItsField)
{
    open();
    ASSERT_TRUE(until([&] { return view() && viewShown(QStringLiteral("friends_bind")); }));
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    auto* field = view()->findChild<KitTextField*>(QStringLiteral("friends_bind_field"));
    QWidget* button = viewShown(QStringLiteral("friends_bind"));
    ASSERT_TRUE(field && button);
    // The field shows no note under it here, so the field is just its box.
    EXPECT_EQ(button->height(), field->height());
    EXPECT_EQ(button->mapTo(view(), QPoint()).y(), field->mapTo(view(), QPoint()).y());
}

TEST_F(FriendsTab, BindingACode)
{
    open();
    ASSERT_TRUE(until([&] { return view() != nullptr; }));
    bind(QStringLiteral("owncode1"));
    EXPECT_EQ(view_text("friends_bind_error"), s.get("referral_err_self"));
    bind(QStringLiteral("ABC12"));
    EXPECT_EQ(view_text("friends_bind_error"), s.get("referral_err_bad_code"));
    EXPECT_EQ(engagement->claims, 0) << "neither was sent";

    // A pasted link with a query: its code is claimed and shown.
    bind(QStringLiteral("https://tarnwick.example/r/friend42?utm=x"));
    EXPECT_EQ(codeEdit()->text(), "FRIEND42");
    ASSERT_TRUE(until([&] { return viewShown(QStringLiteral("friends_bind_done")) != nullptr; }));
    EXPECT_EQ(engagement->boundCode, "FRIEND42");
}

TEST_F(FriendsTab, AlreadyBoundBecomesTheClosedCardAndTheClickOutlivesTheView)
{
    open();
    ASSERT_TRUE(until([&] { return view() != nullptr; }));
    engagement->boundCode = QStringLiteral("GHOST777");
    engagement->referral["canBind"] = false;
    bind(QStringLiteral("FRIEND42"));
    ASSERT_TRUE(until([&] { return viewShown(QStringLiteral("friends_bind_closed")) != nullptr; }));
    QStringList closedTexts;
    for (TextLabel* label : viewShown(QStringLiteral("friends_bind_closed"))->findChildren<TextLabel*>())
        closedTexts << label->text();
    EXPECT_TRUE(closedTexts.contains(s.get("referral_err_already_bound"))) << closedTexts.join(" | ").toStdString();

    // A claim whose view is gone still records its outcome.
    engagement->boundCode.reset();
    engagement->referral["canBind"] = true;
    h->run(h->controller().refreshReferral(QStringLiteral("кнопка"), true), 0ms);
    settle();
    const int before = clicks("referral_bind");
    bind(QStringLiteral("FRIEND42"));
    screen.reset();
    EXPECT_TRUE(processEventsUntil([&] { return clicks("referral_bind") == before + 1; }));
}

TEST_F(FriendsTab, NewFiguresKeepThePageAndTheViewsWidgetsWithTheTypedCodeItsFocusAndTheScroll)
{
    engagement->referral = Json::parse(R"({"code": "OWNCODE1", "invited": 1, "daysEarned": 7, "inviterDays": 7,
        "canBind": true})");
    open();
    ASSERT_TRUE(until([&] { return view() && !h->controller().referralLoading(); }));
    screen->resize(760, 420);
    settle();
    QWidget* page = shown(QStringLiteral("quest_page"));
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 100);
    scroll->verticalScrollBar()->setValue(100);
    QWidget* heading = viewShown(QStringLiteral("friends_title"));
    QWidget* link = viewShown(QStringLiteral("friends_link_card"));
    QWidget* bindCard = viewShown(QStringLiteral("friends_bind_card"));
    ASSERT_TRUE(heading && link && bindCard);
    codeEdit()->setText(QStringLiteral("FRIE"));
    screen->activateWindow();
    codeEdit()->setFocus();
    settle();
    ASSERT_TRUE(codeEdit()->hasFocus());
    codeEdit()->setCursorPosition(2);

    // The figures move and the view is handed the new state, twice.
    engagement->referral["invited"] = 2;
    h->run(h->controller().refreshReferral(QStringLiteral("кнопка"), true), 0ms);
    settle();
    h->controller().notifyListeners();
    settle();

    EXPECT_EQ(view_text(QStringLiteral("friends_stat_invited")), "2");
    EXPECT_EQ(shown(QStringLiteral("quest_page")), page) << "the page and its scroll area stay";
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 100);
    EXPECT_EQ(viewShown(QStringLiteral("friends_title")), heading);
    EXPECT_EQ(viewShown(QStringLiteral("friends_link_card")), link);
    EXPECT_EQ(viewShown(QStringLiteral("friends_bind_card")), bindCard);
    EXPECT_EQ(codeEdit()->text(), "FRIE");
    EXPECT_EQ(codeEdit()->cursorPosition(), 2);
    EXPECT_TRUE(codeEdit()->hasFocus());
}

// A fetch dims the figures where they stand: the card stays, and the
// dimming fades in rather than jumping; the refresh button is a spinner
// meanwhile and comes back with the answer.
TEST_F(FriendsTab, ARefreshDimsTheFiguresInPlaceAndTheDimmingFades)
{
    engagement->referral = Json::parse(R"({"code": "OWNCODE1", "invited": 3, "daysEarned": 21, "inviterDays": 7})");
    open();
    ASSERT_TRUE(until([&] { return view() && !h->controller().referralLoading(); }));
    QWidget* card = viewShown(QStringLiteral("friends_stats"));
    ASSERT_TRUE(card);
    auto* figures = card->findChild<G2Stats*>();
    auto* invited = card->findChild<TextLabel*>(QStringLiteral("friends_stat_invited"));
    ASSERT_TRUE(figures && invited);
    EXPECT_EQ(invited->style().color.alpha(), 255);

    AnimationClock animations;
    QPointer<QAbstractButton> refresh = static_cast<QAbstractButton*>(viewShown(QStringLiteral("friends_refresh")));
    ASSERT_TRUE(refresh);
    // The page is drawn again inside the button's own click, after the fetch
    // started: the button must live through it (the sanitizer build sees a
    // button freed under its click).
    QObject::connect(refresh, &QAbstractButton::clicked, view(), [this] {
        AppController& c = h->controller();
        view()->setState(*c.quest()->campaign, *c.referral());
    });
    refresh->setFocus();
    ASSERT_TRUE(refresh->hasFocus());
    const QPointF middle = QRectF(refresh->rect()).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, middle, refresh->mapToGlobal(middle), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(refresh, &event);
    }
    ASSERT_TRUE(refresh) << "the refresh button outlives its click";
    EXPECT_TRUE(viewShown(QStringLiteral("friends_refresh_busy"))) << "the spinner shows within the click";
    EXPECT_EQ(QApplication::focusWidget(), refresh->parentWidget())
        << "the focus stays with the refresh slot: it does not move on down the page";
    settle();
    ASSERT_TRUE(h->controller().referralLoading());
    EXPECT_EQ(viewShown(QStringLiteral("friends_stats")), card) << "the card is not made again";
    EXPECT_EQ(card->findChild<G2Stats*>(), figures);
    EXPECT_TRUE(viewShown(QStringLiteral("friends_refresh_busy")));
    EXPECT_FALSE(viewShown(QStringLiteral("friends_refresh")));
    refresh->click();
    EXPECT_EQ(invited->style().color.alpha(), 255) << "the dimming starts from full";
    auto* fade = figures->findChild<AnimationValue*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fade, nullptr);
    fade->setValue(0.5);
    EXPECT_NEAR(invited->style().color.alphaF(), 0.725, 0.01);
    fade->setValue(1);
    EXPECT_NEAR(invited->style().color.alphaF(), 0.45, 0.01);
    animations.setRuns(AnimationClock::Runs::ended);

    ASSERT_TRUE(until([&] { return !h->controller().referralLoading(); }));
    EXPECT_EQ(viewShown(QStringLiteral("friends_stats")), card);
    EXPECT_EQ(reads(QStringLiteral("/app/v1/referral")), 2) << "a click while loading asks nothing more";
    EXPECT_EQ(viewShown(QStringLiteral("friends_refresh")), refresh.data()) << "the same button comes back";
    EXPECT_TRUE(refresh->hasFocus()) << "and takes its focus back";
    EXPECT_FALSE(viewShown(QStringLiteral("friends_refresh_busy")));
    EXPECT_TRUE(until([&] { return invited->style().color.alpha() == 255; })) << "the figures light up again";
}

// ---- the fallback's reward line --------------------------------------------------------------------

TEST(FriendsRewardLine, SkipsARewardThatRepeatsATitle)
{
    struct Case {
        const char* name;
        const char* reward;
        const char* intro;
        std::optional<QString> line;
    };
    const QList<Case> cases = {
        {"own reward", "+7 дней", "", QStringLiteral("+7 дней")},
        {"reward equal to the title", "Приглашайте ДРУЗЕЙ!", "Как это работает:\n1. Поделитесь\nhttps://x.example\nДни за каждого друга",
         QStringLiteral("Дни за каждого друга")},
        {"nothing plain", "", "Шаги:\n1) Поделитесь", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuestCampaign campaign;
        campaign.title = QStringLiteral("Приглашайте друзей");
        campaign.reward = QString::fromUtf8(c.reward);
        campaign.intro = QString::fromUtf8(c.intro);
        EXPECT_EQ(friendsRewardLine(campaign, QStringLiteral("Друзья")), c.line);
    }
}

}  // namespace
