// Server content documents: small pages the backend composes for named
// places of the client ("slots") and for the bell list ("feed"). A document
// is a flat list of typed blocks plus a few header fields. The parser is
// strictly defensive: texts are cleaned and bounded, lists capped, a bad
// block or document is dropped and the rest kept; only a reply that is too
// long, not a JSON object, without a valid revision or with more than 12
// slots is refused whole. The link check here is the one every content and
// broadcast link passes, when it is read and again before the browser opens it.
#pragma once

#include "core/content_links.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// ---- values -------------------------------------------------------------------------

enum class ContentTone { low, normal, high, critical };
enum class ContentTextTone { normal, muted };
enum class ContentCalloutTone { info, warn, danger };

// What a button or link asks its host screen to do.
enum class ContentAction { openPlans, openPhone, openSupport, openProfile, copyKey, tgAddProxy, openUrl };

QString contentActionWire(ContentAction action);
// The action whose wire text is exactly `wire`.
std::optional<ContentAction> contentActionFromWire(const QString& wire);

// ---- blocks -------------------------------------------------------------------------

enum class ContentBlockKind { title, text, lead, steps, list, button, link, keyField, divider, callout };

struct ContentBlock {
    virtual ~ContentBlock() = default;
    virtual ContentBlockKind kind() const = 0;

    template <typename T>
    const T* as() const
    {
        return kind() == T::kKind ? static_cast<const T*>(this) : nullptr;
    }

    QString id;
};

using ContentBlockPtr = std::shared_ptr<const ContentBlock>;

template <ContentBlockKind K>
struct ContentBlockOf : ContentBlock {
    static constexpr ContentBlockKind kKind = K;
    ContentBlockKind kind() const override { return K; }
};

struct ContentTitleBlock final : ContentBlockOf<ContentBlockKind::title> {
    QString text;
    int level = 1;
};

struct ContentTextBlock final : ContentBlockOf<ContentBlockKind::text> {
    QString text;
    ContentTextTone tone = ContentTextTone::normal;
};

struct ContentLeadBlock final : ContentBlockOf<ContentBlockKind::lead> {
    QString text;
};

struct ContentStepsBlock final : ContentBlockOf<ContentBlockKind::steps> {
    QStringList items;
};

struct ContentListBlock final : ContentBlockOf<ContentBlockKind::list> {
    std::optional<QString> title;
    QStringList items;
};

// A button or link carries either an action without a URL, or a URL with
// the action openUrl or none.
struct ContentButtonBlock final : ContentBlockOf<ContentBlockKind::button> {
    QString label;
    std::optional<QString> url;
    std::optional<ContentAction> action;
    bool primary = false;
};

struct ContentLinkBlock final : ContentBlockOf<ContentBlockKind::link> {
    QString label;
    std::optional<QString> url;
    std::optional<ContentAction> action;
};

// Stands for the user's own key (subscription link) field.
struct ContentKeyFieldBlock final : ContentBlockOf<ContentBlockKind::keyField> {};

struct ContentDividerBlock final : ContentBlockOf<ContentBlockKind::divider> {};

struct ContentCalloutBlock final : ContentBlockOf<ContentBlockKind::callout> {
    QString text;
    ContentCalloutTone tone = ContentCalloutTone::warn;
};

// ---- documents ----------------------------------------------------------------------

struct ContentDoc {
    QString id;   // "d:<n>" for a numeric wire id
    qint64 ver = 0;
    std::optional<QString> title;
    ContentTone tone = ContentTone::low;
    std::optional<QDateTime> createdAt;
    bool dismissible = false;
    QList<ContentBlockPtr> blocks;
    std::optional<QDate> effectiveFrom;

    // id ":" ver: a dismissal is remembered under it, so a new version shows again.
    QString stateKey() const;
    // The URL of a doc that is one openUrl button and nothing else: a
    // screen may open it at once instead of showing a page.
    std::optional<QString> directUrl() const;
};

struct ContentBundle {
    static constexpr int kDefaultTtlS = 21'600;

    qint64 rev = 0;
    int ttlS = kDefaultTtlS;
    QList<std::pair<QString, ContentDoc>> docs;   // slot -> doc, in wire order
    QList<ContentDoc> feed;
    QStringList unknownKinds;   // each kind once, in the order met

    const ContentDoc* doc(const QString& slot) const;
    QStringList slotNames() const;
};

inline constexpr qsizetype kContentBodyLimit = 131'072;   // UTF-16 units

// One content reply; nothing when it is refused as a whole.
std::optional<ContentBundle> parseContentBody(const QString& text);
// A "yyyy-mm-dd" day (blanks around allowed) that exists in the calendar.
std::optional<QDate> parseContentDay(const QString& text);
