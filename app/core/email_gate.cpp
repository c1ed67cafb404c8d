#include "core/email_gate.h"

EmailProblem checkEmail(const QString& text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return EmailProblem::empty;
    for (char32_t cp : s.toUcs4()) {
        if (QChar::isSpace(cp) || cp == 0xFEFF)
            return EmailProblem::space;
        if (cp < 32 || cp > 126)
            return EmailProblem::notAscii;
    }
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    if (at <= 0 || s.indexOf(QLatin1Char('@'), at + 1) >= 0 || at == s.size() - 1)
        return EmailProblem::shape;
    const QString domain = s.mid(at + 1);
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == domain.size() - 1)
        return EmailProblem::shape;
    return EmailProblem::none;
}

QString normalizeEmail(const QString& text)
{
    return text.trimmed().toLower();
}
