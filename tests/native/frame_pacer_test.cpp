// The window's paints at the display's frame rate: a change sooner than a
// frame after the last paint waits for the next frame, with every change
// made meanwhile; nothing is lost, and a change after a quiet frame paints
// at once.
#include "Runner/frame_pacer.h"

#include <QApplication>
#include <QPaintEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using tarnwick_macos::FramePacer;

namespace {

class Counted : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;
    QRegion painted;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        painted += event->region();
    }
};

struct Waiting {
    int ms;
    std::function<void()> run;
};

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

constexpr qint64 kMs = 1'000'000;

struct PacedWindow {
    QWidget window;
    Counted* left = new Counted(&window);
    Counted* right = new Counted(&window);
    qint64 now = 1'000 * kMs;
    std::vector<Waiting> later;
    FramePacer* pacer = nullptr;

    PacedWindow()
    {
        window.resize(200, 100);
        left->setGeometry(0, 0, 100, 100);
        right->setGeometry(100, 0, 100, 100);
        pacer = new FramePacer(
            &window, [this] { return now; }, [this](int ms, std::function<void()> run) { later.push_back({ms, run}); },
            [] { return 60.0; });
        window.show();
        settle();
        now += 100 * kMs;
        left->paints = right->paints = 0;
        left->painted = right->painted = QRegion();
    }
};

}  // namespace

TEST(FramePacer, AChangeWithinAFrameWaitsForTheNextFrameWithEveryChangeMeanwhile)
{
    PacedWindow w;
    w.left->update();
    settle();
    EXPECT_EQ(w.left->paints, 1);   // the first change after a quiet spell paints at once
    EXPECT_TRUE(w.later.empty());

    // 5 ms later two more changes: held for the frame, one wait for both.
    w.now += 5 * kMs;
    w.left->update();
    w.right->update();
    settle();
    EXPECT_EQ(w.left->paints, 1);
    EXPECT_EQ(w.right->paints, 0);
    ASSERT_EQ(w.later.size(), 1u);
    EXPECT_EQ(w.later[0].ms, 12);   // the rest of a 16.7 ms frame, rounded up

    // At the frame both are painted, in one paint each, and nothing is left.
    w.now += 12 * kMs;
    auto run = w.later[0].run;
    w.later.clear();
    run();
    EXPECT_EQ(w.left->paints, 2);
    EXPECT_EQ(w.right->paints, 1);
    EXPECT_EQ(w.right->painted, QRegion(w.right->rect()));
    settle();
    EXPECT_TRUE(w.later.empty());
    EXPECT_EQ(w.left->paints, 2);
}

TEST(FramePacer, FramesAFrameApartPaintAtOnce)
{
    PacedWindow w;
    // The animation timer's 16 ms ticks fall a little short of the display's
    // 16.7 ms frames: they still paint when they come.
    for (int frame = 0; frame < 5; ++frame) {
        w.left->update();
        settle();
        EXPECT_EQ(w.left->paints, frame + 1);
        w.now += 16 * kMs;
    }
    EXPECT_TRUE(w.later.empty());   // no paint waited for its frame
}
