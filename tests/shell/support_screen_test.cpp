// The support tab drawn offscreen over the controller harness, its chat
// answered by a scripted backend: the layout's states by their element keys,
// bubble corners, avatar and time within a group, rows kept across an
// unchanged notification, the message field's keys, the quick topic, a
// contact link and pictures decoded only as their bytes say.
#include "platform/url_opener_io.h"
#include "ui/screens/support_screen.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/state/app_controller.h"
#include "ui/state/support_contacts_store.h"
#include "ui/ui_scale.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/route_stack.h"

#include "support/account_states.h"
#include "support/controller_harness.h"
#include "support/fake_process_runner.h"
#include "support/field_lines.h"
#include "support/run_task.h"

#include "ui/widgets/text_label.h"

#include "ui/design_variants_screens_g3.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVariantAnimation>

using namespace std::chrono_literals;

inline namespace shell_support_screen_test {

Json message(qint64 id, const char* author, const char* text, const char* ts)
{
    return Json{{"id", id}, {"author", author}, {"text", text}, {"ts", ts}};
}

void tapOn(QWidget* w)
{
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->click();
        return;
    }
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

void press(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, key == Qt::Key_Return || key == Qt::Key_Enter ? "\r" : "");
    QApplication::sendEvent(w, &down);
}

struct SupportScreenFixture : ::testing::Test {
    QList<Json> feed;
    bool feedFails = false;
    int feedReads = 0;   // GETs of the feed the tab made
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<SupportScreen> screen;

