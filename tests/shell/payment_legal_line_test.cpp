// The legal line under pay buttons: where the two links fall in the
// sentence, escaping, and the privacy link opening its document as a
// detail page whose back pill returns.
#include "support/controller_harness.h"
#include "ui/screens/legal_screen.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/route_stack.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

using Span = PaymentLegalLine::Span;
const QString kOffer = QStringLiteral("offer terms");
const QString kPrivacy = QStringLiteral("privacy policy");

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
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaymentLegalLine::spansOf(QString::fromUtf8(c.sentence), kOffer, kPrivacy), c.spans) << c.name;
}

TEST(PaymentLegalLine, EveryPieceIsEscaped)
{
    const auto spans = PaymentLegalLine::spansOf(QStringLiteral("<b>x</b> & offer terms"), kOffer, kPrivacy);
    const QString html = PaymentLegalLine::htmlOf(spans, Qt::blue);
    EXPECT_TRUE(html.startsWith(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; <a href=\"legal:offer\""))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("legal:privacy")));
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
            for (const Span& span : line.spans()) {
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
    ASSERT_EQ(line.spans().size(), 4u);
    EXPECT_EQ(line.spans()[0].text, "By renewing, you accept the ");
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
    EXPECT_EQ(route->backLabel(), h->strings().get(QStringLiteral("back")));
    auto* legal = dynamic_cast<LegalScreen*>(route->page());
    ASSERT_NE(legal, nullptr);
    EXPECT_EQ(legal->kind(), LegalKind::privacy);

    route->corner().pill()->click();
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.top(), payPage);
}
