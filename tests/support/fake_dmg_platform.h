// A disk-image platform for update tests: serves an image with a release
// trailer into a folder and records every call in `events`.
#pragma once

#include "core/dmg_update.h"
#include "core/one_shot_signal.h"
#include "core/release_trailer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

// Contents followed by a well-formed release trailer.
inline QByteArray imageBytes(const QByteArray& contents = QByteArray(4096, 'i'))
{
    const QByteArray signature(64, 'S');
    const QByteArray identifier(kAppReleaseIdentifier);
    auto u32 = [](quint32 v) {
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    return contents + signature + identifier + u32(identifier.size()) + u32(signature.size()) + "TWSIG001";
}

// The disk-image platform, recording every call in `events`.
class FakeDmg : public DmgUpdatePlatform {
public:
    explicit FakeDmg(QString dir) : dir(std::move(dir)) {}

    QString dir;
    QStringList events;
    QByteArray served = imageBytes();
    std::optional<qint64> announced;                 // the size handed to the space test
    std::exception_ptr downloadError;
    QList<std::pair<qint64, qint64>> progressSteps;  // fed to the progress callback
    int fetches = 0;
    std::optional<DmgOutcome> inspectOutcome;
    bool inspectThrows = false;
    std::optional<DmgOutcome> route;
    std::optional<DmgStage> stageAnswer;
    bool swapThrows = false;
    std::optional<DmgOutcome> swapAnswer;   // none: the new bundle is in place
    bool relaunched = true;
    bool opens = true;
    int exits = 0;
    OneShotSignal* downloadHold = nullptr;          // when set, a download waits for it

    QCoro::Task<QString> download(QUrl url, QString fileName, Accept accept, Progress onProgress) override
    {
        events << QStringLiteral("download ") + url.toString();
        if (downloadHold)
            co_await downloadHold->wait();
        const QString path = dir + QLatin1Char('/') + fileName;
        if (accept && !accept(announced.value_or(served.size())))
            throw DmgDownloadRefused(announced.value_or(served.size()));
        if (downloadError)
            std::rethrow_exception(downloadError);
        if (!QFile::exists(path)) {
            ++fetches;
            QDir().mkpath(dir);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(served);
        }
        if (onProgress)
            for (const auto& [received, total] : progressSteps)
                onProgress(received, total);
        co_return path;
    }
    QCoro::Task<std::optional<DmgOutcome>> inspect(QString imagePath, QString version) override
    {
        events << QStringLiteral("inspect ") + QFileInfo(imagePath).fileName() + QLatin1Char(' ') + version;
        if (inspectThrows)
            throw std::runtime_error("hdiutil gone");
        co_return inspectOutcome;
    }
    QCoro::Task<> discard(QString imagePath) override
    {
        events << QStringLiteral("discard ") + QFileInfo(imagePath).fileName();
        QFile::remove(imagePath);
        QFile::remove(imagePath + QStringLiteral(".part"));
        co_return;
    }
    QCoro::Task<std::optional<DmgOutcome>> installRoute() override { co_return route; }
    QCoro::Task<DmgStage> stage(QString, QString version) override
    {
        events << QStringLiteral("stage ") + version;
        co_return stageAnswer.value_or(DmgStage{QStringLiteral("/Applications/.Tarnwick-update.app"), std::nullopt,
                                                QStringLiteral("/mnt/image")});
    }
    QCoro::Task<std::optional<DmgOutcome>> swap(DmgStage, QString running) override
    {
        events << QStringLiteral("swap ") + running;
        if (swapThrows)
            throw std::runtime_error("rename failed");
        co_return swapAnswer;
    }
    QCoro::Task<bool> scheduleRelaunch(QString, QString, std::optional<QString> mountPoint,
                                       QString version) override
    {
        events << QStringLiteral("relaunch ") + version + QLatin1Char(' ') + mountPoint.value_or(QString());
        co_return relaunched;
    }
    QCoro::Task<bool> openForManualInstall(QString imagePath) override
    {
        events << QStringLiteral("open ") + QFileInfo(imagePath).fileName();
        co_return opens;
    }
    void exitProcess() override
    {
        ++exits;
        events << QStringLiteral("exit");
    }
    QCoro::Task<> cleanupLeftovers() override
    {
        events << QStringLiteral("cleanup");
        co_return;
    }
};

