// The icon font as the app ships it: registered from App's resources the way
// the program entry does it, the app's one icon table checked against the
// font's own names and code points, and every icon of the table drawn: each
// has ink of its own, unlike the ring that stands in without the font, the
// font's empty box for a code point it lacks, and every other icon.
#include "support/glyph_ink.h"
#include "ui/app_main.h"
#include "ui/icon_font.h"
#include "ui/icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRawFont>
#include <QSet>

#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Large enough that two icons which share most of their outline (a circle
// with "!" and one with "i") still differ by dozens of pixels.
constexpr double kSide = 48;
const QSize kCanvas(56, 56);

// One line of the icon table: the member name, the icon's name in the font's
// codepoints.json and its code point.
struct IconLine {
    const char* member;
    const char* name;
    IconGlyph glyph;
};

// Every line of the table, in its order.
constexpr IconLine kIconTable[] = {
#define TARNWICK_LUCIDE_LINE(member, name, code) {#member, name, code},
    TARNWICK_LUCIDE_ICONS(TARNWICK_LUCIDE_LINE)
#undef TARNWICK_LUCIDE_LINE
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString assetPath(const char* name)
{
    return QStringLiteral(TARNWICK_ASSETS_DIR "/fonts/lucide/") + QString::fromLatin1(name);
}

QImage inkOf(IconGlyph glyph, bool fallback = false)
{
    return glyphInk(paintedGlyph(glyph, kCanvas, kSide, fallback), kSide, QPoint(0, 0));
}

// The ring that stands in for an icon without the font (the two chevrons
// have hand-drawn stand-ins of their own, which look like the real ones).
QImage ringInk()
{
    return inkOf(Lucide::bell, true);
}

}  // namespace

TEST(IconFont, RegistersFromTheAppsResourcesAsTheProgramEntryDoes)
{
    const tarnwick_app::EntryPorts ports = tarnwick_app::defaultEntryPorts(nullptr);
    ASSERT_TRUE(ports.installIconFont);
    const std::optional<QString> failure = ports.installIconFont();
    EXPECT_FALSE(failure) << failure.value_or(QString()).toStdString();
    EXPECT_TRUE(QFontDatabase::hasFamily(QString::fromLatin1(Lucide::kFamily)));
    EXPECT_TRUE(iconFontReady());
    // The resource is the vendored file, byte for byte.
    const QByteArray shipped = readFile(QString::fromLatin1(Lucide::kResource));
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_EQ(shipped, readFile(assetPath("lucide.ttf")));
    // A second registration gives the first outcome and registers nothing more.
    EXPECT_EQ(registerIconFont(), failure);
}

TEST(IconFont, TheTableHoldsTheFontsOwnNamesAndCodePoints)
{
    const QJsonObject codepoints = QJsonDocument::fromJson(readFile(assetPath("codepoints.json"))).object();
    ASSERT_GT(codepoints.size(), 1000);
    const QRawFont font(readFile(QString::fromLatin1(Lucide::kResource)), kSide);
    ASSERT_TRUE(font.isValid());
    QSet<QString> members;
    QSet<QString> names;
    QSet<int> glyphs;
    for (const IconLine& entry : kIconTable) {
        SCOPED_TRACE(entry.name);
        const QString name = QString::fromLatin1(entry.name);
        ASSERT_TRUE(codepoints.contains(name)) << "not an icon of the font";
        EXPECT_EQ(codepoints.value(name).toInt(), int(entry.glyph));
        EXPECT_TRUE(font.supportsCharacter(QChar(entry.glyph)));
        // One line per icon and per meaning.
        EXPECT_FALSE(members.contains(QString::fromLatin1(entry.member)));
        EXPECT_FALSE(names.contains(name));
        EXPECT_FALSE(glyphs.contains(entry.glyph));
        members << QString::fromLatin1(entry.member);
        names << name;
        glyphs << entry.glyph;
    }
}

TEST(IconFont, EveryIconOfTheTableDrawsInkOfItsOwn)
{
    ASSERT_FALSE(registerIconFont());
    // A code point below the font's first icon: the font's empty box.
    const IconGlyph missing = 0xE000;
    ASSERT_FALSE(QRawFont(readFile(QString::fromLatin1(Lucide::kResource)), kSide).supportsCharacter(QChar(missing)));
    const QImage blankInk = glyphInk(paintedGlyph(missing, kCanvas, kSide), kSide, QPoint(0, 0));
    ASSERT_GT(inkCount(ringInk()), 10);

    std::vector<QImage> inks;
    for (const IconLine& entry : kIconTable) {
        SCOPED_TRACE(entry.name);
        const QImage ink = inkOf(entry.glyph);
        EXPECT_GT(inkCount(ink), 10);
        EXPECT_GT(inkMismatch(ink, blankInk), 0.5) << "looks like the empty box";
        EXPECT_GT(inkMismatch(ink, ringInk()), 0.5) << "looks like the ring";
        inks.push_back(ink);
    }
    // No two icons of different meanings draw the same shape: one glyph drawn
    // twice matches to the pixel, and the closest pair of the table (circle-alert
    // and info) still differs in about 6 % of its ink.
    const std::size_t count = std::size(kIconTable);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            EXPECT_GT(inkMismatch(inks[i], inks[j]), 0.03)
                << kIconTable[i].name << " and " << kIconTable[j].name << " draw alike";
        }
    }
}
