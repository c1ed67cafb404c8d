// The legal page offscreen over the harness: the built-in copies with their
// block ids and counts and the local-copy note, the server's documents
// (with no blocks counting as missing, without a title falling back to the
// kind's name, arriving while the page is open), and the kind switch
// starting each document at its top.
#include "support/content_reply.h"
#include "shell/tool_pages_fixture.h"
#include "ui/content/content_store.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/legal/legal_text.h"
#include "ui/screens/legal_screen.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/text_label.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

QStringList idsOf(const QList<ContentBlockPtr>& blocks)
{
    QStringList ids;
    for (const ContentBlockPtr& b : blocks)
        ids << b->id;
    return ids;
}

int shownBlocks(const LegalScreen* page)
{
    auto* view = page->findChild<ContentBlocksView*>(QStringLiteral("legal_blocks"));
    return view ? int(view->items().size()) : -1;
}

// The reading column's scroll bar (a rebuild lays out a new column).
QScrollBar* readingBar(const LegalScreen* page)
{
    auto* list = page->findChild<QScrollArea*>(QStringLiteral("legal_list"));
    return list ? list->verticalScrollBar() : nullptr;
}

QString pageTitle(const LegalScreen* page)
{
    auto* g3 = page->findChild<G3Page*>();
    auto* row = g3 ? g3->findChild<G3TitleRow*>() : nullptr;
    auto* title = row ? row->findChild<TextLabel*>() : nullptr;
    return title ? title->text() : QString();
}

// A reply carrying one document in `slot`.
QString reply(const QString& slot, Json doc, qint64 rev = 1)
{
    Json docs = Json::object();
    docs[slot.toStdString()] = std::move(doc);
    return QString::fromStdString(Json{{"rev", rev}, {"docs", docs}}.dump());
}

Json serverDoc(std::optional<std::string> title, int paragraphs)
{
    Json blocks = Json::array();
    for (int i = 0; i < paragraphs; ++i)
        blocks.push_back({{"kind", "text"}, {"id", "s" + std::to_string(i)}, {"text", "Пункт " + std::to_string(i)}});
    Json doc = {{"id", "legal-1"}, {"blocks", blocks}, {"effectiveFrom", "2026-02-01"}};
    if (title)
        doc["title"] = *title;
    return doc;
}

}  // namespace

TEST(LegalText, BuiltInDocumentsKeepTheirShapeAndBlockIds)
{
    const LegalDocument& offer = builtInLegalDocument(LegalKind::offer, AppLanguage::ru);
    const LegalDocument& privacy = builtInLegalDocument(LegalKind::privacy, AppLanguage::ru);
    EXPECT_EQ(offer.title, QStringLiteral("Публичная оферта о предоставлении доступа к сервису Tarnwick"));
    EXPECT_EQ(privacy.title, QStringLiteral("Политика конфиденциальности Tarnwick"));

    const QList<ContentBlockPtr> blocks = offer.toBlocks();
    ASSERT_EQ(blocks.size(), 1 + 10 + 26);
    EXPECT_EQ(idsOf(blocks).mid(0, 7), (QStringList{"i0", "t0", "p0_0", "p0_1", "p0_2", "p0_3", "t1"}));
    EXPECT_EQ(blocks.last()->id, QStringLiteral("p9_0"));
    const auto* heading = blocks[1]->as<ContentTitleBlock>();
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->level, 2);
    EXPECT_EQ(heading->text, QStringLiteral("1. Общие положения"));
    EXPECT_EQ(privacy.toBlocks().size(), 1 + 10 + 34);
    QList<int> counts;
    for (const LegalSection& s : privacy.sections)
        counts << int(s.paragraphs.size());
    EXPECT_EQ(counts, (QList<int>{2, 3, 16, 1, 3, 2, 3, 1, 1, 2}));
}

