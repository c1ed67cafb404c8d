// The one text view of the kits: a style with its line height and letter
// spacing, at most N lines with an ellipsis on the last one (Qt elides a
// single line only), height-for-width, and no-break spaces kept together.
#pragma once

#include "ui/theme.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

class QTextLayout;

class TextLabel : public QWidget {
    Q_OBJECT
public:
    TextLabel(QString text, TextStyle style, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    const TextStyle& style() const { return style_; }
    void setStyle(const TextStyle& style);
    // 0: no limit.
    void setMaxLines(int lines);
    void setAlignment(Qt::Alignment alignment);
    // At most this wide (logical px); the label keeps to its own text width below it.
    void setMaxTextWidth(double width);
    // Wrapped lines of even length: the text breaks at the narrowest width
    // that keeps its number of lines, so no word or two stand alone on the
    // last line of a centred note.
    void setBalanced(bool balanced);

    // The lines shown at `width` real pixels, the last one ellipsised when the text was cut.
    QStringList shownLines(double width) const;
    // The height of one line in real pixels.
    double lineHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont font() const;
    QStringList layOutLines(const QFont& f, double width) const;

    // The last few layouts, by what they were made from: a label is asked its
    // lines at the same widths by every layout pass and every paint.
    struct Shown {
        double width = -1;
        int maxLines = 0;
        QString font;
        QString text;
        bool balanced = false;
        QStringList lines;
    };
    mutable QList<Shown> shown_;

    QString text_;
    TextStyle style_;
    int maxLines_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
    std::optional<double> maxTextWidth_;
    bool balanced_ = false;
};
