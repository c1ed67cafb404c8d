// A block fading in under a veil of its ground's colour looks, frame by
// frame, as the block drawn at that opacity over the ground; the veil stays
// over parts added during the fade and lets presses through; and drawing it
// hands the window's hidden pages none of the resizes they missed, as the
// picture a fade by opacity renders first does.
#include "ui/widgets/veil_fade.h"

#include "support/glyph_ink.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QColor kGround(0xF4, 0xF1, 0xEA);

void settle()
{
    for (int i = 0; i < 6; ++i) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

QImage shownPixels(QWidget* window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A block with a filled box, a line of text and a translucent corner.
class Block : public QWidget {
public:
    explicit Block(QWidget* parent) : QWidget(parent)
    {
        auto* label = new QLabel(QStringLiteral("Подключаемся впервые"), this);
        label->setGeometry(12, 10, 200, 24);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(0x1B, 0x1B, 0x1F));
        label->setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x63, 0x66, 0xF1));
        p.drawRoundedRect(QRectF(4, 40, 120, 30), 8, 8);
        p.setBrush(QColor(0, 120, 60, 120));
        p.drawEllipse(QPointF(180, 55), 18, 18);
    }
};

// A page whose child counts the resizes it is handed.
class Counting : public QWidget {
public:
    using QWidget::QWidget;
    int resizes = 0;

protected:
    void resizeEvent(QResizeEvent*) override { ++resizes; }
};

struct Scene {
    QWidget window;
    QStackedWidget* stack = new QStackedWidget;
    QWidget* front = new QWidget;
    Block* block = new Block(front);
    QWidget* hidden = new QWidget;
    Counting* part = new Counting(hidden);

    Scene()
    {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, kGround);
        window.setPalette(palette);
        block->setGeometry(20, 20, 240, 80);
        stack->addWidget(front);
        stack->addWidget(hidden);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack);
        window.resize(300, 140);
        window.show();
        settle();
    }
    QImage blockPixels() { return shownPixels(&window).copy(QRect(block->mapTo(&window, QPoint()), block->size())); }
};

}  // namespace

TEST(VeilFade, EachFrameLooksAsTheBlockAtThatOpacityOverItsGround)
{
    for (double opacity : {0.0, 0.25, 0.5, 0.8, 1.0}) {
        SCOPED_TRACE(opacity);
        Scene byOpacity;
        auto* reference = new QGraphicsOpacityEffect(byOpacity.block);
        reference->setOpacity(opacity);
        byOpacity.block->setGraphicsEffect(reference);
        settle();

        Scene veiled;
        auto* veil = new VeilFade(veiled.block, [] { return kGround; });
        veil->setOpacity(opacity);
        settle();

        const QImage expected = byOpacity.blockPixels();
        const QImage drawn = veiled.blockPixels();
        ASSERT_EQ(drawn.size(), expected.size());
        EXPECT_LE(widestChannelDifference(drawn, expected), 2);
    }
}

TEST(VeilFade, FramesHandHiddenPagesNoneOfTheResizesTheyMissed)
{
    Scene s;
    // The window grows while the page is hidden: its part misses the resize.
    s.part->setGeometry(0, 0, 10, 10);
    settle();
    s.part->resizes = 0;
    s.part->resize(50, 50);
    settle();
    ASSERT_EQ(s.part->resizes, 0);

    auto* veil = new VeilFade(s.block, [] { return kGround; });
    for (int frame = 0; frame <= 10; ++frame) {
        veil->setOpacity(frame / 10.0);
        s.block->repaint();
        settle();
    }
    EXPECT_EQ(s.part->resizes, 0);

    // Shown, the page gets it.
    s.stack->setCurrentWidget(s.hidden);
    settle();
    EXPECT_EQ(s.part->resizes, 1);
}

TEST(VeilFade, StaysOverPartsAddedDuringTheFadeAndLetsPressesThrough)
{
    Scene s;
    auto* veil = new VeilFade(s.block, [] { return kGround; });
    veil->setOpacity(0.0);
    settle();
    auto* late = new QLabel(QStringLiteral("ещё"), s.block);
    late->setGeometry(140, 10, 60, 24);
    late->setAutoFillBackground(true);
    QPalette palette = late->palette();
    palette.setColor(QPalette::Window, Qt::red);
    late->setPalette(palette);
    late->show();
    settle();
    // At opacity 0 only the ground shows, the late part too.
    const QImage drawn = s.blockPixels();
    const QRgb ground = kGround.rgb();
    for (const QPoint at : {QPoint(150, 20), QPoint(60, 55), QPoint(180, 55)})
        EXPECT_EQ(drawn.pixel(at), ground) << at.x() << "," << at.y();
    // A press lands on the part under the veil.
    EXPECT_EQ(s.window.childAt(late->mapTo(&s.window, QPoint(5, 5))), late);
    // Faded in, the veil is gone and the parts show.
    veil->setOpacity(1.0);
    settle();
    EXPECT_EQ(QColor(s.blockPixels().pixel(150, 20)), QColor(Qt::red));
}
