// Fades a block in over ground of one colour (a page, a card): a veil of
// that colour lies over the block and thins out as the fade goes on. Over a
// plain ground that is what fading the whole block in by opacity gives, pixel
// for pixel; but a fade by opacity (a graphics effect) draws the block into a
// picture of its own first, and Qt makes that picture by rendering the
// widget, which first hands every resize the window's hidden pages have
// missed to them: the first frame of such a fade can lay out every page not
// shown. The veil is a widget like any other and is painted with the window.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class VeilFade : public QWidget {
    Q_OBJECT
public:
    // Lies over the whole of `block`, above its parts (also parts added
    // later), and lets every press through. `ground` answers the colour
    // under the block when the veil paints (a theme switch shows at once).
    VeilFade(QWidget* block, std::function<QColor()> ground);

    // The veil over `block`, or null.
    static VeilFade* of(const QWidget* block);

    // 0: only the ground shows; 1: the block shows as it is (the veil is
    // hidden then).
    void setOpacity(double opacity);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* block_;
    std::function<QColor()> ground_;
    double opacity_ = 1.0;
};