TEST(LegalPage, WithoutAServerDocumentTheBuiltInCopyShowsWithTheLocalNote)
{
    ToolPagesFixture f;
    auto* page = f.push(new LegalScreen(f.h.controller(), LegalKind::offer));
    EXPECT_EQ(pageTitle(page), builtInLegalDocument(LegalKind::offer, AppLanguage::ru).title);
    EXPECT_EQ(shownBlocks(page), 37);
    EXPECT_NE(childOf(page, QStringLiteral("legal_local_copy")), nullptr);
    // No answer from the server yet: the note says there is no connection.
    EXPECT_EQ(labelText(page, QStringLiteral("legal_local_copy")), f.h->strings().get(QStringLiteral("legal_local_copy")));
    EXPECT_EQ(childOf(page, QStringLiteral("g3_legal_effective_from")), nullptr);
    // The text reads as a long document: the large body size, lines 1.6 apart.
    const QList<TextLabel*> texts = page->findChildren<TextLabel*>(QStringLiteral("content_body_text"));
    ASSERT_FALSE(texts.isEmpty());
    for (TextLabel* t : texts) {
        ASSERT_TRUE(t->style().height);
        EXPECT_DOUBLE_EQ(*t->style().height, 1.6);
        EXPECT_DOUBLE_EQ(t->style().size, AppTheme::of(page).text.bodyLarge.size);
    }

    // A document without blocks counts as missing.
    Json bare = serverDoc("Оферта сервера", 0);
    adoptContentReply(f.h, reply(QStringLiteral("legal_offer"), bare));
    f.h->notifyListeners();
    settlePages();
    EXPECT_EQ(shownBlocks(page), 37);
    EXPECT_NE(childOf(page, QStringLiteral("legal_local_copy")), nullptr);
    // The server answered, only without this document: the note does not say it is unreachable.
    auto* note = qobject_cast<TextLabel*>(childOf(page, QStringLiteral("legal_local_copy")));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), f.h->strings().get(QStringLiteral("legal_local_copy_no_doc")));
    EXPECT_NE(note->text(), f.h->strings().get(QStringLiteral("legal_local_copy")));
}

TEST(LegalPage, AServerDocumentArrivingWhileOpenReplacesTheCopy)
{
    ToolPagesFixture f;
    auto* page = f.push(new LegalScreen(f.h.controller(), LegalKind::privacy));
    ASSERT_NE(childOf(page, QStringLiteral("legal_local_copy")), nullptr);

    ASSERT_TRUE(adoptContentReply(f.h, reply(QStringLiteral("legal_privacy"), serverDoc(std::nullopt, 3))));
    f.h->notifyListeners();
    settlePages();
    EXPECT_EQ(shownBlocks(page), 3);
    EXPECT_EQ(childOf(page, QStringLiteral("legal_local_copy")), nullptr);
    // Without its own title the kind's name stands in.
    EXPECT_EQ(pageTitle(page), f.h->strings().get(QStringLiteral("legal_privacy_title")));
    auto* pill = childOf(page, QStringLiteral("g3_legal_effective_from"));
    EXPECT_NE(pill, nullptr);

    ASSERT_TRUE(adoptContentReply(f.h, reply(QStringLiteral("legal_privacy"), serverDoc("Политика", 2), 2)));
    f.h->notifyListeners();
    settlePages();
    EXPECT_EQ(pageTitle(page), QStringLiteral("Политика"));
}

TEST(LegalPage, SwitchingDocumentsStartsEachAtItsTop)
{
    ToolPagesFixture f;
    auto* page = f.push(new LegalScreen(f.h.controller(), LegalKind::offer));
    ASSERT_TRUE(readingBar(page));
    ASSERT_GT(readingBar(page)->maximum(), 200);
    readingBar(page)->setValue(200);
    settlePages();
    ASSERT_EQ(readingBar(page)->value(), 200);

    childOf<QAbstractButton>(page, QStringLiteral("g3_legal_privacy"))->click();
    settlePages();
    EXPECT_EQ(pageTitle(page), builtInLegalDocument(LegalKind::privacy, AppLanguage::ru).title);
    EXPECT_EQ(readingBar(page)->value(), 0);

    readingBar(page)->setValue(150);
    childOf<QAbstractButton>(page, QStringLiteral("g3_legal_offer"))->click();
    settlePages();
    EXPECT_EQ(pageTitle(page), builtInLegalDocument(LegalKind::offer, AppLanguage::ru).title);
    EXPECT_EQ(readingBar(page)->value(), 0);

    // A rebuild on a controller change keeps the reader's place.
    readingBar(page)->setValue(120);
    f.h->notifyListeners();
    settlePages();
    EXPECT_EQ(readingBar(page)->value(), 120);
}

