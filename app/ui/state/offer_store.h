// The shared form of a cached server document: the body as fetched with the
// time it was fetched.
#pragma once

#include <QDateTime>
#include <QString>

// {"schema":1,"fetchedAtMs":<whole ms since the epoch>,"body":<text>}, keys in that order.
QString encodeOfferCache(const QString& body, const QDateTime& fetchedAt);
