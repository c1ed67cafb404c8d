#include "Runner/command_line.h"

#include <gtest/gtest.h>

using namespace tarnwick_macos;

TEST(CommandLine, TheProgramsSwitchesLinksAndTheToolkitsOptionsStartTheProgram)
{
    const QStringList starts[] = {
        {},
        {"--minimized"},
        {"--retention-offer"},
        {"--installer-relaunch", "--wait-pid=4242"},
        {"tarnwick://paid"},
        {"--platform", "offscreen", "-style", "Fusion", "--qwindowgeometry=800x600"},
        {"-session", "10abc"},
        {"--", "--not-a-switch"},   // after "--" nothing is a switch
        {"x=1"},
    };
    for (const QStringList& arguments : starts)
        EXPECT_EQ(CommandLine::answer(arguments, QStringLiteral("1.2.3")), std::nullopt) << arguments.join(' ').toStdString();
}

TEST(CommandLine, AnswersEndTheProgram)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        QString out;
        QString err;
    };
    const auto helped = CommandLine::answer({"--help"}, QStringLiteral("1.2.3"));
    ASSERT_TRUE(helped);
    const QString help = helped->out;
    for (const char* word : {"--minimized", "--retention-offer", "--wait-pid=PID", "--version", "--help"})
        EXPECT_TRUE(help.contains(QLatin1String(word))) << word;
    const Case cases[] = {
        {{"--version"}, 0, "Tarnwick 1.2.3\n", ""},
        {{"--minimized", "--version"}, 0, "Tarnwick 1.2.3\n", ""},
        {{"--help"}, 0, help, ""},
        {{"-h"}, 0, help, ""},
        {{"--minimised"}, 2, "", "Tarnwick: unknown switch --minimised (Tarnwick --help lists the switches)\n"},
        {{"--wait-pid="}, 2, "", "Tarnwick: unknown switch --wait-pid= (Tarnwick --help lists the switches)\n"},
        // The first switch that answers decides.
        {{"--bogus", "--version"}, 2, "", "Tarnwick: unknown switch --bogus (Tarnwick --help lists the switches)\n"},
    };
    for (const Case& c : cases) {
        const auto answer = CommandLine::answer(c.arguments, QStringLiteral("1.2.3"));
        ASSERT_TRUE(answer) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(answer->exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(answer->out, c.out);
        EXPECT_EQ(answer->err, c.err);
    }
}
