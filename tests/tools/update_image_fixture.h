// Update images made the way a release makes them: a bundle folder packed
// and signed by the packaging tool with a release key generated for the test.
#pragma once

#include "support/temp_folder.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

namespace update_image {

struct ImageSigningKey {
    QByteArray privatePem;
    QByteArray publicPem;

    static ImageSigningKey generate()
    {
        ImageSigningKey out;
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (!key)
            return out;
        BIO* priv = BIO_new(BIO_s_mem());
        BIO* pub = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_bio_PUBKEY(pub, key);
        char* data = nullptr;
        long n = BIO_get_mem_data(priv, &data);
        out.privatePem = QByteArray(data, n);
        n = BIO_get_mem_data(pub, &data);
        out.publicPem = QByteArray(data, n);
        BIO_free(priv);
        BIO_free(pub);
        EVP_PKEY_free(key);
        return out;
    }
};

// A small bundle: its info file, a program and a nested library.
inline QString writeBundle(const TempFolder& temp, const QString& folder, const QString& version,
                           const QString& minimumSystem = {})
{
    QByteArray info = "{\n  \"CFBundleIdentifier\": \"ru.tarnwick.mac\",\n  \"CFBundleExecutable\": \"Tarnwick\",\n"
                      "  \"CFBundleShortVersionString\": \"" + version.toUtf8() + "\"";
    if (!minimumSystem.isEmpty())
        info += ",\n  \"LSMinimumSystemVersion\": \"" + minimumSystem.toUtf8() + "\"";
    info += "\n}\n";
    temp.write(folder + QStringLiteral("/bundle-info.json"), info);
    const QString program = temp.write(folder + QStringLiteral("/Tarnwick"), "#!/bin/sh\necho Tarnwick\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    temp.write(folder + QStringLiteral("/lib/libApp.so"), QByteArray(4096, 'L'));
    return temp.file(folder);
}

// Runs the packaging tool; its printed lines, empty when it failed.
inline QStringList packageUpdate(const QStringList& args)
{
    QProcess tool;
    tool.start(QStringLiteral(TARNWICK_PACKAGE_UPDATE), args);
    if (!tool.waitForFinished(60'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        ADD_FAILURE() << "package_update failed: " << tool.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace update_image