    void SetUp() override
    {
        ControllerHarness::Options options;
        options.apiHttp = [this](QString method, QUrl url, HttpHeaders, std::optional<QString>) {
            if (method == "GET" && url.path() == "/app/v1/chat/messages")
                ++feedReads;
            if (method == "GET" && url.path() == "/app/v1/chat/messages" && !feedFails) {
                Json list = Json::array();
                for (const Json& m : feed)
                    list.push_back(m);
                return AppControllerPorts::answer(
                    HttpResult{200, QString::fromStdString(Json{{"messages", list}}.dump()), {}});
            }
            if (method == "GET" && url.path() == "/app/v1/contacts")
                return AppControllerPorts::answer(HttpResult{
                    200, R"({"telegram":{"url":"https://t.me/tw_help","username":"@tw_help"},"hours":"10-22"})", {}});
            return AppControllerPorts::answer(HttpResult{503, QString(), {}});
        };
        options.ports = [](AppControllerPorts& p) {
            p.isWindowVisiblePort = [] { return AppControllerPorts::answer(true); };
            p.isWindowFocusedPort = [] { return AppControllerPorts::answer(true); };
        };
        h = std::make_unique<ControllerHarness>(std::move(options));
        h->seedSession("session-1", std::nullopt);
    }

    void TearDown() override
    {
        screen.reset();
        drainPostedEvents();
        h.reset();
    }

    void make()
    {
        SupportScreenEnv env;
        env.timers = h->clock.timerFactory();
        env.uptime = h->clock.uptime();
        env.lifecycle = [] { return std::optional<AppLifecycleState>(AppLifecycleState::resumed); };
        env.openUrl = [this](QString url) { return openUrl(std::move(url), runner); };
        env.twentyFourHour = true;
        screen = std::make_unique<SupportScreen>(h->controller(), SupportFileSaver{}, env);
        screen->resize(800, 700);
        screen->show();
        drainPostedEvents();
    }
    // Shows the tab and lets its first fetch end.
    void open()
    {
        screen->setTabVisible(true);
        ASSERT_TRUE(processEventsUntil([this] { return screen->state().loaded() || screen->state().offline(); }));
        drainPostedEvents();
    }
    // The block with this key that the tab shows now; a replaced block stays
    // a child, hidden, until its deferred deletion.
    QWidget* key(const char* name) const
    {
        for (QWidget* w : screen->findChildren<QWidget*>(QString::fromLatin1(name)))
            if (w->isVisibleTo(screen.get()))
                return w;
        return nullptr;
    }
    bool composerShown() const { return !screen->composer().isHidden(); }
};

}  // namespace shell_support_screen_test

TEST_F(SupportScreenFixture, LayoutStatesByTheirKeys)
{
    // First load with a session: the skeleton over the composer.
    make();
    screen->setTabVisible(false);
    drainPostedEvents();
    EXPECT_TRUE(key("support_skeleton"));
    EXPECT_TRUE(composerShown());

    // An empty conversation: the greeting with quick topics and the composer.
    open();
    EXPECT_TRUE(key("support_hello"));
    EXPECT_TRUE(key("support_quick_connect"));
    EXPECT_FALSE(key("support_skeleton"));
    EXPECT_TRUE(composerShown());

    // Offline: the strip over the greeting.
    feedFails = true;
    h->clock.advance(Millis{4'000});   // the tab's next pass
    ASSERT_TRUE(processEventsUntil([this] { return screen->state().offline(); }));
    drainPostedEvents();
    EXPECT_TRUE(key("support_offline_strip"));
    EXPECT_TRUE(key("support_hello"));
    feedFails = false;

    // Messages: the feed.
    feed = {message(1, "support", "Здравствуйте", "2026-01-01T09:00:00Z")};
    h->clock.advance(Millis{4'000});   // the tab's next pass
    ASSERT_TRUE(processEventsUntil([this] { return !screen->state().messages().isEmpty(); }));
    drainPostedEvents();
    EXPECT_FALSE(key("support_offline_strip"));
    EXPECT_TRUE(key("support_message_1"));

    // Closed with reading allowed: the card with its button; pressing it shows
    // the closed strip over the feed without a composer.
    SupportGate closed;
    closed.enabled = false;
    closed.allowRead = true;
    closed.rev = 4;
    h->controller().applySupportGate(closed);
    drainPostedEvents();
    ASSERT_TRUE(key("support_closed_card"));
    QWidget* show = key("support_show_feed");
    ASSERT_TRUE(show);
    tapOn(show);
    drainPostedEvents();
    EXPECT_TRUE(key("support_closed_strip"));
    EXPECT_FALSE(key("support_closed_card"));
    EXPECT_TRUE(key("support_message_1"));
    EXPECT_FALSE(composerShown());

    // Reading not allowed: the card without the button.
    SupportGate sealed = closed;
    sealed.allowRead = false;
    sealed.rev = 5;
    h->controller().applySupportGate(sealed);
    drainPostedEvents();
    EXPECT_TRUE(key("support_closed_card"));
    EXPECT_FALSE(key("support_show_feed"));
}

TEST_F(SupportScreenFixture, TheEmptyChatLeadShowsItsWholeSentence)
{
    make();
    open();
    auto* lead = qobject_cast<TextLabel*>(key("support_empty_lead"));
    ASSERT_NE(lead, nullptr);
    const QStringList lines = lead->shownLines(lead->contentsRect().width());
    EXPECT_EQ(lines.join(u' '), g3s(h->controller().strings(), QStringLiteral("support_empty_lead")));
    EXPECT_GE(lines.size(), 2) << "at most 420 wide";
    EXPECT_GE(lead->height() + 1, int(lines.size() * lead->lineHeight())) << "every line has its room";
}

TEST_F(SupportScreenFixture, SignedOutBehindTheBarrier)
{
    make();
    h->run(h->controller().signOut());
    restoreBarrier(*h);
    h->controller().notifyListeners();
    drainPostedEvents();
    EXPECT_TRUE(key("support_sign_in_hello"));
    EXPECT_TRUE(key("support_sign_in_button"));
    EXPECT_FALSE(key("support_sign_in_strip"));
    EXPECT_FALSE(composerShown());

    // Old messages still in the feed: the feed and the sign-in strip, still no composer.
    feed = {message(1, "support", "Здравствуйте", "2026-01-01T09:00:00Z")};
    h->seedSession("session-1", std::nullopt);
    open();
    ASSERT_TRUE(key("support_message_1"));
    EXPECT_TRUE(composerShown());
    h->run(h->controller().signOut());
    h->controller().notifyListeners();
    drainPostedEvents();
    EXPECT_TRUE(key("support_sign_in_strip"));
    EXPECT_TRUE(key("support_message_1"));
    EXPECT_FALSE(key("support_sign_in_hello"));
    EXPECT_FALSE(composerShown());
}

TEST_F(SupportScreenFixture, GroupedBubblesCornersAvatarAndTime)
{
    feed = {message(1, "support", "a", "2026-01-01T09:00:00Z"), message(2, "support", "b", "2026-01-01T09:02:00Z"),
            message(3, "support", "c", "2026-01-01T09:05:00Z")};
    make();
    open();
    const QDateTime last = QDateTime::fromString("2026-01-01T09:05:00Z", Qt::ISODate);
    QList<QWidget*> rows;
    for (int id = 1; id <= 3; ++id) {
        QWidget* row = key(QString("support_message_%1").arg(id).toLatin1());
        ASSERT_TRUE(row);
        rows.append(row);
    }
    EXPECT_TRUE(rows[0]->findChild<QWidget*>("support_avatar"));
    EXPECT_FALSE(rows[1]->findChild<QWidget*>("support_avatar"));
    EXPECT_FALSE(rows[2]->findChild<QWidget*>("support_avatar"));
    EXPECT_FALSE(rows[0]->findChild<QLabel*>("support_message_time"));
    QLabel* time = rows[2]->findChild<QLabel*>("support_message_time");
    ASSERT_TRUE(time);
    EXPECT_EQ(time->text(), supportMessageTime(last));

    // The speaker's side: 18 at the group's outer corners, 6 inside it.
    struct Corner {
        int row;
        bool topRound, bottomRound;
    };
    const Corner corners[] = {{0, true, false}, {1, false, false}, {2, false, true}};
    for (const Corner& c : corners) {
        SCOPED_TRACE(c.row);
        auto* bubble = static_cast<SupportBubble*>(rows[c.row]->findChild<QWidget*>("support_bubble"));
        ASSERT_TRUE(bubble);
        // The bubble's own painting on a transparent image.
        QImage image(bubble->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        bubble->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // A point 3 px in from the corner lies outside an 18 px arc and inside a 6 px one.
        const auto inside = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 128; };
        const int w = bubble->width();
        const int hgt = bubble->height();
        EXPECT_EQ(inside(3, 3), !c.topRound);
        EXPECT_EQ(inside(3, hgt - 4), !c.bottomRound);
        EXPECT_FALSE(inside(w - 4, 3));   // the far side stays round
    }
}

TEST_F(SupportScreenFixture, AnUnchangedFeedKeepsItsRowWidgets)
{
    feed = {message(1, "support", "a", "2026-01-01T09:00:00Z"), message(2, "user", "b", "2026-01-01T09:30:00Z")};
    make();
    open();
    QWidget* first = key("support_message_1");
    QWidget* second = key("support_message_2");
    ASSERT_TRUE(first && second);
    h->controller().notifyListeners();
    const int before = feedReads;
    h->clock.advance(Millis{4'000});   // the tab's next pass
    drainPostedEvents();
    ASSERT_TRUE(processEventsUntil([&] { return feedReads == before + 1; }));
    drainPostedEvents();
    EXPECT_EQ(key("support_message_1"), first);
    EXPECT_EQ(key("support_message_2"), second);

    feed.append(message(3, "support", "c", "2026-01-01T10:30:00Z"));
    h->clock.advance(Millis{4'000});   // the tab's next pass
    ASSERT_TRUE(processEventsUntil([this] { return screen->state().messages().size() == 3; }));
    drainPostedEvents();
    EXPECT_EQ(key("support_message_1"), first);
    EXPECT_TRUE(key("support_message_3"));
}

TEST_F(SupportScreenFixture, ReturnSendsShiftReturnBreaksTheLine)
{
    SupportMessageField field;
    QStringList sent;
    field.onSend = [&](QString text) { sent << text; };
    field.setPlainText("hi");
    field.moveCursor(QTextCursor::End);
    press(&field, Qt::Key_Return);
    press(&field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sent, (QStringList{"hi", "hi"}));
    EXPECT_EQ(field.toPlainText(), "hi");
    press(&field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(field.toPlainText(), "hi\n");
    EXPECT_EQ(sent.size(), 2);

    // Pasting past the limit keeps 2,000 units.
    field.setPlainText(QString(1990, 'a'));
    field.moveCursor(QTextCursor::End);
    field.insertPlainText(QString(50, 'b'));
    EXPECT_EQ(field.toPlainText().size(), 2000);
    EXPECT_EQ(field.textCursor().position(), 2000);

    // Text the program puts back (a failed message over what was typed since)
    // is kept whole; the user's next insertion is refused, deleting works.
    field.setText(QString(2500, 'c'));
    EXPECT_EQ(field.toPlainText().size(), 2500);
    field.moveCursor(QTextCursor::End);
    field.insertPlainText("d");
    EXPECT_EQ(field.toPlainText(), QString(2500, 'c'));
    field.textCursor().deletePreviousChar();
    EXPECT_EQ(field.toPlainText().size(), 2499);
}

TEST_F(SupportScreenFixture, AQuickTopicGoesBeforeTypedText)
{
    make();
    open();
    screen->setComposerText("my router");
    QWidget* topic = key("support_quick_billing");
    ASSERT_TRUE(topic);
    tapOn(topic);
    EXPECT_EQ(screen->composerText(), h->controller().strings().get("support_quick_billing") + "\n\nmy router");
    EXPECT_EQ(screen->composer().field()->textCursor().position(), screen->composerText().size());
}

TEST_F(SupportScreenFixture, AContactLinkReachesTheProcessRunner)
{
    make();
    h->run(h->controller().signOut());
    restoreBarrier(*h);
    h->run(h->controller().supportContacts().start());
    drainPostedEvents();
    QWidget* telegram = key("support_sign_in_telegram");
    ASSERT_TRUE(telegram);
    EXPECT_FALSE(key("support_sign_in_email"));
    tapOn(telegram);
    ASSERT_TRUE(processEventsUntil([this] { return !runner->runs.isEmpty(); }));
    EXPECT_TRUE(runner->runs[0].args.join(' ').contains("https://t.me/tw_help"));
    EXPECT_EQ(qobject_cast<QLabel*>(key("support_contacts_meta"))->text(),
              "10-22 · " + h->controller().strings().get("support_reply_eta"));
}

TEST(SupportPictures, DecodedOnlyAsTheirBytesSay)
{
    QImage source(8, 6, QImage::Format_RGB32);
    source.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "JPEG"));
    // Served as "image/png", the bytes are a JPEG and show as one.
    EXPECT_EQ(decodeSupportImage(jpeg).size(), QSize(8, 6));
    EXPECT_TRUE(decodeSupportImage(QByteArray(64, '\x5a')).isNull());
}

TEST_F(SupportScreenFixture, TheColumnIsCentredAndKeepsClearOfABackPill)
{
    make();
    screen->resize(1400, 700);
    drainPostedEvents();
    QWidget* header = key("support_header");
    ASSERT_TRUE(header);
    const double scale = UiScaleBox::scaleOf(screen.get());
    EXPECT_LE(header->width(), qRound(760 * scale));
    const QPoint at = header->mapTo(screen.get(), QPoint());
    EXPECT_NEAR(at.x(), screen->width() - at.x() - header->width(), 2);
    EXPECT_EQ(header->layout()->contentsMargins().right(), 0);
    EXPECT_TRUE(key("support_feed_fade") || key("support_skeleton"));

    // Under an enabled back scope the header keeps the pill's room free.
    screen.reset();
    DetailBackScope scope(nullptr, DetailBackScope::Value{"Back", BackAction{[] {}, this, "back"}, nullptr, true});
    SupportScreenEnv env;
    env.timers = h->clock.timerFactory();
    env.uptime = h->clock.uptime();
    env.lifecycle = [] { return std::optional<AppLifecycleState>(AppLifecycleState::resumed); };
    screen = std::make_unique<SupportScreen>(h->controller(), SupportFileSaver{}, env, &scope);
    scope.resize(800, 700);
    screen->resize(800, 700);
    scope.show();
    drainPostedEvents();
    QWidget* inner = key("support_header");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->layout()->contentsMargins().right(), BackPill::rowInset(screen.get()).right());
    EXPECT_GT(BackPill::rowInset(screen.get()).right(), 0);
    screen.reset();
}

TEST(SupportBlocks, ActionChipsReactOnlyWhenReady)
{
    using S = SupportScreenState::ChatActionState;
    ChatMessage m;
    m.id = 7;
    m.author = "support";
    m.text = "Try these";
    m.ts = QDateTime::currentDateTimeUtc();
    const QMap<QString, S> states{{"r", S::ready}, {"d", S::disabled}, {"b", S::busy},
                                  {"ok", S::done},  {"u", S::unavailable}, {"f", S::failed}};
    for (const QString& id : states.keys())
        m.actions.append(ChatAction{id, "send_logs", QString("Action ") + id, std::nullopt, std::nullopt});
    QStringList ran;
    SupportRowHooks hooks;
    hooks.actionStateOf = [&](const ChatAction& a) { return states.value(a.id); };
    hooks.onAction = [&](ChatAction a) { ran << a.id; };
    const Strings strings(AppLanguage::en);
    std::unique_ptr<QWidget> row(buildSupportMessageRow(strings, m, true, true, hooks));
    row->resize(700, 400);
    row->show();
    for (const QString& id : states.keys()) {
        QWidget* chip = row->findChild<QWidget*>("support_action_" + id);
        ASSERT_TRUE(chip) << qPrintable(id);
        tapOn(chip);
    }
    EXPECT_EQ(ran, QStringList{"r"});
    // A busy chip reads "running" whatever its label.
    QLabel* busy = row->findChild<QWidget*>("support_action_b")->findChild<QLabel*>();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->text(), strings.get("support_action_running"));

    // A kept row follows a new state in place: the same chip, now running,
    // its colour moving over 200 ms; then it reacts to taps no more.
    QWidget* ready = row->findChild<QWidget*>("support_action_r");
    auto next = states;
    next["r"] = S::busy;
    updateSupportActionChips(row.get(), [&](const ChatAction& a) { return next.value(a.id); });
    EXPECT_EQ(row->findChild<QWidget*>("support_action_r"), ready);
    EXPECT_EQ(ready->property("actionState").toInt(), int(S::busy));
    EXPECT_EQ(ready->findChild<QLabel*>()->text(), strings.get("support_action_running"));
    EXPECT_TRUE(ready->findChild<QWidget*>("support_action_spinner")->isVisibleTo(ready));
    // The chip's colour fade: its own animation.
    const auto* fade = ready->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->duration(), 200);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_NE(fade->startValue().value<QColor>(), fade->endValue().value<QColor>());
    tapOn(ready);
    EXPECT_EQ(ran, QStringList{"r"});

    // Six chips do not fit 460 on one line: they wrap, in order.
    QWidget* first = row->findChild<QWidget*>("support_action_b");
    QWidget* last = row->findChild<QWidget*>("support_action_u");
    EXPECT_LE(row->findChild<QWidget*>("support_action_chips")->width(), 460);
    EXPECT_GT(last->y(), first->y());
}

TEST(SupportBlocks, APhotoTapOpensTheViewerAndAFileBeingSavedSpins)
{
    QImage source(40, 30, QImage::Format_RGB32);
    source.fill(Qt::blue);
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "PNG"));
    ChatMessage m;
    m.id = 3;
    m.author = "support";
    m.ts = QDateTime::currentDateTimeUtc();
    m.attachments = {ChatAttachment{"p1", pngBytes.size(), "image/png", 40, 30, std::nullopt, true}};
    m.files = {ChatAttachment{"f1", 2048, "application/pdf", std::nullopt, std::nullopt, QString("a.pdf"), true},
               ChatAttachment{"f2", 2048, "application/pdf", std::nullopt, std::nullopt, QString("b.pdf"), true}};
    QList<ChatAttachment> saved;
    SupportRowHooks hooks;
    hooks.loadBytes = [pngBytes](ChatAttachment) -> QCoro::Task<QByteArray> { co_return pngBytes; };
    hooks.savingFileId = QString("f1");
    hooks.onSaveFile = [&](ChatAttachment a) { saved << a; };
    const Strings strings(AppLanguage::en);
    QWidget window;
    window.resize(800, 600);
    QWidget* row = buildSupportMessageRow(strings, m, true, true, hooks);
    row->setParent(&window);
    row->resize(700, 500);
    window.show();
    drainPostedEvents();

    // The plate being saved shows the spinner and ignores taps; the other one saves.
    QWidget* saving = row->findChild<QWidget*>("support_file_f1");
    ASSERT_TRUE(saving);
    EXPECT_TRUE(saving->findChild<QWidget*>("support_file_spinner")->isVisibleTo(saving));
    EXPECT_FALSE(saving->findChild<QWidget*>("support_file_save")->isVisibleTo(saving));
    tapOn(saving);
    EXPECT_TRUE(saved.isEmpty());
    tapOn(row->findChild<QWidget*>("support_file_f2"));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].id, "f2");
    // The save ends, another starts: the same plates swap glyph and spinner.
    updateSupportFilePlates(row, QString("f2"));
    EXPECT_EQ(row->findChild<QWidget*>("support_file_f1"), saving);
    EXPECT_TRUE(saving->findChild<QWidget*>("support_file_save")->isVisibleTo(saving));
    EXPECT_FALSE(saving->findChild<QWidget*>("support_file_spinner")->isVisibleTo(saving));
    QWidget* other = row->findChild<QWidget*>("support_file_f2");
    EXPECT_TRUE(other->findChild<QWidget*>("support_file_spinner")->isVisibleTo(other));
    tapOn(other);
    EXPECT_EQ(saved.size(), 1);

    QWidget* photo = row->findChild<QWidget*>("support_photo_p1");
    ASSERT_TRUE(photo);
    tapOn(photo);
    QDialog* viewer = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        viewer = window.findChild<QDialog*>("g3_image_viewer");
        return viewer != nullptr;
    }));
    viewer->close();
    drainPostedEvents();
}

