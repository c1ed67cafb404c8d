// The scrim a dialog puts over its window, through the dialog's life: shown,
// closed, shown again, destroyed while shown, and a dialog laid into the
// very window it would dim. A dialog is an overlay inside its window: placed
// in the window's coordinates, over a scrim that dims the window as it is
// now, with the keyboard kept in the topmost dialog.
#include "ui/widgets/window_scrim.h"

#include "support/shown_scrims.h"

#include "ui/widgets/message_host.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

void turnScrimLoop()
{
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A dialog drawn as the product's dialogs are: backdrop first, then its
// panel, 10 px inside its edges.
class BackdropDialog : public QDialog {
public:
    explicit BackdropDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
        resize(200, 120);
        field = new QLineEdit(this);
        field->setGeometry(20, 20, 100, 24);
        WindowScrim::present(this, this, {12, [] { return PanelShadow{QColor(0, 0, 0, 60), 4, 12}; }});
    }
    int paints = 0;
    QLineEdit* field;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter p(this);
        WindowScrim::paintBackdrop(p, this);
        p.fillRect(rect().adjusted(10, 10, -10, -10), Qt::white);
    }
};

struct ScrimWindow {
    QWidget window;
    QLineEdit* below;   // a field of the page under the dialogs
    ScrimWindow()
    {
        window.resize(600, 400);
        paint(QColor(0x20, 0xC0, 0x40));
        below = new QLineEdit(&window);
        below->setGeometry(300, 360, 200, 24);
        window.show();
        QApplication::setActiveWindow(&window);
        turnScrimLoop();
    }
    void paint(const QColor& colour)
    {
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, colour);
        window.setPalette(pal);
        window.update();
    }
    QImage shown() { return window.grab().toImage(); }
    QRgb corner() { return shown().pixel(2, window.height() - 3); }
    QList<WindowScrim*> scrims() { return window.findChildren<WindowScrim*>(); }
    WindowScrim* shownScrim() { return shownScrimIn(&window); }
};

