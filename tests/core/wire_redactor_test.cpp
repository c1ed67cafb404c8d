#include "core/wire_redactor.h"

#include <gtest/gtest.h>

namespace {

const QStringList kHosts{"api.one.test", "api.two.test", "r2.example.net", "r3.example.org", "r4.example.io"};
const BackendEndpoints kEndpoints(kHosts);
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
    const QString once = redactWireLine(c.in, kEndpoints);
    EXPECT_EQ(once, c.out) << once.toStdString();
    EXPECT_EQ(redactWireLine(once, kEndpoints), once) << "redacting twice must change nothing";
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
        // Host names know no letter case, so neither does hiding them.
        RedactCase{"reserve_host_in_capitals", "endpoint_back host=R3.Example.ORG, was r4.EXAMPLE.io",
                   "endpoint_back host=reserve-3, was reserve-4"},
        RedactCase{"nothing_to_do", "plain line, nothing secret; api.two.test", "plain line, nothing secret; api.two.test"},
        RedactCase{"multi_line", "a key_fp=0123456789\nb sub_url=abc", "a key_fp=0123" + kMask + "\nb sub_url=" + kMask},
        // Markers in capitals and mixed case, a link scheme in capitals, and
        // a value that holds a marker of its own.
        RedactCase{"marker_mixed_case", "Access_Token=abcdefghijk ApiKEY=x SubURL=q",
                   "Access_Token=abcd" + kMask + " ApiKEY=" + kMask + " SubURL=" + kMask},
        RedactCase{"scheme_in_capitals", "VLESS://0123456789abcdef@h:1", "VLESS://0123" + kMask},
        RedactCase{"marker_inside_value", "x=secret=password=abcdefghijkl end",
                   "x=secret=pass" + kMask + " end"}),
    [](const auto& info) { return std::string(info.param.name); });

// Credentials inside a JSON document: the value runs to its closing quote,
// blanks and commas included, and gets the same prefix rule as "name=".
INSTANTIATE_TEST_SUITE_P(
    JsonForm, WireRedactor,
    ::testing::Values(
        RedactCase{"password", R"({"email":"a@b.c","password":"hunter2-long-pass"})",
                   R"({"email":"a@b.c","password":"hunt)" + kMask + R"("})"},
        RedactCase{"secret_blanks_around_colon", R"({"secret" : "0123456789abcdef", "n": 1})",
                   R"({"secret" : "0123)" + kMask + R"(", "n": 1})"},
        RedactCase{"token_blank_after_colon", R"({"token": "tok-abcdefgh"})", R"({"token": "tok-)" + kMask + R"("})"},
        RedactCase{"access_token", R"({"access_token":"eyJhbGciOi.x.y"})",
                   R"({"access_token":"eyJh)" + kMask + R"("})"},
        RedactCase{"clientToken_any_case", R"({"ClientToken": "ct_0123456789"})",
                   R"({"ClientToken": "ct_0)" + kMask + R"("})"},
        RedactCase{"subUrl", R"({"subUrl": "https://panel.example/sub/abc", "status": "trial"})",
                   R"({"subUrl": "http)" + kMask + R"(", "status": "trial"})"},
        RedactCase{"short_value_hidden_whole", R"({"password":"1234567"})", R"({"password":")" + kMask + R"("})"},
        RedactCase{"eight_hidden_whole", R"({"token":"12345678"})", R"({"token":")" + kMask + R"("})"},
        RedactCase{"blank_inside_value", R"({"password": "my long pass, phrase"})",
                   R"({"password": "my l)" + kMask + R"("})"},
        RedactCase{"escaped_quote_inside", R"({"secret":"ab\"cdefghij"})", R"({"secret":"ab\")" + kMask + R"("})"},
        RedactCase{"empty_value", R"({"password":"","token":null})", R"({"password":"","token":null})"},
        RedactCase{"other_keys_untouched", R"({"tokens":"abcdefghijkl","my_secret":"abcdefghijkl"})",
                   R"({"tokens":"abcdefghijkl","my_secret":"abcdefghijkl"})"},
        RedactCase{"pretty_printed", "{\n  \"password\": \"abcdefghijk\",\n  \"x\": 1\n}",
                   "{\n  \"password\": \"abcd" + kMask + "\",\n  \"x\": 1\n}"},
        RedactCase{"unterminated_ends_at_line", "{\"token\": \"abcdefghijkl\nnext line",
                   "{\"token\": \"abcd" + kMask + "\nnext line"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireRedactorEdges, EmptyTextAndHostListsWithBlanksAreSafe)
{
    EXPECT_EQ(redactWireLine(QString(), kEndpoints), QString());
    EXPECT_EQ(redactWireLine("x r2.example.net", BackendEndpoints({"a", "b", "", "r3"})), "x r2.example.net");
    EXPECT_EQ(redactWireLine("x r2.example.net", BackendEndpoints({"a"})), "x r2.example.net");
}

}  // namespace
