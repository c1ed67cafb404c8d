// The scrim a dialog puts over its window, through the dialog's life: shown,
// closed, shown again, destroyed while shown, and a dialog laid into the
// very window it would dim.
#include "ui/widgets/window_scrim.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

void turnScrimLoop()
{
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A dialog drawn as the product's dialogs are: backdrop first, then its panel.
class BackdropDialog : public QDialog {
public:
    explicit BackdropDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
        resize(200, 120);
        WindowScrim::present(this, this, {12, [] { return PanelShadow{QColor(0, 0, 0, 60), 4, 12}; }});
    }
    int paints = 0;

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
    ScrimWindow()
    {
        window.resize(600, 400);
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, QColor(0x20, 0xC0, 0x40));
        window.setPalette(pal);
        window.show();
        turnScrimLoop();
    }
    QRgb corner() { return window.grab().toImage().pixel(2, window.height() - 3); }
    QList<WindowScrim*> scrims() { return window.findChildren<WindowScrim*>(); }
};

}  // namespace

TEST(WindowScrimLife, FollowsItsDialogThroughCloseReopenAndDestruction)
{
    ScrimWindow w;
    const QRgb bare = w.corner();
    QPointer<BackdropDialog> dialog = new BackdropDialog(&w.window);
    dialog->show();
    turnScrimLoop();
    WindowScrim* first = WindowScrim::of(dialog);
    ASSERT_TRUE(first);
    EXPECT_NE(w.corner(), bare) << "the window is dimmed";

    // Closed: the scrim goes with the next turn, and nothing asks after it.
    dialog->close();
    turnScrimLoop();
    EXPECT_EQ(WindowScrim::of(dialog), nullptr);
    EXPECT_TRUE(w.scrims().isEmpty());
    EXPECT_EQ(w.corner(), bare);

    // Shown again: a scrim of its own again, and the dialog paints over it.
    dialog->show();
    turnScrimLoop();
    ASSERT_TRUE(WindowScrim::of(dialog));
    EXPECT_EQ(w.scrims().size(), 1);
    EXPECT_FALSE(dialog->grab().isNull());

    // Destroyed while shown: the window is painted afterwards without it.
    delete dialog.data();
    turnScrimLoop();
    EXPECT_TRUE(w.scrims().isEmpty());
    EXPECT_EQ(w.corner(), bare);
}

// A dialog laid into the window it belongs to (as a part of a page) is no
// window of its own: it dims nothing, and painting its backdrop must not
// draw the window, which holds the dialog itself.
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
    EXPECT_EQ(WindowScrim::of(dialog), nullptr);
    EXPECT_TRUE(w.scrims().isEmpty());
    dialog->paints = 0;
    const QImage shown = w.window.grab().toImage();
    EXPECT_EQ(dialog->paints, 1);
    EXPECT_EQ(shown.pixel(2, w.window.height() - 3), bare);
}
