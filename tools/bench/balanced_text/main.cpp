// Times g3BalancedWidth of a three-line lead at 200 widths against one plain
// QTextLayout of the same text per width, in the same run, and prints the
// ratio last (the search lays the text out at most 15 times per width).
#include "ui/design_variants_screens_g3.h"

#include "../width_sweep.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString lead = width_sweep::sampleText();
    const TextStyle style = AppTheme::light().text.bodyMedium;
    const QFont font = style.font(1.0);
    double sink = 0;
    // Warm the font caches before either is timed.
    for (int i = 0; i < 20; ++i)
        sink += layoutTextAt(lead, font, 400).lines;

    const double bare =
        width_sweep::totalUs(360.0, [&](double width) { sink += layoutTextAt(lead, font, width).lines; });
    const double balanced =
        width_sweep::totalUs(360.0, [&](double width) { sink += g3BalancedWidth(nullptr, lead, style, width); });

    std::printf("lines at 360..559: %d..%d\n", layoutTextAt(lead, font, 360).lines,
                layoutTextAt(lead, font, 559).lines);
    std::printf("one layout per width: %.1f us for %d widths\n", bare, width_sweep::kWidths);
    std::printf("g3BalancedWidth:      %.1f us for %d widths\n", balanced, width_sweep::kWidths);
    std::printf("(checksum %.0f)\n", sink);
    std::printf("ratio balanced/bare: %.2f\n", balanced / bare);
    return 0;
}
