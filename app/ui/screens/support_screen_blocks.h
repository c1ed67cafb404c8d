// The support tab's drawing rules that do not need a widget: which blocks
// fill the tab in each state, the feed's day separators and message groups,
// the labels and sizes of the feed rows, the header line, the time a closed
// support reopens, and the composer's text limit. The blocks themselves live
// in support_screen_layout.cpp, support_screen_feed_rows.cpp and
// support_screen_composer.cpp.
#pragma once

#include "core/chat_file.h"
#include "core/support_chat_api.h"
#include "core/support_contacts.h"
#include "core/support_gate.h"
#include "ui/icons.h"
#include "ui/strings.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

// ---- layout and feed grouping ----

// One row of the feed: a day separator (day set) or a message.
struct SupportFeedEntry {
    std::optional<QDate> day;
    std::optional<ChatMessage> message;
    bool startsGroup = false;
    bool endsGroup = false;
};

// Two neighbouring messages share a bubble group: the same side, the same
// local day and at most 10 minutes apart.
bool supportSameGroup(const ChatMessage& a, const ChatMessage& b);
// The feed's rows for messages sorted by id.
QList<SupportFeedEntry> supportFeedEntries(const QList<ChatMessage>& messages);

// What the tab shows under its header.
struct SupportTabPlan {
    enum class Top { none, closedStrip, offlineStrip };
    enum class Body { closedCard, skeleton, signInHello, feed, hello };
    enum class Bottom { none, signInStrip, composer };
    Top top = Top::none;
    Body body = Body::hello;
    Bottom bottom = Bottom::none;
    // The closed card offers to show the feed.
    bool showFeedButton = false;
    // The sign-in notice of the greeting or the strip.
    std::optional<QString> signInNotice;
};

struct SupportTabInputs {
    std::optional<SupportGate> gate;
    int gateRev = 0;
    std::optional<QString> signInNotice;
    bool hasSession = false;
    int entries = 0;
    int failed = 0;
    int messages = 0;
    bool loaded = false;
    bool offline = false;
    bool closedFeedShown = false;
    int closedFeedRev = -1;
};

SupportTabPlan supportTabPlan(const SupportTabInputs& in);

// ---- feed rows ----

inline constexpr double kSupportBubbleMaxWidth = 460;
inline constexpr double kSupportPhotoBubbleMaxWidth = 284;

// "Today", "Yesterday", the day and month this year, else the full date.
QString supportDayLabel(const Strings& strings, const QDate& day, const QDate& today);
// The message's time of day in local time, always HH:mm.
QString supportMessageTime(const QDateTime& ts);
// The photo tile's box for the picture's size (4:3 when unknown).
QSize supportPhotoBox(std::optional<int> width, std::optional<int> height);
// The widest a message's bubble may grow.
double supportBubbleMaxWidth(const ChatMessage& message);
// The file plate's name: its own, else one made from the MIME type.
QString supportFileName(const ChatAttachment& attachment);

namespace SupportGlyphs {
inline constexpr IconGlyph supportMark = Lucide::headset;
inline constexpr IconGlyph video = Lucide::filePlay;
inline constexpr IconGlyph spreadsheet = Lucide::fileSpreadsheet;
inline constexpr IconGlyph document = Lucide::fileText;
inline constexpr IconGlyph missingFile = Lucide::fileX;
inline constexpr IconGlyph save = Lucide::download;
inline constexpr IconGlyph photo = Lucide::image;
inline constexpr IconGlyph brokenPhoto = Lucide::imageOff;
inline constexpr IconGlyph check = Lucide::check;
inline constexpr IconGlyph cross = Lucide::x;
inline constexpr IconGlyph attach = Lucide::paperclip;
inline constexpr IconGlyph send = Lucide::arrowUp;
inline constexpr IconGlyph offline = Lucide::cloudOff;
inline constexpr IconGlyph closed = Lucide::circlePause;
inline constexpr IconGlyph signIn = Lucide::logIn;
inline constexpr IconGlyph telegram = Lucide::send;
inline constexpr IconGlyph email = Lucide::mail;
inline constexpr IconGlyph quickConnect = Lucide::wifiOff;
inline constexpr IconGlyph quickBilling = Lucide::creditCard;
inline constexpr IconGlyph quickAccess = Lucide::keyRound;
}  // namespace SupportGlyphs

// The leading glyph of a file plate.
char16_t supportFileIcon(const QString& mime, bool available);
// The glyph of a picked file's tile.
char16_t supportKindGlyph(ChatFileKind kind);
// An action chip's label; "running" while it is busy.
QString supportActionLabel(const Strings& strings, const ChatAction& action, bool busy);

// ---- composer, strips and cards ----

// The header's second line: hours and response time, or the reply estimate.
QString supportHeaderLine(const Strings& strings, const std::optional<SupportContacts>& contacts);
// A contact as the sign-in blocks show it: nothing when it has neither label nor title.
std::optional<QString> supportContactText(const Strings& strings, const std::optional<SupportContactLink>& link,
                                          bool telegram);
// When a closed support reopens: the time of day (12-hour with AM/PM unless
// `twentyFourHour`), then ", " and the date as a day separator writes it
// when that is not today.
QString supportReopenTime(const Strings& strings, const QDateTime& until, bool twentyFourHour, const QDate& today);
// Whether the system's short time format is a 24-hour one (read once).
bool supportSystemUses24Hour();
// Sending is allowed: not busy, and text that is not blank or a pending file.
bool supportSendAllowed(bool busy, const QString& text, int attachments);

// The composer's input filter: at most 2,000 UTF-16 units; deleting always
// works, an overflowing insertion is cut to fit without splitting a pair.
class ChatTextLimit {
public:
    struct Value {
        QString text;
        qsizetype caret = 0;
        friend bool operator==(const Value&, const Value&) = default;
    };
    static Value formatEditUpdate(const Value& oldValue, const Value& newValue);

private:
    static constexpr qsizetype kLimit = 2000;
};
