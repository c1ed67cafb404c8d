// Text made of coloured, optionally bold runs, drawn run by run. Server texts
// reach the screen this way: every run is plain text, so nothing in them can
// turn into markup, a link or an image.
#pragma once

#include "ui/theme.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

struct StyledRun {
    QString text;
    QColor color;   // invalid: the label's own colour
    bool bold = false;

    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

struct StyledText {
    QList<StyledRun> runs;

    // The run texts joined with nothing between them.
    QString plain() const;

    friend bool operator==(const StyledText&, const StyledText&) = default;
};

class StyledTextLabel : public QWidget {
    Q_OBJECT
public:
    // `base` gives the size, line height and the colour of runs without one.
    StyledTextLabel(StyledText text, TextStyle base, QWidget* parent = nullptr);

    const StyledText& styledText() const { return text_; }
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double lineHeight() const;
    int layoutHeight(double width, QList<QPair<double, double>>* lines = nullptr) const;

    // A colour of the text as the same role of the theme the label is painted in.
    QColor shown(const QColor& color) const;

    StyledText text_;
    TextStyle base_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
    // The theme the colours were taken from: a label kept over a theme switch
    // draws them as the same roles of the new one.
    Brightness madeFor_ = Brightness::light;
};
