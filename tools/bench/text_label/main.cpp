// A label is asked for its lines at the same width by every layout pass and
// every paint. Times 50 such questions to one label (its height for the
// width and its lines, as a pass and a paint ask) at each of 200 widths
// against one plain QTextLayout of the same text per width, in the same
// run, and prints the ratio last: a label that keeps the lines of a width
// stays within a few times the bare layout, one that breaks its text for
// every question at 50 times or more.
#include "ui/theme.h"
#include "ui/widgets/text_label.h"

#include "../width_sweep.h"

#include <QApplication>
#include <QTextLayout>

#include <cstdio>

namespace {

constexpr int kAsks = 50;

int plainLines(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString text = width_sweep::sampleText();
    const TextStyle style = AppTheme::light().text.bodyMedium;
    const QFont font = style.font(1.0);
    TextLabel label(text, style);
    long long sink = 0;
    // Warm the font caches before either is timed.
    for (int i = 0; i < 20; ++i)
        sink += plainLines(text, font, 300) + label.shownLines(300 + i).size();

    const double bare = width_sweep::totalUs(160, [&](int width) { sink += plainLines(text, font, width); });
    const double asked = width_sweep::totalUs(160, [&](int width) {
        for (int ask = 0; ask < kAsks; ++ask)
            sink += label.heightForWidth(width) + label.shownLines(width).size();
    });

    std::printf("lines at 160..359: %d..%d\n", plainLines(text, font, 160), plainLines(text, font, 359));
    std::printf("one layout per width:         %.1f us for %d widths\n", bare, width_sweep::kWidths);
    std::printf("label asked %d times a width: %.1f us for %d widths\n", kAsks, asked, width_sweep::kWidths);
    std::printf("(checksum %lld)\n", sink);
    std::printf("ratio asked/bare: %.2f\n", asked / bare);
    return 0;
}
