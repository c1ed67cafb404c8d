// A part of the settings document that a topic owns: the topic takes its keys
// from the stored document when it is restored, and puts them back into each
// document the store writes. A topic hands itself to the store once, in its
// constructor; the store knows the sections only through this interface.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// The stored document as a section reads it.
class SettingsReader {
public:
    using Log = std::function<void(const QString& text)>;

    SettingsReader(const Json& document, QDateTime restoredAt, Log log)
        : document_(document), restoredAt_(std::move(restoredAt)), log_(std::move(log))
    {
    }

    const Json& document() const { return document_; }
    const Json* member(const char* key) const { return json_read::member(document_, key); }
    // The moment the document is restored.
    const QDateTime& restoredAt() const { return restoredAt_; }

    // A value that must be a bool. present: the key is there with a usable
    // value; value: that value (none for null). Another type is logged and
    // reads as absent, so the current value is kept. It used to end the
    // restore at that key, and the next save then wrote every later key from
    // its default; now only that key is left out.
    struct BoolRead {
        bool present = false;
        std::optional<bool> value;
    };
    BoolRead boolKey(const char* key) const
    {
        const Json* value = member(key);
        if (!value)
            return {};
        if (value->is_null())
            return {true, std::nullopt};
        if (!value->is_boolean()) {
            if (log_)
                log_(QStringLiteral("settings restore: ") + QLatin1String(key) + QStringLiteral(" ignored (wrong type)"));
            return {};
        }
        return {true, value->get<bool>()};
    }

private:
    const Json& document_;
    QDateTime restoredAt_;
    Log log_;
};

class SettingsSection {
public:
    // Takes this section's keys from a restored document; runs once per run.
    virtual void restoreSettings(const SettingsReader& stored) = 0;
    // Puts this section's keys, as they are now, into a document being written.
    virtual void writeSettings(Json& document) const = 0;

protected:
    SettingsSection() = default;
    SettingsSection(const SettingsSection&) = default;
    SettingsSection& operator=(const SettingsSection&) = default;
    ~SettingsSection() = default;
};
