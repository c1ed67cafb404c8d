// package_update --bundle <folder> --key <private key PEM> --out <image>
//                [--name <folder name in the image>] [--identifier <id>]
//                [--raw-contents <file>]
//
// Packs the bundle folder as a gzip tar of one folder (by default
// "Tarnwick.app"), signs it with the release key in the trailer our images
// carry, writes the image and prints its version, size and SHA-256.
// --raw-contents signs the given file's bytes instead of packing a folder.
#include "HelperCore/release_signature.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int fail(const QString& why)
{
    std::fprintf(stderr, "package_update: %s\n", qPrintable(why));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("bundle"), QStringLiteral("Bundle folder to pack."), QStringLiteral("folder")},
        {QStringLiteral("key"), QStringLiteral("Private release key (PEM)."), QStringLiteral("file")},
        {QStringLiteral("out"), QStringLiteral("Image to write."), QStringLiteral("file")},
        {QStringLiteral("name"), QStringLiteral("Folder name inside the image."), QStringLiteral("name"),
         QStringLiteral("Tarnwick.app")},
        {QStringLiteral("identifier"), QStringLiteral("Signed identifier."), QStringLiteral("id"),
         QStringLiteral("ru.tarnwick.mac")},
        {QStringLiteral("raw-contents"), QStringLiteral("Sign this file's bytes as they are."), QStringLiteral("file")},
    });
    parser.process(app);
    const QString out = parser.value(QStringLiteral("out"));
    const QString keyPath = parser.value(QStringLiteral("key"));
    const QString bundle = parser.value(QStringLiteral("bundle"));
    const QString name = parser.value(QStringLiteral("name"));
    if (out.isEmpty() || keyPath.isEmpty() || (bundle.isEmpty() && !parser.isSet(QStringLiteral("raw-contents"))))
        return fail(QStringLiteral("--out, --key and --bundle (or --raw-contents) are required"));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('|')) || name.startsWith(QLatin1Char('.')))
        return fail(QStringLiteral("--name must be a plain folder name"));

    QByteArray contents;
    QString version = QStringLiteral("-");
    if (parser.isSet(QStringLiteral("raw-contents"))) {
        QFile raw(parser.value(QStringLiteral("raw-contents")));
        if (!raw.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(raw.fileName()));
        contents = raw.readAll();
    } else {
        QFile info(bundle + QStringLiteral("/bundle-info.json"));
        if (info.open(QIODevice::ReadOnly))
            version = QJsonDocument::fromJson(info.readAll()).object().value(QStringLiteral("CFBundleShortVersionString")).toString(version);
        QTemporaryDir temp;
        if (!temp.isValid())
            return fail(QStringLiteral("no temporary folder"));
        const QString archive = temp.filePath(QStringLiteral("image.tar.gz"));
        QProcess tar;
        // The folder's contents go under `name`; link targets stay as they are.
        tar.start(QStringLiteral("tar"),
                  {QStringLiteral("-czf"), archive, QStringLiteral("--sort=name"), QStringLiteral("--owner=0"),
                   QStringLiteral("--group=0"), QStringLiteral("--numeric-owner"),
                   QStringLiteral("--transform=s|^\\.|%1|S").arg(name), QStringLiteral("-C"), bundle, QStringLiteral(".")});
        if (!tar.waitForFinished(300'000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
            return fail(QStringLiteral("tar failed: ") + QString::fromLocal8Bit(tar.readAllStandardError()).trimmed());
        QFile packed(archive);
        if (!packed.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the archive"));
        contents = packed.readAll();
    }

    QFile key(keyPath);
    if (!key.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the key %1").arg(keyPath));
    const QByteArray image = helper::ReleaseSignature::sign(contents, parser.value(QStringLiteral("identifier")), key.readAll());
    if (image.isEmpty())
        return fail(QStringLiteral("signing failed"));
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1").arg(out));
    std::printf("version=%s\nsize=%lld\nsha256=%s\n", qPrintable(version), static_cast<long long>(image.size()),
                QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex().constData());
    return 0;
}
