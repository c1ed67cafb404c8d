#include "ui/icon_font.h"

#include "ui/icons.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

std::optional<QString> addIconFont()
{
    const QString resource = QString::fromLatin1(Lucide::kResource);
    const int id = QFontDatabase::addApplicationFont(resource);
    if (id < 0)
        return QStringLiteral("icon font: %1 did not load; icons draw as rings").arg(resource);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.contains(QString::fromLatin1(Lucide::kFamily), Qt::CaseInsensitive))
        return QStringLiteral("icon font: %1 holds the family \"%2\", not \"%3\"; icons draw as rings")
            .arg(resource, families.join(QStringLiteral(", ")), QString::fromLatin1(Lucide::kFamily));
    return std::nullopt;
}

}  // namespace

std::optional<QString> registerIconFont()
{
    static const std::optional<QString> outcome = addIconFont();
    return outcome;
}

bool iconFontReady()
{
    // Asked on every icon painted: once the family is there it stays.
    static bool ready = false;
    if (!ready)
        ready = QFontDatabase::hasFamily(QString::fromLatin1(Lucide::kFamily));
    return ready;
}
