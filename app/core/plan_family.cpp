#include "core/plan_family.h"

std::optional<QString> familyOfCode(const std::optional<QString>& code)
{
    if (!code || code->isEmpty())
        return std::nullopt;
    const qsizetype cut = code->lastIndexOf(u'_');
    return cut > 0 ? code->left(cut) : *code;
}
