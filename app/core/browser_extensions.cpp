#include "core/browser_extensions.h"

std::optional<QString> safeBrowserProfileName(const QString& text)
{
    const QString name = text.trimmed();
    if (name.isEmpty() || name.size() > 64 || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' '
                        || u == '-' || u == '.' || u == '_';
        if (!ok)
            return std::nullopt;
    }
    return name;
}
