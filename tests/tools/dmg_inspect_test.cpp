// Inspection of update images made by the packaging tool: the signature is
// checked before anything is unpacked, then the bundle's version and system
// minimum; the temporary mount folder never outlives an inspection.
#include "core/release_trailer.h"
#include "platform/mac/mac_dmg_update.h"
#include "support/run_task.h"
#include "support/temp_folder.h"
#include "update_image_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using update_image::packageUpdate;
using update_image::ImageSigningKey;
using update_image::writeBundle;

namespace {

enum class Shape { fit, noTrailer, otherKey, flippedByte, noApp, shortVersion, needsNewerSystem, notATar, keyMissing };

struct InspectCase {
    const char* name;
    Shape shape;
    std::optional<DmgOutcome> expected;
    const char* note;   // the note the inspection logs; empty for none, null when any one note will do
};

void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.name; }

class Inspect : public ::testing::TestWithParam<InspectCase> {
protected:
    static void SetUpTestSuite()
    {
        key = new ImageSigningKey(ImageSigningKey::generate());
        stranger = new ImageSigningKey(ImageSigningKey::generate());
    }
    static void TearDownTestSuite()
    {
        delete key;
        delete stranger;
    }
    static ImageSigningKey* key;
    static ImageSigningKey* stranger;

    TempFolder temp;
    QStringList log;

    QString make(Shape shape)
    {
        const QString keyFile = temp.write(QStringLiteral("keys/release.pem"), key->privatePem);
        const QString strangerFile = temp.write(QStringLiteral("keys/stranger.pem"), stranger->privatePem);
        const QString image = temp.file(QStringLiteral("update/Tarnwick-1.2.0.dmg"));
        QDir().mkpath(temp.file(QStringLiteral("update")));
        const QString version = shape == Shape::shortVersion ? QStringLiteral("1.2") : QStringLiteral("1.2.0");
        const QString minimum = shape == Shape::needsNewerSystem ? QStringLiteral("12.1") : QStringLiteral("12");
        const QString bundle = writeBundle(temp, QStringLiteral("bundle"), version, minimum);
        QStringList args{QStringLiteral("--bundle"), bundle, QStringLiteral("--out"), image, QStringLiteral("--key"),
                         shape == Shape::otherKey ? strangerFile : keyFile};
        if (shape == Shape::noApp)
            args << QStringLiteral("--name") << QStringLiteral("Other.app");
        if (shape == Shape::notATar)
            args << QStringLiteral("--raw-contents") << temp.write(QStringLiteral("garbage"), QByteArray(5000, 'g'));
        const QStringList printed = packageUpdate(args);
        EXPECT_EQ(printed.size(), 3);
        QFile file(image);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        if (shape == Shape::noTrailer)
            bytes.chop(16);
        if (shape == Shape::flippedByte)
            bytes[100] = static_cast<char>(bytes[100] ^ 0x01);
        file.resize(0);
        file.seek(0);
        file.write(bytes);
        return image;
    }

    std::unique_ptr<MacDmgUpdate> platform(Shape shape)
    {
        MacDmgUpdate::Options o;
        o.log = [this](const QString& line) { log.append(line); };
        o.releaseKeyPath = shape == Shape::keyMissing ? temp.file(QStringLiteral("keys/none.pem"))
                                                      : temp.write(QStringLiteral("keys/release.pub"), key->publicPem);
        o.productVersion = []() { return QStringLiteral("12.0.5"); };
        o.tempRoot = temp.file(QStringLiteral("tmp"));
        o.updateDir = temp.file(QStringLiteral("update"));
        QDir().mkpath(o.tempRoot);
        return std::make_unique<MacDmgUpdate>(std::move(o));
    }
};

ImageSigningKey* Inspect::key = nullptr;
ImageSigningKey* Inspect::stranger = nullptr;

TEST_P(Inspect, JudgesTheImageAndLeavesNoMountBehind)
{
    const auto& c = GetParam();
    const QString image = make(c.shape);
    auto dmg = platform(c.shape);
    EXPECT_EQ(runTask(dmg->inspect(image, QStringLiteral("1.2.0"))), c.expected);
    if (!c.note)
        EXPECT_EQ(log.size(), 1);   // one note saying why, its text from the tool
    else if (*c.note)
        EXPECT_EQ(log, QStringList{QString::fromUtf8(c.note)});
    else
        EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QDir(temp.file(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(image));
}

INSTANTIATE_TEST_SUITE_P(
    Images, Inspect,
    ::testing::Values(
        InspectCase{"fit", Shape::fit, std::nullopt, ""},
        InspectCase{"no_trailer", Shape::noTrailer, DmgOutcome::badSignature,
                    "update: codesign отказал rc=1: подпись выпуска не сходится"},
        InspectCase{"another_key", Shape::otherKey, DmgOutcome::badSignature,
                    "update: codesign отказал rc=1: подпись выпуска не сходится"},
        InspectCase{"flipped_byte", Shape::flippedByte, DmgOutcome::badSignature,
                    "update: codesign отказал rc=1: подпись выпуска не сходится"},
        InspectCase{"no_app", Shape::noApp, DmgOutcome::noApp, ""},
        InspectCase{"short_version", Shape::shortVersion, DmgOutcome::versionMismatch,
                    "update: в образе версия 1.2, в канале 1.2.0"},
        InspectCase{"newer_system", Shape::needsNewerSystem, DmgOutcome::osTooOld,
                    "update: программе нужна система версии 12.1, здесь 12.0.5"},
        InspectCase{"failing_unpack", Shape::notATar, DmgOutcome::mountFailed, nullptr},
        InspectCase{"key_missing", Shape::keyMissing, DmgOutcome::mountFailed, nullptr}),
    [](const ::testing::TestParamInfo<InspectCase>& info) { return std::string(info.param.name); });

TEST(ReleaseTrailer, RecognisesTheTrailerShapeOnly)
{
    const auto trailer = [](quint32 idBytes, quint32 sigBytes, const char* magic) {
        QByteArray t;
        for (quint32 v : {idBytes, sigBytes})
            for (int i = 0; i < 4; ++i)
                t.append(static_cast<char>((v >> (8 * i)) & 0xff));
        return t + magic;
    };
    const QByteArray body(2000, 'b');
    EXPECT_TRUE(hasReleaseTrailer(body + trailer(15, 64, "TWSIG001")));
    EXPECT_FALSE(hasReleaseTrailer(body + trailer(15, 64, "TWSIG002")));
    EXPECT_FALSE(hasReleaseTrailer(body + trailer(0, 64, "TWSIG001")));
    EXPECT_FALSE(hasReleaseTrailer(body + trailer(257, 64, "TWSIG001")));
    EXPECT_FALSE(hasReleaseTrailer(body + trailer(15, 1025, "TWSIG001")));
    EXPECT_FALSE(hasReleaseTrailer(QByteArray(10, 'b') + trailer(15, 64, "TWSIG001")));
    EXPECT_FALSE(hasReleaseTrailer("TWSIG001"));
}

}  // namespace
