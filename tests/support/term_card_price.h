// What a billing-period card shows of its price, read from what it draws: the
// per-month line (the struck-through full price a month while an offer price
// applies, the price a month, then "a month") and, for a term of more than a
// month, the total line under it.
#pragma once

#include "support/paint_recorder.h"

#include "ui/design_variants_plans.h"
#include "ui/format.h"
#include "ui/screens/my_plan_view.h"
#include "ui/widgets/text_label.h"

#include <QRegion>
#include <QString>

#include <gtest/gtest.h>

// `text` without its blanks (the figures are drawn a character at a time).
inline QString withoutBlanks(const QString& text)
{
    QString out;
    for (QChar ch : text)
        if (!ch.isSpace())
            out += ch;
    return out;
}

// The card's per-month line as drawn, run after run, blanks left out.
inline QString drawnPerMonth(PvTermCard* card)
{
    auto* line = card->findChild<PvPerMonth*>();
    if (!line)
        return {};
    PaintRecorder recorder(line->size());
    line->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    QString out;
    for (const PaintRecorder::Text& run : recorder.texts())
        out += run.text;
    return withoutBlanks(out);
}

// The card's total line; empty when it has none (or shows a blank one).
inline QString shownTotal(PvTermCard* card)
{
    for (TextLabel* label : card->findChildren<TextLabel*>())
        if (label->objectName().endsWith(QStringLiteral("_term_total")))
            return label->text().trimmed();
    return {};
}

// Whether `card` shows `price`: the full price a month struck through when
// there is one, then the price a month; and the total on the total line of a
// longer term, no total line for a month.
inline ::testing::AssertionResult showsPrice(PvTermCard* card, const ShownPrice& price)
{
    const std::optional<qint64> full = price.fullPerMonthRub();
    const QString line = withoutBlanks((full ? formatRub(*full) : QString()) + formatRub(price.perMonthRub()));
    const QString drawn = drawnPerMonth(card);
    // What follows the figures is the unit, never another figure.
    if (!drawn.startsWith(line) || (drawn.size() > line.size() && drawn.at(line.size()).isDigit()))
        return ::testing::AssertionFailure() << "draws " << drawn.toStdString() << ", not " << line.toStdString();
    const QString total = shownTotal(card);
    if (price.months < 2) {
        if (!total.isEmpty())
            return ::testing::AssertionFailure() << "a month's card shows the total " << total.toStdString();
    } else if (!withoutBlanks(total).contains(withoutBlanks(formatRub(price.totalRub)))) {
        return ::testing::AssertionFailure() << "the total line reads " << total.toStdString() << ", not "
                                             << formatRub(price.totalRub).toStdString();
    }
    return ::testing::AssertionSuccess();
}
