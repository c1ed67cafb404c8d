// The packaging step's version stamps: one marker per file, followed by a
// zero-padded field of 32 bytes, rewritten in place; a file without exactly
// one such stamp is refused and left as it was.
#include "support/temp_folder.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

QByteArray field(const QByteArray& version) { return version + QByteArray(32 - version.size(), '\0'); }

int stamp(const QStringList& args)
{
    QProcess tool;
    tool.start(QStringLiteral(TARNWICK_STAMP_VERSION), args);
    if (!tool.waitForFinished(30'000))
        return -1;
    return tool.exitCode();
}

}  // namespace

TEST(StampVersion, RewritesTheOneStampAndRefusesEverythingElse)
{
    const QByteArray marker = "TWSTAMP-APP-VERSION:";
    const QByteArray head = "\x7f" "ELF head ";
    const QByteArray tail("\0tail", 5);
    const QByteArray built = head + marker + field("0.1.10") + tail;
    struct Case {
        const char* name;
        QByteArray content;
        const char* value;
        int exit;
        QByteArray after;   // empty: unchanged
    };
    const Case cases[] = {
        {"the build's stamp", built, "1.0.1", 0, head + marker + field("1.0.1") + tail},
        {"a longer version", built, "10.20.30-rc.1+x", 0, head + marker + field("10.20.30-rc.1+x") + tail},
        {"no stamp", QByteArray("\x7f" "ELF nothing here") + QByteArray(64, '\0'), "1.0.1", 1, {}},
        {"two stamps", built + built, "1.0.1", 1, {}},
        {"a marker without its field", "head " + marker + QByteArray(40, 'x'), "1.0.1", 1, {}},
        {"a version that fills the field", built, "1234567890123456789012345678901", 0,
         head + marker + field("1234567890123456789012345678901") + tail},
        {"a version longer than the field", built, "12345678901234567890123456789012", 1, {}},
        {"a version with a quote", built, "1.0\"1", 1, {}},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        const QString file = temp.write(QStringLiteral("libApp.so"), c.content);
        EXPECT_EQ(stamp({QStringLiteral("--marker"), QString::fromLatin1(marker), QStringLiteral("--value"), QString::fromLatin1(c.value), file}),
                  c.exit)
            << c.name;
        EXPECT_EQ(temp.read(QStringLiteral("libApp.so")), c.after.isEmpty() ? c.content : c.after) << c.name;
    }
}
