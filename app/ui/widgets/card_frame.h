// A card of the theme: the card colour, corner radius 16 and a hairline in
// the outline-variant colour, painted in logical units at the route scale.
#pragma once

#include <QWidget>

class CardFrame : public QWidget {
    Q_OBJECT
public:
    explicit CardFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
