// Renders the program's icon from its one vector drawing at every size a
// desktop asks for, as the hicolor theme lays them out:
//
//   render_icons <drawing.svg> <out folder> <icon name> <size>...
//
// writes <out folder>/<n>x<n>/apps/<icon name>.png for each size and
// <out folder>/icons.txt, one "<n>x<n>/apps/<icon name>.png" a line.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 4) {
        std::fputs("usage: render_icons <drawing.svg> <out folder> <icon name> <size>...\n", stderr);
        return 2;
    }
    QSvgRenderer drawing(args[0]);
    if (!drawing.isValid()) {
        std::fprintf(stderr, "render_icons: cannot read %s\n", qPrintable(args[0]));
        return 1;
    }
    const QString out = args[1];
    const QString name = args[2];
    QStringList written;
    for (const QString& given : args.mid(3)) {
        bool ok = false;
        const int n = given.toInt(&ok);
        if (!ok || n < 8 || n > 1024) {
            std::fprintf(stderr, "render_icons: %s is not an icon size\n", qPrintable(given));
            return 2;
        }
        QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            drawing.render(&painter, QRectF(0, 0, n, n));
        }
        const QString relative = QStringLiteral("%1x%1/apps/%2.png").arg(n).arg(name);
        if (!QDir().mkpath(QFileInfo(out + QLatin1Char('/') + relative).path()) ||
            !image.convertToFormat(QImage::Format_ARGB32).save(out + QLatin1Char('/') + relative, "PNG")) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(relative));
            return 1;
        }
        written.append(relative);
    }
    QSaveFile list(out + QStringLiteral("/icons.txt"));
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    list.write(written.join(QLatin1Char('\n')).toUtf8() + '\n');
    return list.commit() ? 0 : 1;
}
