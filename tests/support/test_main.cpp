// Test entry: every test runs with a Qt application object and its event loop
// (a widget application in the areas that build widgets).
#include <QCoreApplication>
#ifdef TARNWICK_TEST_WIDGETS
#include "ui/icon_font.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#endif
#include <QEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

// CTest runs an executable as several shards at once. A report folder in
// GTEST_OUTPUT ("xml:<folder>/") would give them one file name to race for, so
// each shard writes the file named after its CTest test.
void nameReportAfterTest()
{
    const char* output = std::getenv("GTEST_OUTPUT");
    const char* test = std::getenv("TARNWICK_TEST_NAME");
    if (!output || !test || !*test)
        return;
    const std::string value(output);
    if (value.rfind("xml:", 0) != 0 || value.back() != '/')
        return;
    GTEST_FLAG_SET(output, value + test + ".xml");
}

#ifdef TARNWICK_TEST_WIDGETS
// The root view makes its text face, its tool tips' face and its scroll
// bars' style the whole application's, as the program wants. A test that
// builds one must not hand them to the tests after it: text drawn in another
// face (a picture compared pixel for pixel) or another style's metrics would
// make a test's outcome depend on the order the tests run in. Each test
// starts from the application as the entry made it.
class ApplicationLookRestore : public ::testing::EmptyTestEventListener {
public:
    ApplicationLookRestore()
        : font_(QApplication::font()), tipFont_(QToolTip::font()), style_(QApplication::style()->name())
    {
    }

private:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // The test's widgets are gone (deferred deletes ran first): nothing
        // left is laid out again for the change.
        DeferredDeleteFlush::flush();
        if (QApplication::style()->name() != style_)
            QApplication::setStyle(QStyleFactory::create(style_));
        if (QApplication::font() != font_)
            QApplication::setFont(font_);
        if (QToolTip::font() != tipFont_)
            QToolTip::setFont(tipFont_);
    }

    QFont font_;
    QFont tipFont_;
    QString style_;
};
#endif

}  // namespace

int main(int argc, char** argv)
{
    nameReportAfterTest();
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TARNWICK_TEST_WIDGETS
    QApplication app(argc, argv);
    // Screens draw their icons from the shipped font, as in the program.
    registerIconFont();
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeleteFlush);
#ifdef TARNWICK_TEST_WIDGETS
    ::testing::UnitTest::GetInstance()->listeners().Append(new ApplicationLookRestore);
#endif
    const int status = RUN_ALL_TESTS();
    DeferredDeleteFlush::flush();
    return status;
}
