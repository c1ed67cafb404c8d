// Trace lines: an event word, then " key=value" per field. An empty text is
// written "?", an absent value "-", so a reader can tell the two apart.
#pragma once

#include <QString>

#include <optional>

class TraceLine {
public:
    explicit TraceLine(QString event);

    TraceLine& add(const QString& key, const QString& value);
    TraceLine& add(const QString& key, const std::optional<QString>& value);
    TraceLine& add(const QString& key, qint64 value);
    TraceLine& add(const QString& key, int value) { return add(key, static_cast<qint64>(value)); }
    TraceLine& add(const QString& key, bool value);

    const QString& text() const { return text_; }
    operator QString() const { return text_; }

private:
    // A bare literal would otherwise turn into the bool form; pass a QString.
    TraceLine& add(const QString& key, const char* value) = delete;

    QString text_;
};
