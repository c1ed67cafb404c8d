// The shipped library's sources: the scaffolding that stood in for screens
// and services before they existed must not come back into app/, and the
// diagnostic reads must be the real bounded read (one late reader at most),
// not a private copy of it.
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
    const QRegularExpression definition(QStringLiteral("\\b(class|struct)\\s+BoundedDiagnosticRead\\b"));
    QStringList defining;
    QStringList using_;
    for (const Source& source : appSources()) {
        if (definition.match(source.text).hasMatch())
            defining << source.path;
        if (source.text.contains(QStringLiteral("BoundedDiagnosticRead<")))
            using_ << source.path;
    }
    EXPECT_EQ(defining, QStringList{QStringLiteral("core/bounded_diagnostic_read.h")});
    // The core-log tail read (the controller) and the exit-tail read.
    for (const QString& user : {QStringLiteral("ui/state/app_controller.h"),
                                QStringLiteral("ui/state/app_controller/core_exit_state.h")}) {
        EXPECT_TRUE(using_.contains(user)) << user.toStdString();
        QFile file(kAppFolder + QLatin1Char('/') + user);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << user.toStdString();
        EXPECT_TRUE(file.readAll().contains("#include \"core/bounded_diagnostic_read.h\"")) << user.toStdString();
    }
}
