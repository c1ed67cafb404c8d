// A multi-line text input in the kit field's look: the same fill, corners,
// borders (at rest, focused, in error) and optional leading icon as a
// one-line `KitTextField`, with the text edit inside its padding. The
// notes under it (helper, error, counter) are the caller's.
#pragma once

#include "ui/design_variants.h"

#include <QWidget>

class QPlainTextEdit;

class KitTextArea : public QWidget {
    Q_OBJECT
public:
    // Shows between `minLines` and `maxLines` lines of text, as many as the
    // text takes; more scroll inside.
    KitTextArea(FieldDecoration decoration, int minLines, int maxLines, QWidget* parent = nullptr);

    QPlainTextEdit* edit() const { return edit_; }
    const FieldDecoration& decoration() const { return decoration_; }
    void setDecoration(FieldDecoration decoration);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The border drawn now: its colour and width (width 0: none).
    std::pair<QColor, double> border() const;
    void fitLines();

    QPlainTextEdit* edit_;
    FieldDecoration decoration_;
    int minLines_;
    int maxLines_;
};
