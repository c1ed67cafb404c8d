#include "core/wire_redactor.h"

#include <gtest/gtest.h>

namespace {

const QStringList kHosts{"api.one.test", "api.two.test", "r2.example.net", "r3.example.org", "r4.example.io"};
const QString kMask = QStringLiteral("\u2026secret");

struct RedactCase {
    const char* name;
    QString in;
    QString out;
};

class WireRedactor : public ::testing::TestWithParam<RedactCase> {};

TEST_P(WireRedactor, MasksValuesAfterMarkers)
{
    const auto& c = GetParam();
    const QString once = redactWireLine(c.in, kHosts);
    EXPECT_EQ(once, c.out);
    EXPECT_EQ(redactWireLine(once, kHosts), once) << "redacting twice must change nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WireRedactor,
    ::testing::Values(
        RedactCase{"vless_link",
                   "link vless://0123456789abcdef0123456789abcdef01234567@h:443?x=1 tail",
                   "link vless://0123" + kMask + " tail"},
        RedactCase{"bearer", "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig done",
                   "Authorization: Bearer eyJh" + kMask + " done"},
        RedactCase{"password_of_9", "password=abcdefghi", "password=abcd" + kMask},
        // A short secret is hidden whole rather than left readable.
        RedactCase{"password_of_8", "password=abcdefgh;", "password=" + kMask + ";"},
        RedactCase{"password_of_1", "password=x", "password=" + kMask},
        RedactCase{"key_of_3", "apiKey=abc, next", "apiKey=" + kMask + ", next"},
        RedactCase{"empty_value", "token= rest", "token= rest"},
        RedactCase{"any_case", "TOKEN=AbCdEfGhIjKl", "TOKEN=AbCd" + kMask},
        RedactCase{"quoted", "{\"subUrl=https://sub.example/abcdefgh123\": 1}",
                   "{\"subUrl=http" + kMask + "\": 1}"},
        RedactCase{"guillemets", "ключ «secret=ZZZZYYYYXXXX» тут", "ключ «secret=ZZZZ" + kMask + "» тут"},
        RedactCase{"two_links", "ss://YWVzLTI1Ni1nY206cGFzcw@1.2.3.4:8388 trojan://passwordpassword@h:443",
                   "ss://YWVz" + kMask + " trojan://pass" + kMask},
        RedactCase{"access_token", "q?access_token=abcdefghijklmnop&x", "q?access_token=abcd" + kMask},
        RedactCase{"hy2_and_tuic", "hy2://longsecretvalue tuic://uuid-uuid-uuid",
                   "hy2://long" + kMask + " tuic://uuid" + kMask},
        RedactCase{"reserve_hosts", "endpoint_try from=api.one.test to=r3.example.org via r2.example.net r3.example.org",
                   "endpoint_try from=api.one.test to=reserve-3 via reserve-2 reserve-3"},
        RedactCase{"nothing_to_do", "plain line, nothing secret; api.two.test", "plain line, nothing secret; api.two.test"},
        RedactCase{"multi_line", "a key_fp=0123456789\nb sub_url=abc", "a key_fp=0123" + kMask + "\nb sub_url=" + kMask}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireRedactorEdges, EmptyTextAndHostListsWithBlanksAreSafe)
{
    EXPECT_EQ(redactWireLine(QString(), kHosts), QString());
    EXPECT_EQ(redactWireLine("x r2.example.net", {"a", "b", "", "r3"}), "x r2.example.net");
    EXPECT_EQ(redactWireLine("x r2.example.net", {}), "x r2.example.net");
}

}  // namespace
