// Broadcast notices: short announcements the backend sends to all or some
// clients in the heartbeat answer's "notices" list, read defensively into an
// immutable record; the store of received broadcasts and the ledger of what
// the user saw and chose, both kept in the settings document; and the two
// pickers that choose the one modal and the one banner to show.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// The notices' date rule: a text, non-blank after trimming, readable as an
// ISO-8601 date-time (no zone: local time), as a UTC time; else none.
std::optional<QDateTime> noticeTime(const Json& value);

// Enumerations in declaration order; the order of BroadcastRepeat matters to
// the display rules.
enum class BroadcastTone { info, warn, danger, good };
enum class BroadcastSpanTone { neutral, accent, good, warn, danger, muted };
enum class BroadcastDisplay { banner, modal };
enum class BroadcastRepeat { once, everyLaunch, daily };
enum class BroadcastAction { openUrl, offer, open };
enum class BroadcastScreen { plans, friends, tg, devices, support };

// Wire words.
QString wire(BroadcastTone v);
QString wire(BroadcastSpanTone v);
QString wire(BroadcastDisplay v);
QString wire(BroadcastRepeat v);
QString wire(BroadcastAction v);
QString wire(BroadcastScreen v);

// Wire word → value, matched exactly (letter case included); unknown words
// and other types give the fall-back (info, neutral, banner, once) or none.
BroadcastTone broadcastToneFromWire(const Json& word);
BroadcastSpanTone broadcastSpanToneFromWire(const Json& word);
BroadcastDisplay broadcastDisplayFromWire(const Json& word);
BroadcastRepeat broadcastRepeatFromWire(const Json& word);
std::optional<BroadcastAction> broadcastActionFromWire(const Json& word);
std::optional<BroadcastScreen> broadcastScreenFromWire(const Json& word);

struct BroadcastSpan {
    QString text;   // no carriage returns, non-empty
    BroadcastSpanTone tone = BroadcastSpanTone::neutral;
    bool bold = false;

    friend bool operator==(const BroadcastSpan&, const BroadcastSpan&) = default;
};

// A label and exactly the one target its action needs.
struct BroadcastButton {
    QString label;   // 1..40 units, whitespace collapsed
    BroadcastAction action = BroadcastAction::openUrl;
    std::optional<QString> url;          // openUrl: an allowed https link
    std::optional<QString> campaignId;   // offer: 1..128 units
    std::optional<BroadcastScreen> screen;   // open

    friend bool operator==(const BroadcastButton&, const BroadcastButton&) = default;
};

struct BroadcastNotice {
    QString id;      // trimmed, non-empty
    QString title;   // 1..80 units, whitespace runs collapsed
    QList<BroadcastSpan> spans;   // 1..20, at most 400 units in all
    QString category;             // "marketing" marks a promotional one
    std::optional<QDateTime> createdAt;   // UTC
    BroadcastTone tone = BroadcastTone::info;
    BroadcastDisplay display = BroadcastDisplay::banner;
    std::optional<QDateTime> until;       // UTC
    BroadcastRepeat repeat = BroadcastRepeat::once;
    std::optional<BroadcastButton> button;

    static constexpr int kMaxSpans = 20;
    static constexpr qsizetype kTextBudget = 400;
    static constexpr qsizetype kLabelLimit = 40;
    static constexpr qsizetype kCampaignLimit = 128;

    // The answer's "notices" list (anything else: empty): the elements of
    // kind "broadcast" that parse, the first of each id only, in order.
    static QList<BroadcastNotice> parseList(const Json& answer);
    // One wire element (or its stored form); none when it is not a usable
    // broadcast. A bad button costs only the button.
    static std::optional<BroadcastNotice> parseElement(const Json& element);

    // The wire element again, in the wire's key order; also the stored form.
    Json toWire() const;
    // Equal compact texts of both wire forms.
    bool sameAs(const BroadcastNotice& other) const;
    // `until` is set and `now` is not before it.
    bool expiredAt(const QDateTime& now) const;
    // The span texts joined with nothing between them.
    QString plainText() const;
    // "broadcast id=… display=… repeat=… tone=… button=… until=…".
    QString toString() const;

    friend bool operator==(const BroadcastNotice&, const BroadcastNotice&) = default;

private:
    static constexpr qsizetype kTitleLimit = 80;
};

// One received broadcast: when the server last listed it and whose account
// it came with.
struct StoredBroadcast {
    BroadcastNotice notice;
    QDateTime receivedAt;   // UTC
    std::optional<QString> owner;

    // The notice's `until`, else 14 days after it was last received.
    QDateTime keepUntil() const;
    bool goneAt(const QDateTime& now) const;

private:
    static constexpr qint64 kKeepSecs = 14 * 86'400;
};

// The received broadcasts by id, in insertion order, at most 50, with the
// flag that marks them as left over from an account that is gone.
class BroadcastStore {
public:
    // Stores the notice as received now; an absent owner keeps the previous
    // entry's owner unless the store is sealed. True when the id is new, the
    // owner changed or the content changed.
    bool put(const BroadcastNotice& notice, const QDateTime& now, const std::optional<QString>& owner);

    std::optional<StoredBroadcast> operator[](const QString& id) const;
    const QList<StoredBroadcast>& entries() const { return entries_; }
    qsizetype length() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    bool sealed() const { return sealed_; }

    bool removeWhere(const std::function<bool(const StoredBroadcast&)>& test);
    bool prune(const QDateTime& now);
    // Drops the unowned entries; sealed while owned ones remain.
    bool seal();
    // Keeps the entries of `owner` and the unowned ones (now owned by it).
    bool adopt(const QString& owner);

    // The "broadcastsReceived" list.
    Json toJson() const;
    void restore(const Json& stored, const QDateTime& now, bool sealed);

private:
    static constexpr int kCap = 50;

    qsizetype indexOf(const QString& id) const;
    void trim();

    QList<StoredBroadcast> entries_;
    bool sealed_ = false;
};

// What the user has been shown and what they chose: modal show times, the
// ids never to show again, the hidden banners and the reported banners.
class BroadcastLedger {
public:
    bool modalDue(const BroadcastNotice& notice, const QDateTime& now) const;
    bool bannerDue(const BroadcastNotice& notice, const QDateTime& now) const;

    void noteModalShown(const QString& id, const QDateTime& at);
    bool markNeverAgain(const QString& id);
    bool hideBanner(const QString& id);
    bool markBannerReported(const QString& id);

    const QStringList& hidden() const { return hidden_; }

    // The "broadcasts" map.
    Json toJson() const;
    bool isEmpty() const;
    void restore(const Json& stored);

private:
    static constexpr int kCap = 50;
    static constexpr qint64 kDailySecs = 86'400;

    std::optional<QDateTime> shownAt(const QString& id) const;

    QList<std::pair<QString, QDateTime>> shown_;
    QStringList never_;
    QStringList hidden_;
    QStringList reported_;
};

// The freshest notice of the list that is due as a modal / as a banner.
std::optional<BroadcastNotice> pickBroadcastModal(const QList<BroadcastNotice>& notices,
                                                  const BroadcastLedger& ledger, const QDateTime& now);
std::optional<BroadcastNotice> pickBroadcastBanner(const QList<BroadcastNotice>& notices,
                                                   const BroadcastLedger& ledger, const QDateTime& now);
