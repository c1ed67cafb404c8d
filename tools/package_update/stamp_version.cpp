// stamp_version --marker <marker> --value <version> <file>...
//
// Rewrites a version stamp in built files: the one place in each file where
// the marker is followed by a zero-padded field of 32 bytes (the stamps of
// core/build_stamp and the helper's version_stamp). Packaging stamps one
// build's programs with the version of the package it makes. A file without
// exactly one such stamp is left as it was and the tool fails.
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

constexpr qsizetype kFieldBytes = 32;

int fail(const QString& why)
{
    std::fprintf(stderr, "stamp_version: %s\n", qPrintable(why));
    return 1;
}

bool plainVersion(const QByteArray& text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z.+-]*$"));
    return re.match(QString::fromLatin1(text)).hasMatch();
}

// The field as the build wrote it: a version, then zeros to its end.
bool looksLikeField(const QByteArray& field)
{
    const qsizetype end = field.indexOf('\0');
    if (end <= 0)
        return false;
    for (qsizetype i = end; i < field.size(); ++i)
        if (field.at(i) != '\0')
            return false;
    return plainVersion(field.left(end));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QByteArray marker;
    QByteArray value;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--marker") && i + 1 < args.size())
            marker = args[++i].toLatin1();
        else if (args[i] == QLatin1String("--value") && i + 1 < args.size())
            value = args[++i].toLatin1();
        else
            files << args[i];
    }
    if (marker.isEmpty() || value.isEmpty() || files.isEmpty())
        return fail(QStringLiteral("usage: stamp_version --marker <marker> --value <version> <file>..."));
    if (value.size() >= kFieldBytes || !plainVersion(value))
        return fail(QStringLiteral("\"%1\" is not a version of at most %2 characters").arg(QString::fromLatin1(value)).arg(kFieldBytes - 1));

    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        const QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf(marker);
        if (at < 0 || bytes.indexOf(marker, at + 1) >= 0)
            return fail(QStringLiteral("%1 does not hold exactly one stamp %2").arg(path, QString::fromLatin1(marker)));
        const qsizetype field = at + marker.size();
        if (field + kFieldBytes > bytes.size() || !looksLikeField(bytes.mid(field, kFieldBytes)))
            return fail(QStringLiteral("the stamp %1 in %2 has no version field").arg(QString::fromLatin1(marker), path));
        QByteArray stamped = value;
        stamped.append(QByteArray(kFieldBytes - value.size(), '\0'));
        if (!file.seek(field) || file.write(stamped) != stamped.size() || !file.flush())
            return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return 0;
}
