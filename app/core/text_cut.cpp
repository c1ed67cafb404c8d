#include "core/text_cut.h"

QString cutUtf16(const QString& text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    if (max <= 0)
        return QString();
    qsizetype keep = max;
    if (text.at(keep - 1).isHighSurrogate() && text.at(keep).isLowSurrogate())
        --keep;
    return text.first(keep);
}
