#include "core/doh_answer.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

std::string show(const std::optional<QString>& v) { return v ? v->toStdString() : std::string("null"); }

TEST(DohQueryName, CleansOrRefuses)
{
    const std::pair<QString, const char*> cases[] = {
        {"Example.COM.", "example.com"}, {"  a-b.c0m..  ", "a-b.c0m"}, {"a b.com", "null"}, {"a_b.com", "null"},
        {"", "null"},  {"...", "null"}, {QString(253, u'a'), nullptr}, {QString(254, u'a'), "null"},
        {"пример.рф", "null"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(show(dohQueryName(name)), expected ? std::string(expected) : name.toStdString()) << name.toStdString();
}

TEST(DohAnswer, Ipv4LiteralRule)
{
    for (const char* yes : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "10.0.0.1"})
        EXPECT_TRUE(isIpv4Literal(yes)) << yes;
    for (const char* no : {"01.2.3.4", "1.2.3", "256.1.1.1", "1.2.3.4.", " 1.2.3.4", "1.2.3.-4", "1.2.3.1e1", ""})
        EXPECT_FALSE(isIpv4Literal(no)) << no;
}

TEST(DohAnswer, ReadsTheFirstARecord)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"Status":0,"Answer":[{"type":1,"data":"1.2.3.4"}]})", "1.2.3.4"},
        {R"({"Status":0,"Answer":[{"type":5,"data":"x.example."},{"type":1,"data":"5.6.7.8"}]})", "5.6.7.8"},
        {R"({"Status":0,"Answer":[{"type":5,"data":"x.example."}]})", "null"},
        {R"({"Status":3,"Answer":[{"type":1,"data":"1.2.3.4"}]})", "null"},
        {R"({"Status":"0","Answer":[{"type":1,"data":"1.2.3.4"}]})", "null"},
        {R"({"Status":0,"Answer":[{"type":"1","data":"1.2.3.4"},{"type":1,"data":"01.2.3.4"},5,{"type":1,"data":"9.9.9.9"}]})",
         "9.9.9.9"},
        {R"({"Status":0,"Answer":{}})", "null"},
        {R"({"Status":0})", "null"},
        {R"([1,2])", "null"},
        {"not json", "null"},
        {"", "null"},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(show(parseDohAnswer(QString::fromUtf8(body))), expected) << body;
}

