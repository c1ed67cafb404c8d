// Test entry: every test runs with a Qt application object and its event loop
// (a widget application in the areas that build widgets).
#include <QCoreApplication>
#ifdef TARNWICK_TEST_WIDGETS
#include "ui/icon_font.h"

#include <QApplication>
#endif
#include <QEvent>

#include <gtest/gtest.h>

namespace {

// Objects a test released with deleteLater() are deleted before the next test
// starts (and before the application object goes): a network manager whose
// worker thread outlives the application crashes the process at exit.
class DeferredDeleteFlush : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { flush(); }

public:
    static void flush()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TARNWICK_TEST_WIDGETS
    QApplication app(argc, argv);
    // Screens draw their icons from the shipped font, as in the program.
    registerIconFont();
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeleteFlush);
    const int status = RUN_ALL_TESTS();
    DeferredDeleteFlush::flush();
    return status;
}
