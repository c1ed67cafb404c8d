// Test entry: every test runs with a Qt application object and its event loop.
#include <QCoreApplication>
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
    QCoreApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeleteFlush);
    const int status = RUN_ALL_TESTS();
    DeferredDeleteFlush::flush();
    return status;
}