TEST(SupportBlocks, TheComposerWhileBusyAndItsGrowth)
{
    const Strings strings(AppLanguage::en);
    SupportComposer composer(strings);
    composer.resize(420, 300);
    composer.show();
    QImage source(8, 8, QImage::Format_RGB32);
    source.fill(Qt::green);
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "PNG"));
    auto picture = std::make_shared<SupportScreenState::PendingAttachment>(
        SupportScreenState::PendingAttachment{"a.png", pngBytes, ChatFileKind::png, std::nullopt});
    auto sent = std::make_shared<SupportScreenState::PendingAttachment>(SupportScreenState::PendingAttachment{
        "b.pdf", "%PDF-1.4", ChatFileKind::pdf, ChatAttachment{"x", 8, "application/pdf", {}, {}, {}, true}});
    auto third = std::make_shared<SupportScreenState::PendingAttachment>(
        SupportScreenState::PendingAttachment{"c.txt", "text", ChatFileKind::txt, std::nullopt});
    int removed = -1;
    SupportComposerInputs in;
    in.attachments = {picture, sent, third};
    in.onRemove = [&](int i) { removed = i; };
    in.onAttach = []() -> QCoro::Task<> { co_return; };
    in.onSend = [](QString) {};

    // Idle: every chip has its remove button; the send button, no spinner.
    composer.setInputs(in);
    drainPostedEvents();
    const auto chip = [&](int i) { return composer.findChild<QWidget*>(QString("support_attach_chip_%1").arg(i)); };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(chip(i));
        EXPECT_TRUE(chip(i)->findChild<QWidget*>("support_chip_remove"));
        EXPECT_FALSE(chip(i)->findChild<QWidget*>("support_chip_veil"));
    }
    tapOn(chip(1)->findChild<QWidget*>("support_chip_remove"));
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(composer.findChild<QWidget*>("support_send_button")->isVisibleTo(&composer));
    EXPECT_FALSE(composer.findChild<QWidget*>("support_send_spinner")->isVisibleTo(&composer));
    // 56 + 168 + 168 do not fit 420 on one line: the chips wrap.
    EXPECT_GT(chip(2)->y(), chip(0)->y());

    // Busy: the spinner, no attach, the veil only over chips not uploaded yet.
    in.busy = true;
    composer.setInputs(in);
    drainPostedEvents();
    EXPECT_FALSE(composer.findChild<QWidget*>("support_send_button")->isVisibleTo(&composer));
    EXPECT_TRUE(composer.findChild<QWidget*>("support_send_spinner")->isVisibleTo(&composer));
    EXPECT_FALSE(composer.findChild<QWidget*>("support_attach_button")->isEnabled());
    EXPECT_TRUE(chip(0)->findChild<QWidget*>("support_chip_veil"));
    EXPECT_FALSE(chip(1)->findChild<QWidget*>("support_chip_veil"));
    EXPECT_TRUE(chip(2)->findChild<QWidget*>("support_chip_veil"));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(chip(i)->findChild<QWidget*>("support_chip_remove"));

    // The field grows a line at a time up to five, then scrolls.
    SupportMessageField* field = composer.field();
    QStringList lines;
    for (int n = 1; n <= 7; ++n) {
        lines << QString("line %1").arg(n);
        field->setPlainText(lines.join('\n'));
        drainPostedEvents();
        EXPECT_EQ(linesTall(*field), std::min(n, 5)) << n;
    }
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0);
}

