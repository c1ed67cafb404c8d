#include "ui/strings.h"
#include "ui/strings_table.h"
#include "ui/strings_expected.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/legal/legal_text.h"

#include <QRegularExpression>
#include <QSet>

#include <iterator>

#include <gtest/gtest.h>

namespace {

QStringList placeholders(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("\\{[a-z_]+\\}"));
    QStringList names;
    for (auto it = re.globalMatch(text); it.hasNext();)
        names << it.next().captured(0);
    names.sort();
    return names;
}

TEST(StringsTable, HasExactlyTheExpectedKeysEachWithBothTexts)
{
    QSet<QString> expected;
    for (const char* key : kExpectedKeys)
        expected.insert(QString::fromUtf8(key));
    // Every expected key is listed once.
    ASSERT_EQ(expected.size(), std::size(kExpectedKeys));
    for (const char* key : kInstallationKeys) {
        EXPECT_FALSE(expected.contains(QString::fromUtf8(key))) << key;
        expected.insert(QString::fromUtf8(key));
    }
    for (const char* key : kFinishingKeys) {
        EXPECT_FALSE(expected.contains(QString::fromUtf8(key))) << key;
        expected.insert(QString::fromUtf8(key));
    }

    QSet<QString> seen;
    for (const StringsEntry& e : stringsTable()) {
        const QString key = QString::fromUtf8(e.key);
        EXPECT_FALSE(seen.contains(key)) << "duplicate " << e.key;
        seen.insert(key);
        EXPECT_TRUE(expected.contains(key)) << "unexpected key " << e.key;
        EXPECT_FALSE(QString::fromUtf8(e.ru).trimmed().isEmpty()) << e.key;
        EXPECT_FALSE(QString::fromUtf8(e.en).trimmed().isEmpty()) << e.key;
    }
    for (const QString& key : expected)
        EXPECT_TRUE(seen.contains(key)) << "missing " << key.toStdString();
}

TEST(StringsTable, BothLanguagesUseTheSamePlaceholders)
{
    static const QSet<QString> known{
        "{n}",      "{date}",    "{p}",      "{name}",   "{m}",      "{plan}",   "{gb}",       "{left}",  "{v}",
        "{to}",     "{browser}", "{device}", "{choice}", "{email}",  "{price}",  "{days}",     "{from}",  "{up}",
        "{down}",   "{was}",     "{devices}", "{when}",  "{limit}",  "{every}",  "{d}",        "{host}",  "{h}",
        "{section}", "{list}",   "{ext}",    "{profile}", "{kb}",    "{label}",  "{chip}",     "{full}",  "{domain}",
        "{period}", "{actual}",  "{ms}",     "{now}",    "{server}", "{shown}",  "{to_dev}",   "{from_dev}",
        "{reason}", "{port}",    "{tab}",    "{sdown}",  "{sup}",    "{title}",  "{user}",     "{pass}",
        "{path}",   "{command}"};
    for (const StringsEntry& e : stringsTable()) {
        const QStringList ru = placeholders(QString::fromUtf8(e.ru));
        const QStringList en = placeholders(QString::fromUtf8(e.en));
        // The same names; a language may repeat one ("{to}" twice) where its grammar needs it.
        EXPECT_EQ(QSet<QString>(ru.begin(), ru.end()), QSet<QString>(en.begin(), en.end())) << e.key;
        for (const QString& p : ru + en)
            EXPECT_TRUE(known.contains(p)) << e.key << " " << p.toStdString();
    }
}

TEST(StringsTable, FixedTextsStandWordForWord)
{
    const Strings ru(AppLanguage::ru);
    const Strings en(AppLanguage::en);
    for (const FixedText& t : kFixedTexts) {
        EXPECT_EQ(ru.get(t.key), QString::fromUtf8(t.ru)) << t.key;
        EXPECT_EQ(en.get(t.key), QString::fromUtf8(t.en)) << t.key;
    }
}

