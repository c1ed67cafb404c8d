// Every screen outside the plans tab, shown through the main shell over the
// controller harness at the smallest window and at 1280 x 800, in Russian
// and English, and checked for what a user sees as broken: a button cut by
// the window or its box, two sibling buttons on top of each other, a text
// cut off at the bottom of its label or a word split across two lines.
// With TARNWICK_RENDER_DIR set, each shot is also saved there as a PNG.
#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/content_reply.h"
#include "support/session_seed.h"
#include "support/controller_harness.h"
#include "support/update_states.h"
#include "ui/main_shell.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/legal_screen.h"
#include "ui/screens/logs_screen.h"
#include "ui/screens/notices_screen.h"
#include "ui/screens/system_check_screen.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/update_dialog.h"
#include "ui/window_fit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

QString nameOf(const QWidget* w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += u'#' + w->objectName();
    if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
        name += QStringLiteral(" \"") + b->text() + u'"';
    if (auto* l = qobject_cast<const TextLabel*>(w))
        name += QStringLiteral(" \"") + l->text().left(40) + u'"';
    if (auto* l = qobject_cast<const QLabel*>(w))
        name += QStringLiteral(" \"") + l->text().left(40) + u'"';
    return name;
}

// Whether `w` is drawn at all: shown, with some size, inside `top`.
bool drawn(const QWidget* w, const QWidget* top)
{
    return w->isVisible() && w->width() > 0 && w->height() > 0 && w->window() == top;
}

// The part of `w` its ancestors cut away, as a fault, or empty. A scroll
// area's viewport may cut a child at the top or the bottom (it scrolls);
// nothing may cut one at the sides.
QString cutByAncestors(const QWidget* w)
{
    QRect r = w->rect();
    const QWidget* child = w;
    for (const QWidget* p = w->parentWidget(); p; child = p, p = p->parentWidget()) {
        r.translate(child->pos());
        const QRect box = p->rect();
        auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
        const bool scrolls = area && area->viewport() == p;
        const QRect inside = r.intersected(box);
        if (inside.isEmpty())
            return {};   // scrolled out of sight (or folded away): not drawn
        if (r.left() < box.left() - 1 || r.right() > box.right() + 1)
            return QStringLiteral("cut at the side by ") + nameOf(p);
        if (!scrolls && (r.top() < box.top() - 1 || r.bottom() > box.bottom() + 1))
            return QStringLiteral("cut at the top or bottom by ") + nameOf(p);
        r = inside;
        if (p->isWindow())
            break;
    }
    return {};
}

// A word broken across two lines: the end of one line and the start of the
// next are letters that stand together in the text.
bool splitsAWord(const QString& text, const QStringList& lines)
{
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QString& a = lines.at(i);
        const QString& b = lines.at(i + 1);
        if (a.isEmpty() || b.isEmpty() || !a.back().isLetterOrNumber() || !b.front().isLetterOrNumber())
            continue;
        const QString tail = a.right(std::min<qsizetype>(a.size(), 6));
        const QString head = b.left(std::min<qsizetype>(b.size(), 6));
        if (text.contains(tail + head))
            return true;
    }
    return false;
}

QStringList layoutFaults(QWidget* top)
{
    QStringList faults;
    const auto buttons = top->findChildren<QAbstractButton*>();
    for (QAbstractButton* b : buttons) {
        // Qt's own buttons inside a line edit are placed by the edit itself.
        if (!drawn(b, top) || qobject_cast<QLineEdit*>(b->parentWidget()))
            continue;
        if (const QString cut = cutByAncestors(b); !cut.isEmpty())
            faults << nameOf(b) + QStringLiteral(": ") + cut;
        for (QAbstractButton* other : buttons) {
            if (other <= b || other->parentWidget() != b->parentWidget() || !drawn(other, top))
                continue;
            if (b->geometry().adjusted(1, 1, -1, -1).intersects(other->geometry().adjusted(1, 1, -1, -1)))
                faults << nameOf(b) + QStringLiteral(" overlaps ") + nameOf(other);
        }
    }
    for (TextLabel* l : top->findChildren<TextLabel*>()) {
        if (!drawn(l, top) || l->text().isEmpty())
            continue;
        if (l->height() + 1 < l->heightForWidth(l->width()))
            faults << nameOf(l) + QStringLiteral(": text cut at the bottom (%1 of %2 px)")
                                      .arg(l->height())
                                      .arg(l->heightForWidth(l->width()));
        if (splitsAWord(l->text(), l->shownLines(l->contentsRect().width())))
            faults << nameOf(l) + QStringLiteral(": a word split across lines");
        if (const QString cut = cutByAncestors(l); !cut.isEmpty())
            faults << nameOf(l) + QStringLiteral(": ") + cut;
    }
    for (QLabel* l : top->findChildren<QLabel*>()) {
        if (!drawn(l, top) || l->text().isEmpty() || l->wordWrap() || l->textFormat() == Qt::RichText ||
            Qt::mightBeRichText(l->text()))
            continue;
        const int need = l->fontMetrics().horizontalAdvance(l->text());
        if (need > l->contentsRect().width() + 1)
            faults << nameOf(l) + QStringLiteral(": text wider than the label");
    }
    faults.removeDuplicates();
    return faults;
}

