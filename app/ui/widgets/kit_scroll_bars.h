// The kits' own scroll bars: a thin rounded thumb on no track, without the
// arrow buttons of the platform's bars. Installed once for the whole program
// by the root view, so every page, list and dialog scrolls the same way. The
// same style draws the program's tool tips as the theme's rounded plate.
#pragma once

#include <QProxyStyle>

class KitScrollBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr double kMinThumbLength = 32;

    explicit KitScrollBarStyle(QStyle* base = nullptr);

    // Makes the kit bars the program's (once; later calls do nothing).
    static void install();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& pos,
                                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    // The width of a bar and of its thumb, in logical pixels (the route
    // scale of the bar's widget applies).
    static constexpr double kExtent = 10;
    static constexpr double kThumb = 6;

    // Whether `style` draws kit bars.
    static bool isKitStyle(const QStyle* style);
};
