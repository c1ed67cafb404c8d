#include "core/proxy_links.h"
#include "core/subscription.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

VlessLink vlessReality()
{
    return ProxyLinks::parse("vless://uuid-1@a.example.com:443?security=reality&pbk=PBK&sid=SID&type=grpc"
                             "&serviceName=s#A");
}

TEST(VlessLinkModel, RemarkTakesPartInEqualityButNotInTheConnection)
{
    const VlessLink a = vlessReality();
    VlessLink b = a;
    b.remark = "renamed";
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.sameConnectionAs(b));
    EXPECT_EQ(a.differingFields(b), QStringList{"remark"});

    b = a;
    b.spx = "/x";
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.sameConnectionAs(b));
    EXPECT_EQ(a.differingFields(b), QStringList{"spx"});

    b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    QSet<VlessLink> set{a, b};
    EXPECT_EQ(set.size(), 1);
}

TEST(VlessLinkModel, AlpnOrderMatters)
{
    VlessLink a = vlessReality();
    VlessLink b = a;
    a.alpn = QStringList{"h2", "http/1.1"};
    b.alpn = QStringList{"http/1.1", "h2"};
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.sameConnectionAs(b));
    EXPECT_EQ(a.differingFields(b), QStringList{"alpn"});
    EXPECT_EQ(a.connectionFields().back().second.toString(), "h2,http/1.1");
}

TEST(VlessLinkModel, ConnectionFieldsAreTheTwentySevenInOrder)
{
    const LinkFieldList fields = vlessReality().connectionFields();
    ASSERT_EQ(fields.size(), 27u);
    EXPECT_EQ(fields.front().first, "protocol");
    EXPECT_EQ(fields[11].first, "port");
    EXPECT_EQ(fields[11].second.typeId(), QMetaType::Int);
    EXPECT_EQ(fields[25].first, "allowInsecure");
    EXPECT_EQ(fields[25].second.typeId(), QMetaType::Bool);
    EXPECT_EQ(fields.back().first, "alpn");
}

struct ViewCase {
    QString link;
    const char* identity;
    QStringList secrets;
    const char* label;
    bool udp;
};

TEST(VlessLinkModel, IdentitySecretsAndLabels)
{
    const ViewCase cases[] = {
        {"vless://uuid-1@a.example.com:443?security=reality&pbk=PBK&sid=SID&type=grpc", "uuid-1",
         {"uuid-1", "PBK", "SID"}, "grpc/reality", false},
        {"vless://uuid-2@a.example.com:443?type=quic&security=tls", "uuid-2", {"uuid-2"}, "quic/tls", true},
        {"trojan://pw@t.example.com:443?type=ws", "trojan:pw", {"pw"}, "trojan:ws/tls", false},
        {"ss://aes-128-gcm:sspw@s.example.com:8388", "ss:sspw", {"sspw"}, "ss", false},
        {"tuic://tu-id:tupw@u.example.com:443", "tuic:tu-id", {"tu-id", "tupw"}, "tuic", true},
        {"hy2://hypw@h.example.com?obfs=salamander&obfs-password=ob", "hy2:hypw", {"hypw", "ob"}, "hy2", true},
        {"anytls://anypw@n.example.com:443", "anytls:anypw", {"anypw"}, "anytls", false},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const VlessLink l = ProxyLinks::parse(c.link);
        EXPECT_EQ(l.nodeIdentity(), QString::fromLatin1(c.identity));
        EXPECT_EQ(l.nodeKey(), l.host + ":" + QString::number(l.port) + "#" + c.identity);
        EXPECT_EQ(l.secretValues(), c.secrets);
        EXPECT_EQ(l.transportLabel(), QString::fromLatin1(c.label));
        EXPECT_EQ(l.isUdpBased(), c.udp);
        // The text form is for logs: never a secret in it.
        for (const QString& secret : c.secrets)
            EXPECT_FALSE(l.toString().contains(secret)) << l.toString().toStdString();
    }
    EXPECT_EQ(ProxyLinks::parse("vless://u@h.example.com:8443#My%20node").toString(),
              "VlessLink(My node h.example.com:8443)");
    // A remark that looks like a placeholder stays as the panel wrote it.
    EXPECT_EQ(ProxyLinks::parse("vless://u@h.example.com:8443#50%251off").toString(),
              "VlessLink(50%1off h.example.com:8443)");
}

QList<VlessLink> nodes(std::initializer_list<const char*> specs)
{
    QList<VlessLink> out;
    for (const char* spec : specs)
        out.append(ProxyLinks::parse(QString::fromLatin1(spec)));
    return out;
}

TEST(LinkListDiff, SameListTwice)
{
    const QList<VlessLink> list = nodes({"vless://a@h1.example.com:1#A", "vless://b@h2.example.com:2#B"});
    const LinkListDiff d = LinkListDiff::of(list, list);
    EXPECT_EQ(d.summary(), QString::fromUtf8("nodes 2→2 added=0 removed=0 fields=- order=same"));
}

TEST(LinkListDiff, SwapRenameAddRemove)
{
    const QList<VlessLink> before =
        nodes({"vless://a@h1.example.com:1#A", "vless://b@h2.example.com:2#B", "vless://c@h3.example.com:3#C"});

    const LinkListDiff swapped =
        LinkListDiff::of(before, nodes({"vless://b@h2.example.com:2#B", "vless://a@h1.example.com:1#A",
                                        "vless://c@h3.example.com:3#C"}));
    EXPECT_TRUE(swapped.orderChanged);
    EXPECT_EQ(swapped.added, 0);
    EXPECT_EQ(swapped.removed, 0);

    const LinkListDiff renamed = LinkListDiff::of(
        before, nodes({"vless://a@h1.example.com:1#A2", "vless://b@h2.example.com:2?sni=x.example.com#B",
                       "vless://c@h3.example.com:3#C"}));
    EXPECT_EQ(renamed.summary(), QString::fromUtf8("nodes 3→3 added=0 removed=0 fields=remark,sni order=same"));

    // A new key twice counts twice; a removed node leaves the survivors' order alone.
    const LinkListDiff churn = LinkListDiff::of(
        before, nodes({"vless://a@h1.example.com:1#A", "vless://d@h4.example.com:4#D", "vless://d@h4.example.com:4#D",
                       "vless://c@h3.example.com:3#C"}));
    EXPECT_EQ(churn.summary(), QString::fromUtf8("nodes 3→4 added=2 removed=1 fields=- order=same"));
}

}  // namespace