TEST(StringsTable, PluralFamiliesAreComplete)
{
    // Every "_few" has its "_one" and "_many" siblings, and English "_few" equals "_many".
    const Strings en(AppLanguage::en);
    for (const StringsEntry& e : stringsTable()) {
        const QString key = QString::fromUtf8(e.key);
        if (!key.endsWith("_few"))
            continue;
        const QString base = key.chopped(4);
        const auto inTable = [](const QString& wanted) {
            for (const StringsEntry& other : stringsTable())
                if (QString::fromUtf8(other.key) == wanted)
                    return true;
            return false;
        };
        EXPECT_TRUE(inTable(base + "_one")) << e.key;
        EXPECT_TRUE(inTable(base + "_many")) << e.key;
        EXPECT_EQ(en.get(key), en.get(base + "_many")) << e.key;
    }
}

TEST(StringsTable, TextsKeepTheTypographyOfTheirLanguage)
{
    for (const StringsEntry& e : stringsTable()) {
        const QString ru = QString::fromUtf8(e.ru);
        const QString en = QString::fromUtf8(e.en);
        EXPECT_FALSE(ru.contains("...") || en.contains("...")) << e.key << ": use the ellipsis character";
        EXPECT_FALSE(en.contains(QChar(0x00AB)) || en.contains(QChar(0x00BB))) << e.key << ": «» in English";
        EXPECT_FALSE(ru.contains('"') || en.contains('"')) << e.key << ": straight double quote";
        EXPECT_EQ(ru, ru.trimmed()) << e.key;
        EXPECT_EQ(en, en.trimmed()) << e.key;
    }
}

#ifndef Q_OS_MACOS
// What a Linux user reads names none of the Mac's own parts: not its system,
// its folders and disk images, its menu bar and Dock, its settings, login
// items or keychain. Every table the screens read is searched, both languages.
TEST(StringsTable, LinuxTextsNameNoPartOfTheMac)
{
    static const QRegularExpression mac(
        QStringLiteral("macOS|\\bMac\\b|\\bApple\\b|Finder|\\bDock\\b|menu bar|строк[а-яё]* меню|Login Items|"
                       "Объект[а-яё]* входа|System Settings|System Preferences|Системн[а-яё]* настройк|"
                       "[Kk]eychain|связк[а-яё]* ключей|/Applications|\\bApplications\\b|«Программ|"
                       "\\.dmg|disk image|образ[а-яё]* диска"));
    // A text that names another computer's system, not this one's.
    static const QSet<QString> otherMachines{QStringLiteral("install_pick_pc_hint")};
    auto check = [](const char* table, const char* key, const char* ru, const char* en) {
        if (otherMachines.contains(QString::fromUtf8(key)))
            return;
        for (const char* text : {ru, en}) {
            const QRegularExpressionMatch m = mac.match(QString::fromUtf8(text));
            EXPECT_FALSE(m.hasMatch()) << table << " " << key << ": \"" << m.captured(0).toStdString() << "\" in "
                                       << text;
        }
    };
    for (const StringsEntry& e : stringsTable())
        check("strings", e.key, e.ru, e.en);
    for (const G1TextRow& row : g1TextTable())
        check("g1", row.key, row.ru, row.en);
    for (const G3TextRow& row : g3TextTable())
        check("g3", row.key, row.ru, row.en);
    for (const auto& [kind, language] : {std::pair{LegalKind::offer, AppLanguage::ru},
                                         std::pair{LegalKind::privacy, AppLanguage::ru},
                                         std::pair{LegalKind::offer, AppLanguage::en},
                                         std::pair{LegalKind::privacy, AppLanguage::en}}) {
        const LegalDocument& doc = builtInLegalDocument(kind, language);
        QStringList texts = doc.preamble;
        texts << doc.title;
        for (const LegalSection& section : doc.sections)
            texts << section.title << section.paragraphs;
        for (const QString& text : texts) {
            const QByteArray utf8 = text.toUtf8();
            check("legal", "document", utf8.constData(), "");
        }
    }
}
#endif

}  // namespace
