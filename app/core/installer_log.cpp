#include "core/installer_log.h"

#include "core/update_notice.h"

#include <QRegularExpression>
#include <QStringDecoder>

QString wireOf(InstallerLogOutcome outcome)
{
    switch (outcome) {
    case InstallerLogOutcome::ok: return QStringLiteral("ok");
    case InstallerLogOutcome::okStale: return QStringLiteral("ok_stale");
    case InstallerLogOutcome::failed: return QStringLiteral("failed");
    case InstallerLogOutcome::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

QString decodeInnoLog(const QByteArray& bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes.at(0)) == 0xFF &&
        static_cast<unsigned char>(bytes.at(1)) == 0xFE) {
        const qsizetype units = (bytes.size() - 2) / 2;
        QString out;
        out.reserve(units);
        for (qsizetype i = 0; i < units; ++i) {
            const auto lo = static_cast<unsigned char>(bytes.at(2 + 2 * i));
            const auto hi = static_cast<unsigned char>(bytes.at(3 + 2 * i));
            out.append(QChar(static_cast<char16_t>(lo | (hi << 8))));
        }
        return out;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return utf8(bytes);
}

QStringList splitLogLines(const QString& text)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList installerLogTail(const QStringList& lines)
{
    static const QRegularExpression trailing(QStringLiteral(R"(\s+$)"));
    static const QRegularExpression profile(QStringLiteral(R"(([A-Za-z]:\\Users\\)[^\\]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    constexpr qsizetype kMaxChars = 470;
    constexpr qsizetype kMaxLines = 40;
    QStringList kept;
    for (QString line : lines) {
        line.remove(trailing);
        if (line.isEmpty())
            continue;
        line.replace(profile, QStringLiteral("\\1<user>"));
        if (line.size() > kMaxChars)
            line = line.left(kMaxChars) + QStringLiteral("…");
        kept.append(line);
    }
    return kept.size() <= kMaxLines ? kept : kept.mid(kept.size() - kMaxLines);
}

InstallerLogOutcome classifyInstallerLog(const QStringList& lines, const QString& running)
{
    static const char* const kFailurePhrases[] = {
        "rollback", "installation process failed", "setup exited", "fatal exception", "abort",
        "failed to", "access is denied", "error:",
    };
    static const QString kDenied = QStringLiteral("отказано в доступе");
    bool success = false;
    bool notReplaced = false;
    bool failure = false;
    for (const QString& line : lines) {
        const QString lower = line.toLower();
        if (lower.contains(QLatin1String("installation process succeeded")))
            success = true;
        if (lower.contains(QLatin1String("exe_not_replaced")))
            notReplaced = true;
        for (const char* phrase : kFailurePhrases)
            if (lower.contains(QLatin1String(phrase)))
                failure = true;
        if (lower.contains(kDenied))
            failure = true;
    }
    if (!success)
        return failure ? InstallerLogOutcome::failed : InstallerLogOutcome::unknown;
    if (notReplaced)
        return InstallerLogOutcome::okStale;
    if (UpdateNoticePolicy::isNewerSafe(running, installerLogTargetVersion(lines)))
        return InstallerLogOutcome::okStale;
    return InstallerLogOutcome::ok;
}

std::optional<QString> installerLogTargetVersion(const QStringList& lines)
{
    static const QRegularExpression expected(QStringLiteral(R"(\bexpected=(\d+(?:\.\d+){2,3}))"));
    static const QRegularExpression setupFile(QStringLiteral(R"(TarnwickSetup-(\d+\.\d+\.\d+))"),
                                              QRegularExpression::CaseInsensitiveOption);
    std::optional<QString> setupVersion;
    for (const QString& line : lines) {
        if (const auto m = expected.match(line); m.hasMatch() && line.contains(QLatin1String("exe_")))
            return m.captured(1);
        if (!setupVersion && line.toLower().contains(QLatin1String("original setup exe filename"))) {
            if (const auto m = setupFile.match(line); m.hasMatch())
                setupVersion = m.captured(1);
        }
    }
    return setupVersion;
}