// A press and release as the pointer gives them.
void clickAt(QWidget* target, QPoint at)
{
    const QPointF global = target->mapToGlobal(QPointF(at));
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(target, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(target, &up);
}

// A key as the keyboard gives it, to the widget that has the focus.
void pressKey(Qt::Key key)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

bool scrimPixelNear(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

}  // namespace

TEST(WindowScrimLife, FollowsItsDialogThroughCloseReopenAndDestruction)
{
    ScrimWindow w;
    const QRgb bare = w.corner();
    QPointer<BackdropDialog> dialog = new BackdropDialog(&w.window);
    dialog->show();
    turnScrimLoop();
    WindowScrim* first = w.shownScrim();
    ASSERT_TRUE(first);
    EXPECT_NE(w.corner(), bare) << "the window is dimmed";

    // Closed: the scrim goes with the next turn, and nothing asks after it.
    dialog->close();
    turnScrimLoop();
    EXPECT_EQ(w.shownScrim(), nullptr);
    EXPECT_TRUE(w.scrims().isEmpty());
    EXPECT_EQ(w.corner(), bare);

    // Shown again: a scrim of its own again, and the dialog paints over it.
    dialog->show();
    turnScrimLoop();
    ASSERT_TRUE(w.shownScrim());
    EXPECT_EQ(w.scrims().size(), 1);
    EXPECT_FALSE(dialog->grab().isNull());

    // Destroyed while shown: the window is painted afterwards without it.
    delete dialog.data();
    turnScrimLoop();
    EXPECT_TRUE(w.scrims().isEmpty());
    EXPECT_EQ(w.corner(), bare);
}

// A dialog laid into the window it belongs to (as a part of a page) dims
// nothing, and painting it must not draw the window, which holds it.
TEST(WindowScrimLife, ADialogInsideItsOwnWindowDimsNothingAndPaintsOnce)
{
    ScrimWindow w;
    const QRgb bare = w.corner();
    auto* dialog = new BackdropDialog(&w.window);
    dialog->setWindowFlags(Qt::Widget);
    auto* layout = new QVBoxLayout(&w.window);
    layout->addWidget(dialog);
    dialog->show();
    turnScrimLoop();
    EXPECT_EQ(w.shownScrim(), nullptr);
    EXPECT_TRUE(w.scrims().isEmpty());
    dialog->paints = 0;
    const QImage shown = w.window.grab().toImage();
    EXPECT_EQ(dialog->paints, 1);
    EXPECT_EQ(shown.pixel(2, w.window.height() - 3), bare);
}

// The dialog is a child of its window, not a window: centred in the
// window's coordinates (Wayland gives no others), and again after the
// window is resized; it does not come up with its window before it is opened.
TEST(WindowScrimOverlay, IsAChildOfTheWindowCentredInItThroughResizes)
{
    ScrimWindow w;
    auto* dialog = new BackdropDialog(&w.window);
    turnScrimLoop();
    EXPECT_FALSE(dialog->isVisible()) << "not opened yet";
    dialog->open();
    turnScrimLoop();
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_EQ(dialog->parentWidget(), &w.window);
    EXPECT_EQ(dialog->geometry(), QRect(200, 140, 200, 120));
    EXPECT_EQ(WindowScrim::topOverlay(&w.window), dialog);
    for (const QSize size : {QSize(900, 700), QSize(320, 200)}) {
        w.window.resize(size);
        turnScrimLoop();
        EXPECT_EQ(dialog->geometry().center(), w.window.rect().center()) << size.width();
        EXPECT_EQ(w.shownScrim()->geometry(), w.window.rect());
    }
    // The scrim lies just beneath the dialog.
    const QObjectList order = w.window.children();
    EXPECT_EQ(order.indexOf(w.shownScrim()) + 1, order.indexOf(dialog));
    dialog->done(QDialog::Rejected);
}

// What the scrim dims is the window as it is now, not a picture taken
// when the dialog opened: a change under it shows, dimmed, around the
// dialog's panel and in its margins.
TEST(WindowScrimOverlay, DimsTheLiveWindowAroundThePanel)
{
    ScrimWindow w;
    auto* dialog = new BackdropDialog(&w.window);
    dialog->open();
    turnScrimLoop();
    const QPoint margin = dialog->geometry().topLeft() + QPoint(3, 60);   // in the dialog, outside its panel
    const QPoint far(5, 5);
    for (const QColor colour : {QColor(0x20, 0xC0, 0x40), QColor(0xF0, 0x30, 0x30), QColor(0x10, 0x20, 0xE0)}) {
        w.paint(colour);
        turnScrimLoop();
        const QImage shown = w.shown();
        // Black at the scrim's alpha over the window's colour.
        const double keep = 1 - qAlpha(WindowScrim::kScrim) / 255.0;
        const QRgb dimmed = qRgb(qRound(colour.red() * keep), qRound(colour.green() * keep), qRound(colour.blue() * keep));
        EXPECT_TRUE(scrimPixelNear(shown.pixel(far), dimmed)) << colour.name().toStdString();
        // The margin shows the same dimmed window, the panel's shadow aside.
        EXPECT_LE(qGray(shown.pixel(margin)), qGray(dimmed) + 2) << colour.name().toStdString();
        EXPECT_GT(qAlpha(shown.pixel(margin)), 0);
        EXPECT_TRUE(std::abs(qRed(shown.pixel(margin)) - qRed(dimmed)) <= 24) << colour.name().toStdString();
    }
    dialog->done(QDialog::Rejected);
}

// The keyboard stays in the topmost dialog: it starts there, focus that
// wanders under the scrim comes back, a click on the scrim gives it back,
// and Escape closes the dialog; a second dialog over the first holds it
// until it closes, and then the first has it again.
TEST(WindowScrimOverlay, KeepsTheKeyboardInTheTopmostDialog)
{
    ScrimWindow w;
    w.below->setFocus();
    auto* first = new BackdropDialog(&w.window);
    first->open();
    turnScrimLoop();
    const auto inside = [](QWidget* dialog) {
        QWidget* f = QApplication::focusWidget();
        return f && (f == dialog || dialog->isAncestorOf(f));
    };
    EXPECT_TRUE(inside(first));

    w.below->setFocus();   // as Tab past the dialog's last control would
    turnScrimLoop();
    EXPECT_TRUE(inside(first));

    first->field->setFocus();
    w.below->setFocus();
    turnScrimLoop();
    EXPECT_EQ(QApplication::focusWidget(), first->field) << "back where it was in the dialog";

    clickAt(w.shownScrim(), QPoint(4, 4));
    turnScrimLoop();
    EXPECT_TRUE(first->isVisible()) << "a click beside the dialog does not close it";
    EXPECT_TRUE(inside(first));

    auto* second = new BackdropDialog(first);
    second->open();
    turnScrimLoop();
    EXPECT_EQ(second->parentWidget(), &w.window) << "a dialog over a dialog is an overlay of the same window";
    EXPECT_EQ(WindowScrim::topOverlay(&w.window), second);
    EXPECT_TRUE(inside(second));
    first->field->setFocus();
    turnScrimLoop();
    EXPECT_TRUE(inside(second)) << "the dialog below is under the top one's scrim";

    pressKey(Qt::Key_Escape);
    turnScrimLoop();
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(inside(first));
    pressKey(Qt::Key_Escape);
    turnScrimLoop();
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(w.scrims().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), w.below) << "the page has the keyboard back";
}

// A message shown while an overlay is open stands above it, where it can
// be seen; without one it stays in its own area.
TEST(WindowScrimOverlay, AMessageShownOverAnOverlayStandsAboveIt)
{
    ScrimWindow w;
    auto* area = new QWidget(&w.window);
    area->setGeometry(100, 0, 500, 400);
    area->show();
    MessageHost* host = MessageHost::install(area);
    const auto message = [] {
        FloatingMessage m;
        m.build = [] { return new QLineEdit(QStringLiteral("Saved")); };
        m.margin = QMarginsF(20, 0, 20, 16);
        m.persistent = true;
        return m;
    };
    host->show(message());
    EXPECT_EQ(host->current()->parentWidget(), area);

    auto* dialog = new BackdropDialog(&w.window);
    dialog->open();
    turnScrimLoop();
    host->show(message());
    turnScrimLoop();
    QWidget* shown = host->current();
    ASSERT_TRUE(shown);
    // In the window, over the dialog (carried by a ring of the theme's outline).
    QWidget* lift = shown->parentWidget();
    ASSERT_TRUE(lift);
    EXPECT_EQ(lift->parentWidget(), &w.window);
    const QObjectList order = w.window.children();
    EXPECT_GT(order.indexOf(lift), order.indexOf(dialog));
    const QRect drawn(shown->mapTo(&w.window, QPoint(0, 0)), shown->size());
    EXPECT_EQ(drawn, QRect(120, 400 - 16 - shown->height(), 460, shown->height()));
    EXPECT_EQ(w.window.childAt(drawn.center()), shown);
    dialog->done(QDialog::Rejected);
    host->hideCurrent();
}
