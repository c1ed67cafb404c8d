// The themes and shared style functions as a screen sees them through the
// root view, in each theme mode.
#include "support/animation_clock.h"
#include "support/controller_harness.h"
#include "support/theme_fade.h"
#include "support/shell_tabs.h"
#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/card_frame.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/text_label.h"

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QToolTip>

#include <gtest/gtest.h>

inline namespace shell_theme_test {

struct ModeCase {
    ThemeMode mode;
    Brightness system;
    Brightness expected;
};

// The system's light or dark as the desktop gives it to the app: the
// application palette's window colour.
void setSystemBrightness(Brightness brightness)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, QColor(brightness == Brightness::dark ? "#202124" : "#F2F2F2"));
    QGuiApplication::setPalette(palette);
}

class ThemeModes : public ::testing::TestWithParam<ModeCase> {
protected:
    // The switch itself is what these cases look at, not its blend.
    AnimationClock animations{AnimationClock::Runs::ended};

    void TearDown() override { QGuiApplication::setPalette(saved_); }

private:
    const QPalette saved_ = QGuiApplication::palette();
};

}  // namespace shell_theme_test

TEST_P(ThemeModes, PickThePaletteAndPrimaryButtons)
{
    const ModeCase c = GetParam();
    setSystemBrightness(c.system);
    ControllerHarness h;
    TarnwickApp app(h.controller());
    h->setThemeMode(c.mode);
    drainPostedEvents();
    QWidget* screen = &shellIn(app);
    const bool dark = c.expected == Brightness::dark;

    EXPECT_EQ(AppTheme::of(screen).brightness, c.expected);
    EXPECT_EQ(StatusColors::of(screen).success, QColor(dark ? "#4ADE80" : "#15803D"));
    EXPECT_EQ(StatusColors::of(screen).neutralBg, QColor(dark ? "#2A3040" : "#EEF1F6"));
    const ButtonStyle given{QColor("#123456"), std::nullopt, 10.0};
    const ButtonStyle main = AppButtons::main(screen, given);
    if (dark) {
        EXPECT_EQ(main.background, QColor("#5149E0"));
        EXPECT_EQ(main.foreground, QColor("#FFFFFF"));
        EXPECT_EQ(main.radius, 10.0);
    } else {
        EXPECT_EQ(main, given);
        EXPECT_EQ(AppButtons::main(screen), ButtonStyle{});
    }

    // A card drawn in this theme has the card colour at its centre.
    auto* card = new CardFrame(screen);
    card->setGeometry(10, 10, 200, 120);
    QImage image(card->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    card->render(&image);
    EXPECT_EQ(image.pixelColor(100, 60), QColor(dark ? "#1B1F29" : "#FFFFFF"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ThemeModes, ::testing::Values(
    ModeCase{ThemeMode::light, Brightness::dark, Brightness::light},
    ModeCase{ThemeMode::dark, Brightness::light, Brightness::dark},
    ModeCase{ThemeMode::system, Brightness::dark, Brightness::dark},
    ModeCase{ThemeMode::system, Brightness::light, Brightness::light}));

// The system mode follows the application palette's window colour, as the
// window program leaves it.
TEST(ThemeModesByDefault, SystemFollowsTheApplicationPalette)
{
    AnimationClock animations{AnimationClock::Runs::ended};
    const QPalette saved = QGuiApplication::palette();
    for (const auto& [window, expected] : {std::pair{QColor("#202124"), Brightness::dark},
                                           std::pair{QColor("#F2F2F2"), Brightness::light}}) {
        QPalette palette = saved;
        palette.setColor(QPalette::Window, window);
        QGuiApplication::setPalette(palette);
        ControllerHarness h;
        TarnwickApp app(h.controller());
        h->setThemeMode(ThemeMode::system);
        drainPostedEvents();
        EXPECT_EQ(AppTheme::of(&shellIn(app)).brightness, expected) << window.name().toStdString();
    }
    QGuiApplication::setPalette(saved);
}

TEST(AppTheme, FixedColoursAndTypeOfBothThemes)
{
    const AppThemeData& light = AppTheme::light();
    const AppThemeData& dark = AppTheme::dark();
    EXPECT_EQ(light.scheme.primary, QColor("#4F46E5"));
    EXPECT_EQ(dark.scheme.primary, QColor("#8B93F8"));
    EXPECT_EQ(light.pageBackground, QColor("#F5F6FA"));
    EXPECT_EQ(dark.switchOutlineOff, QColor("#3A4152"));
    EXPECT_EQ(light.switchOutlineOff, std::nullopt);
    EXPECT_NEAR(light.disabled.alphaF(), 0.75, 0.01);
    EXPECT_EQ(light.text.headlineLarge.family, "InterDisplay");
    EXPECT_EQ(light.text.headlineLarge.size, 28);
    EXPECT_EQ(light.text.bodySmall.size, 12.5);
    EXPECT_EQ(light.text.bodySmall.color, light.scheme.onSurfaceVariant);
    EXPECT_EQ(light.text.bodyMedium.color, light.scheme.onSurface);
    EXPECT_EQ(light.text.displayLarge.family, "Inter");   // the scale's own styles keep their sizes
    EXPECT_EQ(light.text.displayLarge.size, 57);
}

// Kit sizes are pixels whatever the screen's dpi: a 14 draws 14 pixels tall type
// (not 14 points, a third larger at 96 dpi), so the glyphs fit the line box the
// style's line height gives.
TEST(AppTheme, KitSizesArePixels)
{
    TextStyle style = AppTheme::light().text.bodyMedium;
    ASSERT_EQ(style.size, 14);
    ASSERT_EQ(style.height, 1.45);
    const QFont font = style.font();
    EXPECT_EQ(QFontInfo(font).pixelSize(), 14);
    EXPECT_EQ(QFontInfo(style.font(2)).pixelSize(), 28);
    QImage image(10, 10, QImage::Format_ARGB32);   // a paint device resolves the points as well
    EXPECT_NEAR(QFontMetricsF(font, &image).height(), QFontMetricsF(font).height(), 0.01);

    TextLabel label(QStringLiteral("Quietly yes"), style);
    EXPECT_DOUBLE_EQ(label.lineHeight(), 14 * 1.45);
    EXPECT_LE(QFontMetricsF(font).height(), label.lineHeight());
}

TEST(AppChoice, SelectedFillFallsBackToPrimary)
{
    ColorScheme scheme = AppTheme::light().scheme;
    QColor fill = AppChoice::selectedFill(scheme);
    EXPECT_EQ(fill.rgb(), QColor("#E4E7FF").rgb());
    EXPECT_FLOAT_EQ(fill.alphaF(), 0.4f);
    scheme.primaryContainer.reset();
    fill = AppChoice::selectedFill(scheme);
    EXPECT_EQ(fill.rgb(), QColor("#4F46E5").rgb());
    EXPECT_FLOAT_EQ(fill.alphaF(), 0.4f);
}

TEST(TarnwickApp, ManyChangesInOneTurnRefreshOnce)
{
    ControllerHarness h;
    TarnwickApp app(h.controller());
    // A hidden window refreshes once when it is shown; this one is on screen.
    app.resize(875, 700);
    app.show();
    drainPostedEvents();
    // Every refresh names a window that has no title; taking the title away
    // each time it is named lets each refresh be seen.
    int refreshes = 0;
    QObject::connect(&app, &QWidget::windowTitleChanged, &app, [&](const QString& title) {
        if (title.isEmpty())
            return;
        ++refreshes;
        app.setWindowTitle(QString());
    });
    app.setWindowTitle(QString());
    for (int i = 0; i < 1000; ++i)
        emit h->changed();
    EXPECT_EQ(refreshes, 0);
    drainPostedEvents();
    EXPECT_EQ(refreshes, 1);
    emit h->changed();
    drainPostedEvents();
    EXPECT_EQ(refreshes, 2);
}

TEST(TarnwickApp, DrawsRoutesAtTheRouteScale)
{
    ControllerHarness h;
    TarnwickApp app(h.controller());
    app.resize(875, 700);
    app.show();
    const auto* box = app.findChild<UiScaleBox*>();
    ASSERT_TRUE(box && box->isAncestorOf(&shellIn(app)));
    // The shell fills the box and lays out in 1000 x 800 logical pixels.
    EXPECT_EQ(shellIn(app).size(), QSize(875, 700));
    EXPECT_DOUBLE_EQ(UiScaleBox::logicalWidth(&shellIn(app)), 1000);
    EXPECT_DOUBLE_EQ(shellIn(app).height() / UiScaleBox::scaleOf(&shellIn(app)), 800);
    EXPECT_EQ(app.windowTitle(), "Tarnwick");
}

inline namespace shell_theme_test {

QColor cardCentre(QWidget* screen)
{
    auto* card = new CardFrame(screen);
    card->setGeometry(0, 0, 40, 40);
    QImage image(card->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    card->render(&image);
    delete card;
    return image.pixelColor(20, 20);
}

}  // namespace shell_theme_test

TEST(TarnwickApp, ThemeSwitchBlendsTheColoursOverItsAnimation)
{
    AnimationClock animations;
    ControllerHarness h;
    TarnwickApp app(h.controller());
    app.resize(1100, 720);
    app.show();
    drainPostedEvents();
    QWidget* screen = &shellIn(app);
    auto shot = [&] { return app.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage light = shot();
    h->setThemeMode(ThemeMode::dark);
    drainPostedEvents();

    // Widgets read the new theme at once; the window still shows the old look.
    EXPECT_EQ(StatusColors::of(screen).success, QColor("#4ADE80"));
    EXPECT_EQ(cardCentre(screen), QColor("#1B1F29"));
    const QImage start = shot();
    AnimationValue* fade = themeFade(app);
    ASSERT_NE(fade, nullptr);
    fade->setValue(0.5);
    const QImage half = shot();
    fade->setValue(1);
    EXPECT_FALSE(fade->isRunning());
    const QImage dark = shot();

    // The pixel that changes most: old look at first, half way at 0.5, new look at the end.
    QPoint most;
    int spread = -1;
    for (int y = 0; y < light.height(); y += 7)
        for (int x = 0; x < light.width(); x += 7)
            if (int d = std::abs(qRed(light.pixel(x, y)) - qRed(dark.pixel(x, y))); d > spread) {
                spread = d;
                most = QPoint(x, y);
            }
    ASSERT_GT(spread, 150);
    EXPECT_NEAR(qRed(start.pixel(most)), qRed(light.pixel(most)), 2);
    EXPECT_NEAR(qRed(half.pixel(most)), (qRed(light.pixel(most)) + qRed(dark.pixel(most))) / 2, 3);
    EXPECT_EQ(cardCentre(screen), QColor("#1B1F29"));

    // A switch back half way through starts from what is on screen.
    h->setThemeMode(ThemeMode::light);
    drainPostedEvents();
    fade->setValue(0.5);
    const QImage back = shot();
    h->setThemeMode(ThemeMode::dark);
    drainPostedEvents();
    EXPECT_NEAR(qRed(shot().pixel(most)), qRed(back.pixel(most)), 2);
    fade->setValue(1);
    EXPECT_EQ(shot().pixel(most), dark.pixel(most));
}

// A tool tip shown under a widget is centred under it, and is the theme's dark plate with white text
// in the app's face, its corners cut round by the window's mask (so no
// compositor is needed), in both themes.
TEST(TarnwickApp, ToolTipsAreTheThemesRoundedPlateInTheTextFace)
{
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
        AnimationClock animations{AnimationClock::Runs::ended};
        ControllerHarness h;
        h->setThemeMode(mode);
        TarnwickApp app(h.controller());
        app.resize(1100, 720);
        app.show();
        drainPostedEvents();
        auto* target = new QWidget(&app);
        target->setGeometry(400, 200, 180, 180);
        target->show();
        showToolTipBelow(target, QStringLiteral("Отключиться"));
        drainPostedEvents();
        QLabel* tip = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = qobject_cast<QLabel*>(w);
        ASSERT_TRUE(tip);
        // Centred under its widget, clear of it.
        const QRect under = QRect(target->mapToGlobal(QPoint(0, 0)), target->size());
        EXPECT_NEAR(tip->frameGeometry().center().x(), under.center().x(), 2);
        EXPECT_GT(tip->frameGeometry().top(), under.bottom());
        EXPECT_LT(tip->frameGeometry().top(), under.bottom() + 20);
        EXPECT_EQ(QFontInfo(tip->font()).family(), QStringLiteral("Inter"));
        EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Inter"));

        const QColor plate = AppTheme::forMode(mode).tooltipBackground;
        const QImage image = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(QColor(image.pixel(image.width() / 2, 2)), plate);
        int white = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                white += qRed(image.pixel(x, y)) > 240 && qBlue(image.pixel(x, y)) > 240;
        EXPECT_GT(white, 10) << "the text is white";
        EXPECT_FALSE(tip->mask().isEmpty());
        EXPECT_FALSE(tip->mask().contains(QPoint(0, 0)));
        EXPECT_FALSE(tip->mask().contains(QPoint(tip->width() - 1, tip->height() - 1)));
        EXPECT_TRUE(tip->mask().contains(QPoint(tip->width() / 2, tip->height() / 2)));
        QToolTip::hideText();
        drainPostedEvents();
    }
}

TEST(OpenDialog, AnswersTheResultOrRejectedWhenTheDialogGoes)
{
    auto* finishing = new QDialog;
    auto result = openDialog(finishing);
    EXPECT_TRUE(finishing->isVisible());
    EXPECT_FALSE(result.isReady());
    finishing->done(7);
    EXPECT_EQ(runTask(std::move(result)), 7);
    delete finishing;

    auto* dropped = new QDialog;
    auto gone = openDialog(dropped);
    delete dropped;
    EXPECT_EQ(runTask(std::move(gone)), QDialog::Rejected);
}