TEST(DohAnswer, AttemptsPairSourcesWithProviders)
{
    const QList<DohProvider> providers{{"10.0.0.1", "a.test", "/a", 443}, {"10.0.0.2", "b.test", "/b", 443}};
    auto describe = [](const QList<DohAttempt>& attempts) {
        QStringList out;
        for (const DohAttempt& a : attempts)
            out << a.source.value_or("-") + u'>' + a.provider.tlsName;
        return out.join(u' ');
    };
    EXPECT_EQ(describe(dohAttempts({}, providers)), "->a.test ->b.test");
    EXPECT_EQ(describe(dohAttempts({"192.168.1.5", "192.168.1.5", "10.1.1.1", "10.2.2.2"}, providers)),
              "192.168.1.5>a.test 192.168.1.5>b.test 10.1.1.1>a.test 10.1.1.1>b.test");
    EXPECT_EQ(providers[1].query("example.com"), "/b?name=example.com&type=A");
    EXPECT_EQ(dohRequestText(providers[0], "example.com"),
              "GET /a?name=example.com&type=A HTTP/1.1\r\nHost: a.test\r\nAccept: application/dns-json\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(defaultDohProviders().size(), 2);
    EXPECT_EQ(defaultDohProviders()[0].address, "1.1.1.1");
    EXPECT_EQ(defaultDohProviders()[1].path, "/resolve");
}

struct BodyCase {
    const char* name;
    QByteArray bytes;
    bool ended;
    const char* body;   // "null" for none
    bool done;
};

TEST(DohHttpBody, ReadsSizedChunkedAndOpenEndedReplies)
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray sixty(60, 'b');
    const BodyCase cases[] = {
        {"no header end yet", ok + "Content-Length: 3\r\n", false, "null", false},
        {"no header end at the end", ok + "Content-Length: 3\r\n", true, "null", true},
        {"redirect", "HTTP/1.1 301 Moved\r\nLocation: x\r\n\r\n", false, "null", true},
        {"not http", "SPDY/3 200 OK\r\n\r\nabc", true, "null", true},
        {"status line alone", "HTTP/1.1\r\n\r\n", true, "null", true},
        {"half of the length", ok + "Content-Length: 60\r\n\r\n" + sixty.left(30), false, "null", false},
        {"half of the length at the end", ok + "Content-Length: 60\r\n\r\n" + sixty.left(30), true, "null", true},
        {"full length", ok + "content-length:  60 \r\n\r\n" + sixty + "extra", false, sixty.constData(), true},
        {"length over the cap", ok + "Content-Length: 65537\r\n\r\n", false, "null", true},
        {"length with sign", ok + "Content-Length: +5\r\n\r\nabcde", false, "null", true},
        {"huge length", ok + "Content-Length: 99999999999999999999999\r\n\r\n", false, "null", true},
        {"zero-padded length", ok + "Content-Length: 000003\r\n\r\nabc", false, "abc", true},
        {"chunked wins over length", ok + "Content-Length: 2\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, "abc", true},
        {"chunked incomplete", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nab", false, "null", false},
        {"chunked incomplete at the end", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nab", true, "null", true},
        {"chunked empty", ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, "", true},
        {"chunked broken", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", false, "null", true},
        {"open-ended waits", ok + "\r\nabc", false, "null", false},
        {"open-ended at the end", ok + "\r\nabc", true, "abc", true},
        {"utf-8 with a bad byte", ok + "\r\n\xc3\xa9\xff", true, "\xc3\xa9\xef\xbf\xbd", true},
    };
    for (const BodyCase& c : cases) {
        const DohBody b = dohHttpBody(c.bytes, c.ended);
        EXPECT_EQ(show(b.body), c.body) << c.name;
        EXPECT_EQ(b.done, c.done) << c.name;
    }
}

TEST(DohUnchunk, JoinsChunksWithinTheCaps)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* data;
        bool complete;
    };
    QByteArray twoBig = "10000\r\n" + QByteArray(0x10000, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n";
    const Case cases[] = {
        {"two chunks with extension", "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\n", "abcde", true},
        {"waiting for size line", "3\r\nabc\r\n", "null", false},
        {"waiting for data", "5\r\nab", "null", false},
        {"missing crlf after data", "3\r\nabcX\r\n0\r\n", "null", true},
        {"size line not hex", "g\r\n", "null", true},
        {"size line too long", "000000001\r\na\r\n", "null", true},
        {"chunk over the cap", "10001\r\n", "null", true},
        {"total over the cap", twoBig, "null", true},
    };
    for (const Case& c : cases) {
        const DohChunks r = dohUnchunk(c.bytes, 0, c.bytes.size());
        EXPECT_EQ(r.data ? r.data->toStdString() : std::string("null"), c.data) << c.name;
        EXPECT_EQ(r.complete, c.complete) << c.name;
    }
    EXPECT_FALSE(dohUnchunk("0\r\n", -1, 3).data);
    EXPECT_TRUE(dohUnchunk("0\r\n", 0, 4).complete);
    EXPECT_TRUE(dohUnchunk("0\r\n", 2, 1).complete);
}

// A scripted transport: answers per call, recording what was asked.
struct ScriptedFetch {
    QList<std::optional<QString>> answers;
    QStringList calls;
    bool throwFirst = false;

    static QCoro::Task<std::optional<QString>> run(ScriptedFetch* self, DohProvider p, std::optional<QString> source,
                                                   QString name)
    {
        self->calls << source.value_or("-") + u'>' + p.tlsName + u'>' + name;
        if (self->throwFirst && self->calls.size() == 1)
            throw std::runtime_error("boom");
        co_return self->answers.value(self->calls.size() - 1);
    }
    DohFetch fetch()
    {
        return [this](DohProvider p, std::optional<QString> s, QString n) { return run(this, p, s, n); };
    }
};

TEST(DohAsk, LiteralsNeedNoQueryAndFailuresMoveToTheNextAttempt)
{
    const QList<DohProvider> providers{{"10.0.0.1", "a.test", "/a", 443}, {"10.0.0.2", "b.test", "/b", 443}};
    ScriptedFetch f;
    EXPECT_EQ(show(runTask(dohAsk(" 1.2.3.4 ", {}, f.fetch(), providers))), "1.2.3.4");
    EXPECT_EQ(show(runTask(dohAsk("a_b.example", {}, f.fetch(), providers))), "null");
    EXPECT_TRUE(f.calls.isEmpty());

    f.throwFirst = true;
    f.answers = {std::nullopt, QString(R"({"Status":3})"), std::nullopt, QString(R"({"Status":0,"Answer":[{"type":1,"data":"7.7.7.7"}]})")};
    EXPECT_EQ(show(runTask(dohAsk("Example.COM.", {"192.168.0.2", "10.9.9.9"}, f.fetch(), providers))), "7.7.7.7");
    EXPECT_EQ(f.calls, QStringList({"192.168.0.2>a.test>example.com", "192.168.0.2>b.test>example.com",
                                    "10.9.9.9>a.test>example.com", "10.9.9.9>b.test>example.com"}));

    ScriptedFetch none;
    EXPECT_EQ(show(runTask(dohAsk("example.com", {}, none.fetch(), providers))), "null");
    EXPECT_EQ(none.calls.size(), 2);
}

}  // namespace
