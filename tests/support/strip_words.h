// The words a service strip paints: its heading above the row of logos and
// its caption below it, each read from the runs of text the strip draws
// itself (the logos are left out).
#pragma once

#include "support/paint_recorder.h"

#include <QString>
#include <QWidget>

struct StripWords {
    QString title;
    QString caption;
};

inline StripWords stripWordsOf(QWidget* strip)
{
    PaintRecorder recorder(strip->size());
    strip->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    StripWords words;
    const double middle = strip->height() / 2.0;
    for (const PaintRecorder::Text& run : recorder.texts())
        if (run.color.alpha() > 0)
            (run.box.center().y() < middle ? words.title : words.caption) += run.text;
    return words;
}
