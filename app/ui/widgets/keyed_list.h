// Keeps a screen's widgets across controller changes. A change notification
// means "read me again": a list section is reconciled by key (the widgets of
// unchanged keys stay, with their scroll, focus, hover and a press that is
// under way; new keys get new widgets; gone keys lose theirs), and a block
// made from several inputs is made again only when one of them changed.
#pragma once

#include <QBoxLayout>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <type_traits>

// One widget per key, kept in a box layout in the order of the keys, from
// `firstIndex` on (items before it belong to the caller).
template <class W>
class KeyedWidgets {
public:
    explicit KeyedWidgets(QBoxLayout* layout, int firstIndex = 0) : layout_(layout), firstIndex_(firstIndex) {}

    // Brings the layout to `items`: `keyOf(item)` names an item, `make(item)`
    // builds the widget of a new key, `update(widget, item)` brings a kept or
    // new widget up to date. Returns whether widgets were added or removed.
    template <class Item, class KeyOf, class Make, class Update>
    bool sync(const QList<Item>& items, KeyOf keyOf, Make make, Update update)
    {
        bool changed = false;
        QHash<QString, QPointer<W>> next;
        QList<W*> order;
        for (const Item& item : items) {
            const QString key = keyOf(item);
            if (next.contains(key))
                continue;   // a repeated key keeps its first place
            W* widget = widgets_.value(key);
            if (!widget) {
                widget = make(item);
                changed = true;
            }
            update(widget, item);
            next.insert(key, widget);
            order << widget;
        }
        for (auto it = widgets_.begin(); it != widgets_.end(); ++it) {
            if (it.value() && !next.contains(it.key())) {
                layout_->removeWidget(it.value());
                it.value()->hide();
                // Later: the gone widget may be the one whose click runs now.
                it.value()->deleteLater();
                changed = true;
            }
        }
        widgets_ = std::move(next);
        for (int i = 0; i < order.size(); ++i) {
            W* widget = order.at(i);
            if (layout_->indexOf(widget) != firstIndex_ + i) {
                layout_->removeWidget(widget);
                layout_->insertWidget(firstIndex_ + i, widget);
            }
        }
        return changed;
    }

private:
    QBoxLayout* layout_;
    int firstIndex_;
    QHash<QString, QPointer<W>> widgets_;
};

// The inputs a block was made from, folded into one key. A block whose parts
// are cheap to make but hold the user's state (a press, the scroll offset,
// focus, a selection) keeps the key it was made from and is made again only
// when the key differs, so a notification that changes nothing it shows
// leaves every widget of it where it was.
class BuildKey {
public:
    BuildKey& operator<<(const QString& text)
    {
        key_ += text;
        key_ += QChar(0x1f);
        return *this;
    }
    BuildKey& operator<<(const char* text) { return *this << QString::fromUtf8(text); }
    BuildKey& operator<<(const QStringList& list) { return *this << list.join(QChar(0x1e)); }
    BuildKey& operator<<(const QDateTime& at) { return *this << at.toString(Qt::ISODateWithMs); }
    BuildKey& operator<<(const QDate& day) { return *this << day.toString(Qt::ISODate); }
    // The object itself, not what it holds: shared immutable parts (content blocks).
    BuildKey& operator<<(const void* object) { return *this << QString::number(quintptr(object), 16); }
    template <class T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    BuildKey& operator<<(T value)
    {
        if constexpr (std::is_enum_v<T>)
            return *this << QString::number(qint64(value));
        else if constexpr (std::is_same_v<T, bool>)
            return *this << (value ? "1" : "0");
        else
            return *this << QString::number(value);
    }
    template <class T>
    BuildKey& operator<<(const std::optional<T>& value)
    {
        if (!value)
            return *this << QChar(0x1d);
        return *this << *value;
    }
    BuildKey& operator<<(QChar c)
    {
        key_ += c;
        return *this;
    }
    const QString& key() const { return key_; }

private:
    QString key_;
};

// Whether a block must be made (again): once, then whenever the key of its
// inputs differs from the one it was made from.
class BuiltFrom {
public:
    bool renew(const BuildKey& inputs)
    {
        if (built_ && inputs.key() == key_)
            return false;
        built_ = true;
        key_ = inputs.key();
        return true;
    }
    // The next renew() makes the block whatever the key (a theme switch, a
    // reset of the page's own state).
    void forget() { built_ = false; }

private:
    bool built_ = false;
    QString key_;
};
