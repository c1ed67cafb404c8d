// The texts core writes in the user's language. Core names the text by its
// key and fills its placeholders; the screens' texts table (ui/strings)
// answers, in Russian or English.
#pragma once

#include <QString>

class TextLookup {
public:
    virtual ~TextLookup() = default;

    // The key's text.
    virtual QString text(const QString& key) const = 0;
    // The key's text with "{name}" replaced by `value`.
    virtual QString textWith(const QString& key, const QString& name, const QString& value) const = 0;
};