TEST_F(SupportScreenFixture, SignInPushesTheSignInPageAndASaveNoteFloats)
{
    SupportScreenEnv env;
    env.timers = h->clock.timerFactory();
    env.uptime = h->clock.uptime();
    env.lifecycle = [] { return std::optional<AppLifecycleState>(AppLifecycleState::resumed); };
    auto* page = new SupportScreen(h->controller(), SupportFileSaver{}, env);
    RouteStack stack(page);
    MessageHost* host = MessageHost::install(&stack, h->clock.timerFactory());
    stack.resize(800, 700);
    stack.show();
    h->run(h->controller().signOut());
    restoreBarrier(*h);
    h->controller().notifyListeners();
    drainPostedEvents();

    // A save without a session: its note floats for 6 s.
    ASSERT_TRUE(page->hasSnackHost());
    const ChatAttachment file{"f1", 10, "application/pdf", std::nullopt, std::nullopt, QString("a.pdf"), true};
    runTask(page->state().saveFile(AppLanguage::en, file));
    drainPostedEvents();
    ASSERT_TRUE(host->current());
    EXPECT_EQ(host->current()->objectName(), "support_file_snack_support_file_download_failed");
    EXPECT_EQ(host->current()->findChild<TextLabel*>("support_snack_text")->text(),
              Strings(AppLanguage::en).get("support_file_download_failed"));
    h->clock.advance(6s);
    drainPostedEvents();
    EXPECT_FALSE(host->current());

    QWidget* button = nullptr;
    for (QWidget* w : page->findChildren<QWidget*>("support_sign_in_button"))
        if (w->isVisibleTo(page))
            button = w;
    ASSERT_TRUE(button);
    tapOn(button);
    drainPostedEvents();
    ASSERT_NE(stack.top(), page);
    EXPECT_EQ(stack.top()->objectName(), "AuthScreen_login");
}

