// The shipped library's sources: the scaffolding that stood in for screens
// and services before they existed must not come back into app/, the
// diagnostic reads must be the real bounded read (one late reader at most),
// not a private copy of it, and the layers include only downwards.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const QString kAppFolder = QStringLiteral(TARNWICK_SOURCE_ROOT "/app");

struct Source {
    QString path;   // relative to app/
    QString text;
};

QList<Source> appSources()
{
    QList<Source> sources;
    QDirIterator it(kAppFolder, {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.txt")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        sources.append({path.mid(kAppFolder.size() + 1), QString::fromUtf8(file.readAll())});
    }
    return sources;
}

}  // namespace

TEST(ProductTree, NoStandInFileOrTypeIsLeftInTheLibrary)
{
    const QList<Source> sources = appSources();
    ASSERT_GT(sources.size(), 100) << "app/ not found at " << kAppFolder.toStdString();
    const QRegularExpression standInPath(QStringLiteral("stand_?ins?|placeholder"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QStringList standInNames{
        QStringLiteral("StandInPage"),          QStringLiteral("StandInTab"),
        QStringLiteral("HomeScreenPlaceholder"), QStringLiteral("controller_standin"),
        QStringLiteral("KeptJsonMemory"),        QStringLiteral("laterTopicCalls"),
        QStringLiteral("pushPlaceholder"),       QStringLiteral("setHomeScreenFactory"),
    };
    for (const Source& source : sources) {
        EXPECT_FALSE(standInPath.match(source.path).hasMatch()) << source.path.toStdString();
        for (const QString& name : standInNames)
            EXPECT_FALSE(source.text.contains(name)) << source.path.toStdString() << " names " << name.toStdString();
    }
}

TEST(ProductTree, DiagnosticReadsUseTheOneBoundedRead)
{
    // A forward declaration alone defines nothing.
    const QRegularExpression definition(QStringLiteral("\\b(class|struct)\\s+BoundedDiagnosticRead\\b(?!\\s*;)"));
    QStringList defining;
    QStringList using_;
    for (const Source& source : appSources()) {
        if (definition.match(source.text).hasMatch())
            defining << source.path;
        if (source.text.contains(QStringLiteral("BoundedDiagnosticRead<")))
            using_ << source.path;
    }
    EXPECT_EQ(defining, QStringList{QStringLiteral("core/bounded_diagnostic_read.h")});
    // The core-log tail read (the controller builds it; its header only names it) and the exit-tail read.
    EXPECT_TRUE(using_.contains(QStringLiteral("ui/state/app_controller.h")));
    for (const QString& user : {QStringLiteral("ui/state/app_controller/app_controller.cpp"),
                                QStringLiteral("ui/state/app_controller/core_exit_state.h")}) {
        EXPECT_TRUE(using_.contains(user)) << user.toStdString();
        QFile file(kAppFolder + QLatin1Char('/') + user);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << user.toStdString();
        EXPECT_TRUE(file.readAll().contains("#include \"core/bounded_diagnostic_read.h\"")) << user.toStdString();
    }
}

namespace {

// The folder of app/ a path (relative to app/) lies in: "core", "platform",
// "ui"; the root's own files and retention_app belong to the top.
QString layerOf(const QString& path)
{
    const QString first = path.section(QLatin1Char('/'), 0, 0);
    if (first == QLatin1String("core") || first == QLatin1String("platform"))
        return first;
    return QStringLiteral("ui");
}

int rankOf(const QString& layer)
{
    return layer == QLatin1String("core") ? 0 : layer == QLatin1String("platform") ? 1 : 2;
}

// Where a quoted include of a file under app/ points, relative to app/:
// through the layer roots ("ui/…"), the source root ("app/ui/…") or the
// including file's own folder ("../ui/…"); empty for anything outside app/.
QString includedAppPath(const QString& includer, const QString& included)
{
    for (const QString& folder : {QStringLiteral("core/"), QStringLiteral("platform/"), QStringLiteral("ui/"),
                                  QStringLiteral("retention_app/")}) {
        if (included.startsWith(folder))
            return included;
        if (included.startsWith(QStringLiteral("app/") + folder))
            return included.mid(4);
    }
    const QString besideIncluder =
        QDir::cleanPath(includer.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + included);
    if (!besideIncluder.startsWith(QLatin1String("..")) && QFile::exists(kAppFolder + QLatin1Char('/') + besideIncluder))
        return besideIncluder;
    return {};
}

}  // namespace

// core sees only core; platform sees core; ui sees both. A file that reaches
// up names its line, whichever way the include is spelled.
TEST(ProductTree, LayersIncludeOnlyDownwards)
{
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
    QStringList upwards;
    int checked = 0;
    for (const Source& source : appSources()) {
        if (source.path.endsWith(QLatin1String(".txt")))
            continue;
        const QString from = layerOf(source.path);
        const QStringList lines = source.text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = include.match(lines[i]);
            if (!m.hasMatch())
                continue;
            const QString target = includedAppPath(source.path, m.captured(1));
            if (target.isEmpty())
                continue;
            ++checked;
            if (rankOf(layerOf(target)) > rankOf(from))
                upwards << QStringLiteral("app/%1:%2 includes \"%3\"").arg(source.path).arg(i + 1).arg(m.captured(1));
        }
    }
    EXPECT_GT(checked, 1000) << "no include of the library read under " << kAppFolder.toStdString();
    EXPECT_TRUE(upwards.isEmpty()) << upwards.join(QLatin1Char('\n')).toStdString();
}

// core is built on QtCore and QtNetwork alone: no widget, painting or
// channel header, however it is spelled.
TEST(ProductTree, CoreUsesOnlyQtCoreAndQtNetwork)
{
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[<\"]([^>\"]+)[>\"]"));
    const QRegularExpression outside(
        QStringLiteral("^(QtGui|QtWidgets|QtWebSockets|QtSvg|QtOpenGL)/|^Q(Widget|Application|Gui\\w*|Painter|"
                       "Pixmap|Image|Icon|Color|Font\\w*|Palette|Window|WebSocket\\w*)$|^runtime/|^QCoro/QCoroWebSocket"));
    QStringList found;
    for (const Source& source : appSources()) {
        if (layerOf(source.path) != QLatin1String("core") || source.path.endsWith(QLatin1String(".txt")))
            continue;
        const QStringList lines = source.text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = include.match(lines[i]);
            if (m.hasMatch() && outside.match(m.captured(1)).hasMatch())
                found << QStringLiteral("app/%1:%2 includes %3").arg(source.path).arg(i + 1).arg(m.captured(1));
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
