// An update image made by the packaging tool verifies with the helper's own
// release-signature check as well as with the app's.
#include "HelperCore/release_signature.h"
#include "core/release_trailer.h"
#include "support/temp_folder.h"
#include "test_keys.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(UpdateImageSignature, AToolMadeImageVerifiesOnBothSides)
{
    TempFolder temp;
    const auto key = helper_test::TestKey::generate();
    const QString privatePath = temp.write(QStringLiteral("release.key"), key.privatePem);
    const QString publicPath = temp.write(QStringLiteral("release.pem"), key.publicPem);
    temp.write(QStringLiteral("bundle/bundle-info.json"), R"({"CFBundleShortVersionString": "0.1.11"})");
    temp.write(QStringLiteral("bundle/Tarnwick"), "program");
    const QString image = temp.file(QStringLiteral("Tarnwick-0.1.11.dmg"));

    QProcess tool;
    tool.start(QStringLiteral(TARNWICK_PACKAGE_UPDATE), {QStringLiteral("--bundle"), temp.file(QStringLiteral("bundle")),
                                                         QStringLiteral("--key"), privatePath, QStringLiteral("--out"), image});
    ASSERT_TRUE(tool.waitForFinished(60'000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QString printed = QString::fromUtf8(tool.readAllStandardOutput());
    EXPECT_TRUE(printed.startsWith(QStringLiteral("version=0.1.11\nsize="))) << printed.toStdString();

    const int fd = ::open(QFile::encodeName(image).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(helper::ReleaseSignature::verifiedIdentifier(fd, publicPath), QStringLiteral("ru.tarnwick.mac"));
    ::close(fd);
    EXPECT_EQ(verifyReleaseFile(image, publicPath, QStringLiteral("ru.tarnwick.mac")), ReleaseTrailerCheck::verified);
    EXPECT_EQ(verifyReleaseFile(image, publicPath, QStringLiteral("ru.tarnwick.mac.helper")), ReleaseTrailerCheck::badSignature);

    // A file the helper signed for itself is judged the same way by the app.
    const QString signedByHelper =
        temp.write(QStringLiteral("signed"), helper::ReleaseSignature::sign("contents", QStringLiteral("ru.tarnwick.mac"), key.privatePem));
    EXPECT_EQ(verifyReleaseFile(signedByHelper, publicPath, QStringLiteral("ru.tarnwick.mac")), ReleaseTrailerCheck::verified);
}

}  // namespace
