// A proxy core configuration as the app generates it (one trojan link, the
// test hosts), for tests that rewrite it or hand it to the helper.
#pragma once

#include <QString>

QString generatedCoreConfig(const QString& controller = QStringLiteral("127.0.0.1:9090"));
