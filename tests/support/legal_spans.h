// The runs of a payment legal line as its label lays them out: the shown
// text, each run under a link marked with the document its address opens.
#pragma once

#include "ui/widgets/payment_legal_line.h"

#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <vector>

inline std::vector<PaymentLegalLine::Span> shownSpans(const QLabel& line)
{
    QTextDocument document;
    document.setHtml(line.text());
    std::vector<PaymentLegalLine::Span> spans;
    for (QTextBlock block = document.begin(); block != document.end(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString href = fragment.charFormat().anchorHref();
            std::optional<LegalKind> link;
            if (href == QLatin1String("legal:offer"))
                link = LegalKind::offer;
            else if (href == QLatin1String("legal:privacy"))
                link = LegalKind::privacy;
            else
                EXPECT_TRUE(href.isEmpty()) << href.toStdString();
            if (!spans.empty() && spans.back().link == link)
                spans.back().text += fragment.text();
            else
                spans.push_back({fragment.text(), link});
        }
    }
    return spans;
}
