// The legal line under pay buttons: where the two links fall in the
// sentence, escaping, and the privacy link opening its document as a
// detail page whose back pill returns.
#include "support/controller_harness.h"
#include "support/legal_spans.h"
#include "ui/screens/legal_screen.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/route_stack.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

using Span = PaymentLegalLine::Span;
const QString kOffer = QStringLiteral("offer terms");
const QString kPrivacy = QStringLiteral("privacy policy");

// A line whose sentence is `sentence` itself: a key the text table lacks
// shows as the key, and the English link texts are kOffer and kPrivacy.
std::vector<Span> shownSpansOf(const char* sentence)
{
    const PaymentLegalLine line(Strings(AppLanguage::en), {}, QString::fromUtf8(sentence));
    return shownSpans(line);
}

}  // namespace

TEST(PaymentLegalLine, SpansOfTheSentence)
{
    const struct {
        const char* name;
        const char* sentence;
        std::vector<Span> spans;
    } cases[] = {
        {"no link text", "Paying means you agree", {{QStringLiteral("Paying means you agree"), std::nullopt}}},
        {"both",
         "By paying, you accept the offer terms and the privacy policy.",
         {{QStringLiteral("By paying, you accept the "), std::nullopt},
          {kOffer, LegalKind::offer},
          {QStringLiteral(" and the "), std::nullopt},
          {kPrivacy, LegalKind::privacy},
          {QStringLiteral("."), std::nullopt}}},
        {"privacy before offer: only the offer",
         "See the privacy policy and the offer terms",
         {{QStringLiteral("See the privacy policy and the "), std::nullopt}, {kOffer, LegalKind::offer}}},
        {"each linked once",
         "offer terms, offer terms",
         {{kOffer, LegalKind::offer}, {QStringLiteral(", offer terms"), std::nullopt}}},
        // Markup in the sentence is shown as its characters, never read.
        {"every piece escaped",
         "<b>x</b> & offer terms",
         {{QStringLiteral("<b>x</b> & "), std::nullopt}, {kOffer, LegalKind::offer}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownSpansOf(c.sentence), c.spans) << c.name;
}

TEST(PaymentLegalLine, EverySentenceLinksBothDocumentsInBothLanguages)
{
    for (const AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        const Strings strings(language);
        for (const char* key : {"payment_legal", "payment_legal_renew"}) {
            SCOPED_TRACE(key);
            const PaymentLegalLine line(strings, {}, QString::fromLatin1(key));
            QString whole;
            std::vector<LegalKind> links;
            for (const Span& span : shownSpans(line)) {
                whole += span.text;
                if (span.link) {
                    links.push_back(*span.link);
                    EXPECT_EQ(span.text, strings.get(*span.link == LegalKind::offer ? "payment_legal_offer"
                                                                                    : "payment_legal_privacy"));
                }
            }
            EXPECT_EQ(whole, strings.get(QString::fromLatin1(key)));
            EXPECT_EQ(links, (std::vector<LegalKind>{LegalKind::offer, LegalKind::privacy}));
            EXPECT_TRUE(line.text().contains(QStringLiteral("href=\"legal:offer\"")));
            EXPECT_TRUE(line.text().contains(QStringLiteral("href=\"legal:privacy\"")));
        }
    }
}

TEST(PaymentLegalLine, BuildsFromTheTextTable)
{
    std::vector<LegalKind> opened;
    PaymentLegalLine line(Strings(AppLanguage::en), [&](LegalKind k) { opened.push_back(k); },
                          QStringLiteral("payment_legal_renew"));
    EXPECT_EQ(line.objectName(), "payment_legal");
    EXPECT_EQ(line.alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    const std::vector<Span> spans = shownSpans(line);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[0].text, "By renewing, you accept the ");
    EXPECT_FALSE(line.openExternalLinks());
    emit line.linkActivated(QStringLiteral("legal:privacy"));
    emit line.linkActivated(QStringLiteral("legal:offer"));
    emit line.linkActivated(QStringLiteral("https://example.com"));
    EXPECT_EQ(opened, (std::vector<LegalKind>{LegalKind::privacy, LegalKind::offer}));
}

TEST(PaymentLegalLine, ThePrivacyLinkPushesItsDocumentAndBackReturns)
{
    ControllerHarness h;
    auto* payPage = new QWidget;
    RouteStack stack(payPage);
    PaymentLegalLine* line = nullptr;
    line = new PaymentLegalLine(
        h->strings(), [&h, &line](LegalKind kind) { openPaymentLegal(line, h.controller(), kind); },
        QStringLiteral("payment_legal"), Qt::AlignHCenter, payPage);
    stack.resize(1000, 700);
    stack.show();

    emit line->linkActivated(QStringLiteral("legal:privacy"));
    ASSERT_EQ(stack.depth(), 2);
    auto* route = qobject_cast<DetailRoute*>(stack.top());
    ASSERT_NE(route, nullptr);
    // The route's back pill is labelled "back".
    auto* pill = route->findChild<BackPill*>(QStringLiteral("detail_back"));
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->text(), h->strings().get(QStringLiteral("back")));
    auto* legal = route->findChild<LegalScreen*>();
    ASSERT_NE(legal, nullptr);
    EXPECT_EQ(legal->objectName(), QStringLiteral("LegalScreen_") + legalContentSlot(LegalKind::privacy));

    pill->click();
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.top(), payPage);
}