TEST(SupportBlocks, TheFrameAndTheHintLineFollowFocus)
{
    const Strings strings(AppLanguage::en);
    QWidget window;
    auto* composer = new SupportComposer(strings, &window);
    auto* other = new QPlainTextEdit(&window);
    other->move(0, 200);
    window.resize(420, 300);
    window.show();
    window.activateWindow();
    QWidget* frame = composer->findChild<QWidget*>("support_composer_frame");
    QWidget* hint = composer->findChild<QWidget*>("support_enter_hint");
    ASSERT_TRUE(frame && hint);
    EXPECT_FALSE(frame->property("focusBorder").toBool());
    EXPECT_FALSE(hint->isVisibleTo(composer));

    composer->field()->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return frame->property("focusBorder").toBool(); }, 1s));
    EXPECT_TRUE(hint->isVisibleTo(composer));

    // A note keeps the line without focus; the Enter hint fades out.
    SupportComposerInputs in;
    in.note = QString("Too large");
    composer->setInputs(in);
    other->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return !frame->property("focusBorder").toBool(); }, 1s));
    EXPECT_TRUE(hint->isVisibleTo(composer));
    EXPECT_EQ(composer->findChild<QLabel*>("support_attach_note")->text(), "Too large");
}

TEST_F(SupportScreenFixture, TheGreetingScrollsWhenTheTabIsShort)
{
    make();
    open();
    auto* hello = qobject_cast<QScrollArea*>(key("support_hello"));
    ASSERT_TRUE(hello);
    drainPostedEvents();
    EXPECT_EQ(hello->verticalScrollBar()->maximum(), 0);
    screen->resize(800, 260);
    drainPostedEvents();
    EXPECT_GT(hello->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(key("support_quick_access"));
}
