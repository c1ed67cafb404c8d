// Reading back a cached server document in the form encodeOfferCache
// writes: {"schema":1,"fetchedAtMs":<ms since the epoch>,"body":<text>}.
// Each cache adds its own tests of the body and the age.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct CachedDocument {
    QString body;
    QDateTime fetchedAt;   // UTC
};

// Nothing unless the text has 1 to `maxChars` characters and is such a
// document with "schema" 1, a text "body" and a whole "fetchedAtMs" above 0
// that names a representable time. Never throws.
std::optional<CachedDocument> decodeCachedDocument(const QString& text, qsizetype maxChars);
