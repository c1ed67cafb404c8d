// The kinds of file the support chat accepts, decided from their bytes over
// small fixtures (signatures, zips with their central directory, mp4
// brands, text), the size limits, and the names attachments are saved under.
#include "core/chat_file.h"
#include "core/image_sniff.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);

void putLe(QByteArray& out, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct ZipOptions {
    int badEntry = -1;   // this entry gets a wrong signature
    bool zip64 = false;  // the end record points at a ZIP64 record
};

// A stored-nothing zip: local part left out, a central directory with one
// entry per name, and the end record (or its ZIP64 form).
QByteArray zipNaming(const QList<QByteArray>& names, ZipOptions options = {})
{
    QByteArray out("PK\x03\x04", 4);
    out.append(QByteArray(26, '\0'));
    const qint64 dirOffset = out.size();
    for (int i = 0; i < names.size(); ++i) {
        QByteArray entry;
        putLe(entry, i == options.badEntry ? 0x02014B51 : 0x02014B50, 4);
        entry.append(QByteArray(24, '\0'));
        putLe(entry, names[i].size(), 2);
        putLe(entry, 2, 2);   // extra
        putLe(entry, 1, 2);   // comment
        entry.append(QByteArray(12, '\0'));
        entry.append(names[i]);
        entry.append("xxc");
        out.append(entry);
    }
    const qint64 dirSize = out.size() - dirOffset;
    if (options.zip64) {
        const qint64 recordAt = out.size();
        putLe(out, 0x06064B50, 4);
        out.append(QByteArray(28, '\0'));
        putLe(out, names.size(), 8);
        putLe(out, dirSize, 8);
        putLe(out, dirOffset, 8);
        putLe(out, 0x07064B50, 4);
        putLe(out, 0, 4);
        putLe(out, recordAt, 8);
        putLe(out, 1, 4);
    }
    putLe(out, 0x06054B50, 4);
    out.append(QByteArray(6, '\0'));
    putLe(out, options.zip64 ? 0xFFFF : names.size(), 2);
    putLe(out, options.zip64 ? 0xFFFFFFFF : dirSize, 4);
    putLe(out, options.zip64 ? 0xFFFFFFFF : dirOffset, 4);
    putLe(out, 0, 2);
    return out;
}

QByteArray mp4(const char* brand)
{
    return QByteArray("\0\0\0\x18" "ftyp", 8) + QByteArray(brand, 4) + QByteArray(8, '\0');
}

}  // namespace

TEST(ChatFileKinds, SignaturesAndContainers)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<ChatFileKind> kind;
    };
    const Case cases[] = {
        {"seven PNG bytes", kPng.left(7), std::nullopt},   // byte 26 is no text either
        {"eight PNG bytes", kPng, ChatFileKind::png},
        {"two JPEG bytes", QByteArray("\xff\xd8", 2), ChatFileKind::txt},
        {"three JPEG bytes", QByteArray("\xff\xd8\xff", 3), ChatFileKind::jpeg},
        {"webp", QByteArray("RIFF\x01\x02\x03\x04WEBP", 12), ChatFileKind::webp},
        {"riff wave", QByteArray("RIFF\x01\x02\x03\x04WAVE", 12), std::nullopt},
        {"pdf", "%PDF-1.7\n", ChatFileKind::pdf},
        {"docx and xlsx names", zipNaming({"xl/workbook.xml", "word/document.xml"}), ChatFileKind::docx},
        {"xlsx", zipNaming({"[Content_Types].xml", "xl/workbook.xml"}), ChatFileKind::xlsx},
        {"capital Word", zipNaming({"Word/document.xml"}), std::nullopt},
        {"bad third entry", zipNaming({"word/document.xml", "a", "b"}, {.badEntry = 2}), std::nullopt},
        {"zip64 directory", zipNaming({"word/document.xml"}, {.zip64 = true}), ChatFileKind::docx},
        {"plain zip", zipNaming({"readme.txt"}), std::nullopt},
        {"zip cut short", zipNaming({"word/document.xml"}).left(40), std::nullopt},
        {"mp4 isom", mp4("isom"), ChatFileKind::mp4},
        {"mp4 M4V blank", mp4("M4V "), ChatFileKind::mp4},
        {"quicktime", mp4("qt  "), std::nullopt},
        {"esc and tab", "a\x1b\tb\r\n", ChatFileKind::txt},
        {"a zero byte", QByteArray("ab\0cd", 5), std::nullopt},
        {"utf-8 text", "Привет, 世界", ChatFileKind::txt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sniffChatFile(c.bytes), c.kind) << c.name;
    EXPECT_FALSE(sniffImage(kPng.left(7)));
    EXPECT_FALSE(sniffImage(QByteArray("RIFF\x01\x02\x03\x04WAVE", 12)));
}

