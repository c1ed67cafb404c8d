#include "ui/format.h"
#include "ui/strings.h"

#include <gtest/gtest.h>

namespace {

const QString nb = QString(QChar(0x00A0));

struct FormatCase {
    QString got;
    QString expected;
};

void expectAll(std::initializer_list<FormatCase> cases)
{
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << "case " << i++;
}

TEST(Format, Rubles)
{
    expectAll({{formatRub(1234567), "1" + nb + "234" + nb + "567" + nb + "₽"},
               {formatRub(-1500), QString(QChar(0x2212)) + "1" + nb + "500" + nb + "₽"},
               {formatRub(999), "999" + nb + "₽"},
               {formatRub(0), "0" + nb + "₽"},
               {formatRub(1000), "1" + nb + "000" + nb + "₽"}});
}

TEST(Format, Gigabytes)
{
    expectAll({{formatGb(9'960'000'000), "10,0"},
               {formatGb(9'950'000'000), "9,9"},
               {formatGb(10'500'000'000), "11"},
               {formatGb(1'250'000'000), "1,3"},
               {formatGb(0), "0,0"},
               {formatGb(123'400'000'000), "123"}});
}

TEST(Format, BytesAndSpeeds)
{
    expectAll({{formatBytes(1023), "1023 B"},
               {formatBytes(1024), "1.0 KB"},
               {formatBytes(1'048'575), "1024.0 KB"},
               {formatBytes(1'048'576), "1.0 MB"},
               {formatBytes(1'073'741'823), "1024.0 MB"},
               {formatBytes(1'073'741'824), "1.00 GB"},
               {formatSpeed(1536, false), "1.5 KB/s"},
               {formatSpeed(500, true), "500 Б/с"},
               {formatSpeed(1536, true), "1,5 КБ/с"},
               {formatSpeed(1'048'576 * 3, true), "3,0 МБ/с"},
               {formatSpeed(1'073'741'824, true), "1,00 ГБ/с"}});
}

TEST(Format, FileSizes)
{
    expectAll({{formatFileSize(1000, true), "1000 Б"},
               {formatFileSize(1000, false), "1000 B"},
               {formatFileSize(1'048'000, true), "1023 КБ"},
               {formatFileSize(1'048'100, true), "1,0 МБ"},
               {formatFileSize(1'048'100, false), "1.0 MB"},
               {formatFileSize(5 * 1'048'576 + 524'288, true), "5,5 МБ"},
               {formatFileSize(2048, false), "2 KB"}});
}

TEST(Format, DatesInBothLanguages)
{
    const QDateTime t(QDate(2026, 3, 5), QTime(12, 0));   // local time
    const QDateTime sameYear(QDate(2026, 11, 1), QTime(12, 0));
    const QDateTime otherYear(QDate(2027, 1, 1), QTime(12, 0));
    expectAll({{formatDate(t, false), "5 марта 2026"},
               {formatDate(t, true), "5 March 2026"},
               {formatDayMonth(t, false), "5 марта"},
               {formatDayMonth(t, true, true), "5 March 2026"},
               {formatShortDate(t, true, sameYear), "5 March"},
               {formatShortDate(t, false, otherYear), "5 марта 2026"},
               {Strings(AppLanguage::en).date(t), "5 March 2026"},
               {Strings(AppLanguage::ru).plansStamp(t, t.addDays(10)), "5 марта"},
               {Strings(AppLanguage::ru).plansStamp(t, t.addDays(181)), "5 марта 2026"},
               {Strings(AppLanguage::en).plansStamp(t, otherYear), "5 March 2026"}});
}

}  // namespace

TEST(Format, AReasonIsMadeASentence)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"No network", "No network."}, {"  Sign in again?  ", "Sign in again?"}, {"Done!", "Done!"},
                 {"Ends.", "Ends."}, {"", ""}, {"   ", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(asSentence(c.in), c.out) << c.in;
}