// The shown top-level widgets other than `windows`.
QStringList strayWindows(const QList<const QWidget*>& windows)
{
    QStringList out;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !windows.contains(w))
            out << nameOf(w) + QStringLiteral(" shown as a window of its own at %1x%2").arg(w->width()).arg(w->height());
    }
    return out;
}

QString contentReply()
{
    Json reply = Json::object();
    reply["rev"] = 1;
    reply["docs"] = Json::object();
    for (const char* id : {"tg", "device2", "site"}) {
        Json blocks = Json::array({Json{{"kind", "text"}, {"text", "Lorem ipsum dolor sit amet, consectetur adipiscing elit."}},
                                   Json{{"kind", "button"}, {"label", "Open"}, {"action", "open_url"},
                                        {"url", "https://example.com/"}}});
        reply["docs"][id] = Json{{"id", id}, {"ver", 1}, {"blocks", blocks}};
    }
    return QString::fromStdString(reply.dump());
}

struct Shot {
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    MainShell* shell = nullptr;
    std::unique_ptr<RouteStack> routes;

    Shot(AppLanguage language, QSize size)
    {
        h.controller().setLanguage(language);
        h.ensureSettingsRestored();
        h.seedSession(QStringLiteral("token"), std::nullopt);
        AccountInfo a;
        a.status = AccountStatus::active;
        a.daysLeft = 12;
        a.accountId = QStringLiteral("1001");
        a.planTitle = QStringLiteral("Personal");
        a.planCode = QStringLiteral("personal_1m");
        a.expiry = QDateTime::currentDateTimeUtc().addDays(12);
        rereadAccount(h, a);
        claimAccountEmail(h, QStringLiteral("user@example.com"));
        h.quests().restoreQuestTab(true);
        EXPECT_TRUE(adoptContentReply(h, contentReply()));
        shell = new MainShell(h.controller());
        routes = std::make_unique<RouteStack>(shell);
        auto* refresh = new RefreshCoalescer([s = shell] { s->applyModel(); }, shell);
        QObject::connect(&h.controller(), &AppController::changed, refresh, &RefreshCoalescer::request);
        routes->resize(size);
        routes->show();
        settle();
    }
    ~Shot()
    {
        routes.reset();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 6; ++i) {
            drainPostedEvents();
            animations.endRuns();
        }
    }
    template <class Page>
    void pushDetail(Page* page)
    {
        routes->push(new DetailRoute(h->strings().get(QStringLiteral("back")), page, shell));
        settle();
    }
};

struct ScreenCase {
    const char* name;
    std::function<QWidget*(Shot&)> open;   // the top-level window to check
};

QWidget* tab(Shot& s, int index)
{
    s.shell->selectTab(index);
    s.settle();
    return s.routes.get();
}