TEST(ChatFileKinds, HeadLimitsAndWholeChecks)
{
    EXPECT_EQ(chatFileLimitByHead(kPng), 8'388'608);
    EXPECT_EQ(chatFileLimitByHead("%PDF-1"), 20'971'520);
    EXPECT_EQ(chatFileLimitByHead(mp4("mp42")), 20'971'520);
    EXPECT_EQ(chatFileLimitByHead("plain text"), 5'242'880);
    EXPECT_EQ(chatFileLimitByHead(QByteArray()), std::nullopt);
    EXPECT_EQ(chatFileLimitByHead(QByteArray("\x01\x02", 2)), std::nullopt);

    // Any zip passes the head; the whole file then decides.
    const QByteArray plainZip = zipNaming({"readme.txt"});
    EXPECT_EQ(chatFileLimitByHead(plainZip.left(64)), 20'971'520);
    EXPECT_EQ(checkChatFile(plainZip), (ChatFileCheck{ChatFileProblem::unsupported, {}, {}}));
    EXPECT_EQ(checkChatFile(QByteArray()), (ChatFileCheck{ChatFileProblem::unsupported, {}, {}}));

    struct Case {
        QByteArray bytes;
        ChatFileCheck check;
    };
    const Case cases[] = {
        {QByteArray(5'242'880, 'a'), {ChatFileProblem::none, ChatFileKind::txt, {}}},
        {QByteArray(5'242'881, 'a'), {ChatFileProblem::tooLarge, ChatFileKind::txt, 5'242'880}},
        {"%PDF-" + QByteArray(20'971'520 - 5, 'p'), {ChatFileProblem::none, ChatFileKind::pdf, {}}},
        {"%PDF-" + QByteArray(20'971'521 - 5, 'p'), {ChatFileProblem::tooLarge, ChatFileKind::pdf, 20'971'520}},
        {kPng + QByteArray(8'388'601, '\0'), {ChatFileProblem::tooLarge, ChatFileKind::png, 8'388'608}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkChatFile(c.bytes), c.check) << c.bytes.size();
    EXPECT_LT(ChatFileProblem::none, ChatFileProblem::tooLarge);
    EXPECT_LT(ChatFileProblem::tooLarge, ChatFileProblem::unsupported);
}

TEST(ChatFileNames, SafeNames)
{
    struct Case {
        std::optional<QString> name;
        const char* mime;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, "image/png", "file.png"},
        {QString("../../etc/CON.txt"), "text/plain", "_CON.txt"},
        {QString("report.PDF"), "Application/PDF; charset=binary", "report.PDF"},
        {QString("archive.zip"), "application/pdf", "archive.zip.pdf"},
        {QString("photo.webp"), "image/webp", "photo.webp.bin"},
        {QString("notes.log"), "text/plain", "notes.log"},
        {QString("C:\\Users\\me\\scan.jpeg"), "image/jpeg", "scan.jpeg"},
        {QString(" .. a\u202Eb<c>?  d\t\te .. "), "", "abc de.bin"},
        {QString("lpt9.tar.mp4"), "video/mp4", "_lpt9.tar.mp4"},
        {QString("..."), "application/pdf", "file.pdf"},
        {QString(300, 'v'), "video/mp4", QString(116, 'v') + ".mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safeChatFileName(c.name, c.mime), c.expected) << c.name.value_or("<none>").toStdString();
    // The stem is counted in code points: a cut never splits a pair.
    const QString emoji = QString::fromUtf8("😀");
    QString longEmoji;
    for (int i = 0; i < 130; ++i)
        longEmoji += emoji;
    const QString safe = safeChatFileName(longEmoji, "text/plain");
    EXPECT_EQ(safe, longEmoji.left(116 * 2) + ".txt");
}
