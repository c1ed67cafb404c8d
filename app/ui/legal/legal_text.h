// The legal documents shipped with the app, shown when the server has not
// published its own revision: one copy in each UI language, the English one
// a translation of the Russian with the same sections and paragraphs.
#pragma once

#include "ui/content/content_model.h"
#include "ui/screens/legal_screen.h"
#include "ui/strings.h"

#include <QList>
#include <QString>
#include <QStringList>

struct LegalSection {
    QString title;
    QStringList paragraphs;
};

struct LegalDocument {
    QString title;
    QStringList preamble;
    QList<LegalSection> sections;

    // Preamble paragraphs as text blocks "i<n>", then per section a level-2
    // title "t<i>" and its paragraphs "p<i>_<j>", all in the normal tone.
    QList<ContentBlockPtr> toBlocks() const;
};

// The built-in copy of `kind` in `language`.
const LegalDocument& builtInLegalDocument(LegalKind kind, AppLanguage language);
