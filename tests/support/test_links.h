// The share links the tests' subscriptions carry: two VLESS nodes on two
// hosts, "A" and "B".
#pragma once

#include <QString>

inline const QString kLinkA =
    QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A");
inline const QString kLinkB =
    QStringLiteral("vless://11111111-2222-3333-4444-555555555555@b.example.com:443?security=tls#B");