namespace {

bool hasCyrillic(const QString& text)
{
    for (const QChar c : text)
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}

// Every text the page shows in its reading column: the blocks' headings and paragraphs.
QStringList readingTexts(const QWidget* page)
{
    QStringList texts;
    auto* view = page->findChild<ContentBlocksView*>(QStringLiteral("legal_blocks"));
    if (!view)
        return texts;
    for (const TextLabel* t : view->findChildren<TextLabel*>())
        texts << t->text();
    for (const QLabel* l : view->findChildren<QLabel*>())
        texts << l->text();
    return texts;
}

}  // namespace

// The English copies are the Russian ones in English: the same sections,
// paragraphs and block ids, and no Russian word left in them.
TEST(LegalText, TheEnglishCopiesFollowTheRussianOnesAndHoldNoRussian)
{
    for (const LegalKind kind : {LegalKind::offer, LegalKind::privacy}) {
        SCOPED_TRACE(textOf(kind).toStdString());
        const LegalDocument& ru = builtInLegalDocument(kind, AppLanguage::ru);
        const LegalDocument& en = builtInLegalDocument(kind, AppLanguage::en);
        EXPECT_EQ(idsOf(en.toBlocks()), idsOf(ru.toBlocks()));
        QStringList texts = en.preamble;
        texts << en.title;
        for (const LegalSection& section : en.sections)
            texts << section.title << section.paragraphs;
        for (const QString& text : texts)
            EXPECT_FALSE(hasCyrillic(text)) << text.toStdString();
        // The numbers of the sections stay the same.
        for (qsizetype i = 0; i < ru.sections.size(); ++i)
            EXPECT_EQ(en.sections[i].title.section(u' ', 0, 0), ru.sections[i].title.section(u' ', 0, 0));
    }
}

// In the English interface the page shows the built-in documents in English
// under its English switch, both of them, and turns to Russian with the language.
TEST(LegalPage, AnEnglishInterfaceShowsTheBuiltInDocumentsInEnglish)
{
    ToolPagesFixture f;
    f.h->setLanguage(AppLanguage::en);
    settlePages();
    auto* page = f.push(new LegalScreen(f.h.controller(), LegalKind::offer));
    EXPECT_EQ(pageTitle(page), builtInLegalDocument(LegalKind::offer, AppLanguage::en).title);
    QStringList texts = readingTexts(page);
    ASSERT_GE(texts.size(), 37);
    for (const QString& text : texts)
        EXPECT_FALSE(hasCyrillic(text)) << text.toStdString();

    childOf<QAbstractButton>(page, QStringLiteral("g3_legal_privacy"))->click();
    settlePages();
    EXPECT_EQ(pageTitle(page), builtInLegalDocument(LegalKind::privacy, AppLanguage::en).title);
    texts = readingTexts(page);
    ASSERT_GE(texts.size(), 45);
    for (const QString& text : texts)
        EXPECT_FALSE(hasCyrillic(text)) << text.toStdString();

    f.h->setLanguage(AppLanguage::ru);
    settlePages();
    EXPECT_EQ(pageTitle(page), builtInLegalDocument(LegalKind::privacy, AppLanguage::ru).title);
}

// The site's address in the offer's text is one word to the line breaker: at
// any width it fits in, it stands whole on one line, never cut after "https://".
TEST(LegalPage, TheSitesAddressStaysWholeOnItsLine)
{
    ToolPagesFixture f;
    auto* page = f.push(new LegalScreen(f.h.controller(), LegalKind::offer));
    TextLabel* paragraph = nullptr;
    for (TextLabel* t : page->findChildren<TextLabel*>(QStringLiteral("content_body_text")))
        if (t->text().contains(QStringLiteral("https://")) && t->text().contains(QStringLiteral("оферты")))
            paragraph = t;
    ASSERT_NE(paragraph, nullptr);
    const QString address = QStringLiteral("https://") + paragraph->text().section(QStringLiteral("https://"), 1).section(u' ', 0, 0);
    ASSERT_GT(address.size(), 10);
    const double least = QFontMetricsF(paragraph->style().font(UiScaleBox::scaleOf(paragraph))).horizontalAdvance(address) + 2;
    for (int width = int(least); width < 900; width += 5) {
        const QStringList lines = paragraph->shownLines(width);
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.contains(address); }))
            << width << ": " << lines.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(lines.join(u' ').remove(u' '), QString(paragraph->text()).remove(u' ')) << "nothing added, nothing lost";
    }
}