const QList<ScreenCase>& screens()
{
    static const QList<ScreenCase> all = {
        {"home", [](Shot& s) { return tab(s, 0); }},
        {"profile", [](Shot& s) { return tab(s, 1); }},
        {"add_device", [](Shot& s) { return tab(s, 2); }},
        {"add_phone",
         [](Shot& s) {
             s.h->setInstallPart(InstallPart::phone);
             return tab(s, 2);
         }},
        {"add_tv",
         [](Shot& s) {
             s.h->setInstallPart(InstallPart::tv);
             return tab(s, 2);
         }},
        {"split_tunnel", [](Shot& s) { return tab(s, 3); }},
        {"support", [](Shot& s) { return tab(s, 4); }},
        {"settings", [](Shot& s) { return tab(s, 5); }},
        {"quest", [](Shot& s) { return tab(s, 7); }},
        {"telegram", [](Shot& s) { return tab(s, 8); }},
        {"doc_device2", [](Shot& s) { return tab(s, 9); }},
        {"doc_site", [](Shot& s) { return tab(s, 10); }},
        {"notices",
         [](Shot& s) -> QWidget* {
             s.pushDetail(new NoticesScreen(s.h.controller()));
             return s.routes.get();
         }},
        {"devices",
         [](Shot& s) -> QWidget* {
             s.pushDetail(new DevicesScreen(s.h.controller()));
             return s.routes.get();
         }},
        {"sign_in",
         [](Shot& s) -> QWidget* {
             s.routes->push(new AuthScreen(s.h.controller(), AuthEntry::login));
             s.settle();
             return s.routes.get();
         }},
        {"logs",
         [](Shot& s) -> QWidget* {
             s.pushDetail(new LogsScreen(s.h.controller()));
             return s.routes.get();
         }},
        {"legal",
         [](Shot& s) -> QWidget* {
             s.pushDetail(new LegalScreen(s.h.controller(), LegalKind::privacy));
             return s.routes.get();
         }},
        {"system_check",
         [](Shot& s) -> QWidget* {
             s.pushDetail(new SystemCheckScreen(s.h.controller()));
             return s.routes.get();
         }},
        {"update_dialog",
         [](Shot& s) -> QWidget* {
             UpdateStates(s.h).available(QStringLiteral("0.2.0"));
             auto* d = new UpdateDialog(s.h->updateManager(), UpdateDialogSource::of(s.h->updateManager()),
                                        s.h.controller().language(), [] {}, [] {}, [] {}, s.routes.get());
             d->setAttribute(Qt::WA_DeleteOnClose);
             d->open();
             s.settle();
             return d;
         }},
    };
    return all;
}

struct RenderCase {
    int screen;
    AppLanguage language;
    QSize size;
};

std::string caseName(const ::testing::TestParamInfo<RenderCase>& info)
{
    const RenderCase& c = info.param;
    return std::string(screens().at(c.screen).name) + (c.language == AppLanguage::ru ? "_ru_" : "_en_") +
           std::to_string(c.size.width()) + "x" + std::to_string(c.size.height());
}

std::vector<RenderCase> allCases()
{
    // The window's own minimum when nothing smaller is available.
    const QSizeF minimum = WindowFit::minimumSize(QSizeF());
    const QSize smallest(int(std::ceil(minimum.width())), int(std::ceil(minimum.height())));
    std::vector<RenderCase> out;
    for (int i = 0; i < screens().size(); ++i)
        for (AppLanguage lang : {AppLanguage::ru, AppLanguage::en})
            for (QSize size : {smallest, QSize(1280, 800)})
                out.push_back({i, lang, size});
    return out;
}

class ScreenRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(ScreenRender, NothingIsCutOrStacked)
{
    const RenderCase& c = GetParam();
    Shot shot(c.language, c.size);
    QWidget* top = screens().at(c.screen).open(shot);
    ASSERT_NE(top, nullptr);
    shot.settle();

    if (const QByteArray dir = qgetenv("TARNWICK_RENDER_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        const QString file = QString::fromLocal8Bit(dir) + u'/' +
                             QString::fromStdString(caseName({c, 0})) + QStringLiteral(".png");
        EXPECT_TRUE(top->grab().save(file)) << file.toStdString();
    }
    const QStringList faults = layoutFaults(top);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    // A parentless widget that is shown becomes a window of its own.
    const QStringList strays = strayWindows({shot.routes.get(), top});
    EXPECT_TRUE(strays.isEmpty()) << strays.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenRender, ::testing::ValuesIn(allCases()), caseName);

// The checks themselves, on small hand-made boxes.
TEST(ScreenRenderChecks, SeeACutButtonStackedButtonsAndASplitWord)
{
    QWidget top;
    top.resize(200, 100);
    auto* box = new QWidget(&top);
    box->setGeometry(0, 0, 100, 40);
    QPushButton* inside[3];
    for (int i = 0; i < 3; ++i)
        inside[i] = new QPushButton(QStringLiteral("b%1").arg(i), box);
    inside[0]->setGeometry(0, 0, 40, 20);
    inside[1]->setGeometry(50, 0, 40, 20);
    inside[2]->setGeometry(80, 0, 40, 20);   // beyond its box, and on top of b1
    top.show();
    drainPostedEvents();
    const QStringList faults = layoutFaults(&top);
    EXPECT_EQ(faults.size(), 2) << faults.join(u'\n').toStdString();
    EXPECT_TRUE(faults.filter(QStringLiteral("cut at the side")).size() == 1);
    EXPECT_TRUE(faults.filter(QStringLiteral("overlaps")).size() == 1);

    EXPECT_TRUE(splitsAWord(QStringLiteral("Подключение готово"), {QStringLiteral("Подклю"), QStringLiteral("чение готово")}));
    EXPECT_FALSE(splitsAWord(QStringLiteral("Подключение готово"), {QStringLiteral("Подключение"), QStringLiteral("готово")}));
}

}   // namespace
