// How much an answer from the network may hold, and for how long its
// transfer may run, by the kind of answer. A body is read as it arrives and
// refused the moment it would pass its cap, so a broken or hostile server
// can neither fill the memory nor keep a request (and its connection) alive
// for ever by answering a byte at a time.
#pragma once

#include "core/timers.h"

#include <QString>
#include <QUrl>

#include <cstdint>

enum class BodyKind {
    apiJson,             // every JSON answer of the API, the heartbeat's included
    subscriptionPanel,   // the panel's list of share links
    contentDocument,     // "/app/v1/content"
    promoArt,            // a promo slide's picture
    chatAttachment,      // a support chat attachment's bytes
    updateDocument,      // the signed update channel's documents ("/app/v1/update/...")
    controlApi,          // the proxy core's local control API: version, delay test, selection
    controlConnections,  // its "/connections" list, one record per open connection
};

// The caps. Each is above what its reader accepts after reading (the
// content bundle's 131,072 UTF-16 units are at most 393,216 bytes of UTF-8,
// the IP range list's 4,194,304 characters are plain ASCII, chat files are
// at most 20 MiB, promo art at most 262,144 bytes), so a cap never refuses
// an answer the app would have taken.
inline constexpr int64_t kApiJsonCapBytes = 4'194'304;          // 4 MiB
inline constexpr int64_t kPanelCapBytes = 8'388'608;            // 8 MiB
inline constexpr int64_t kContentCapBytes = 524'288;            // 512 KiB
inline constexpr int64_t kPromoArtCapBytes = 262'144;           // 256 KiB
inline constexpr int64_t kChatAttachmentCapBytes = 20'971'520;  // 20 MiB
inline constexpr int64_t kUpdateDocumentCapBytes = 9'437'184;   // 9 MiB
// The core's control API answers a few dozen bytes, except its list of open
// connections: some hundred bytes per connection, and a busy torrent client
// holds thousands of them.
inline constexpr int64_t kControlApiCapBytes = 65'536;                // 64 KiB
inline constexpr int64_t kControlConnectionsCapBytes = 16'777'216;    // 16 MiB
// One push message (one JSON event); the socket closes with "too much data"
// (1009) on a larger one and the link reconnects on its back-off.
inline constexpr int64_t kPushMessageCapBytes = 65'536;

// The longest any one exchange may run, from the request to the last byte of
// the answer. Callers set their own, shorter limits (20 s per API attempt,
// 15 s for content and promo, the heartbeat's long poll at most 70 s); this
// one ends the request they left running, so an answer that trickles or
// never comes cannot hold a connection past it.
inline constexpr Millis kApiTransferLimit{75'000};
// A chat attachment's transfer: the chat's own limit for the largest file it
// takes (60 s and one more second per 64 KiB), and 15 s more, so the chat
// ends its own requests first and this one only those it left running.
inline constexpr Millis kChatTransferLimit{60'000 + (kChatAttachmentCapBytes / 65'536) * 1'000 + 15'000};

struct ResponseLimits {
    BodyKind kind = BodyKind::apiJson;
    int64_t maxBodyBytes = kApiJsonCapBytes;
    Millis transferLimit = kApiTransferLimit;
};

// The name of a kind in log lines and error texts ("API JSON", ...).
QString bodyKindName(BodyKind kind);

// The limits of a call of the pipeline, by its method and URL. `bytes` tells
// the byte-body entry (attachments and promo art) from the text one (JSON).
// Chat attachments are known by their path; the other byte downloads are
// promo art; the reply to an upload is JSON.
ResponseLimits responseLimitsFor(const QString& method, const QUrl& url, bool bytes);

// The limits of a subscription panel fetch, which runs under its own deadline.
ResponseLimits panelLimits(Millis deadline);
