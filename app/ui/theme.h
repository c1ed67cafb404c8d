// The light and dark themes every screen draws with, and the small shared
// style functions: status colours, the dark variant of primary buttons and
// the fill of a selected choice. A widget finds its theme through the
// nearest `ThemeHost` among its parents (the root view); outside one it is
// light.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

enum class Brightness { light, dark };

struct ColorScheme {
    Brightness brightness = Brightness::light;
    QColor primary;
    QColor onPrimary;
    std::optional<QColor> primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor onSurface;
    std::optional<QColor> onSurfaceVariant;
    QColor surfaceContainer;
    QColor outline;
    QColor outlineVariant;
};

struct TextStyle {
    QString family;
    double size = 14;
    int weight = 400;
    std::optional<double> letterSpacing;   // nothing: the font's own
    std::optional<double> height;          // line height as a multiple; nothing: normal
    QColor color;

    // The font at `scale` (the route scale of the widget that draws it).
    QFont font(double scale = 1.0) const;
};

struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;
};

struct AppThemeData {
    Brightness brightness = Brightness::light;
    ColorScheme scheme;
    TextTheme text;
    QColor pageBackground;
    QColor card;
    QColor divider;
    QColor fieldFill;
    QColor tooltipBackground;
    QColor barIndicator;        // the bottom bar's indicator and the selected segment
    QColor switchTrackOff;
    QColor switchThumbOff;
    std::optional<QColor> switchOutlineOff;
    QColor disabled;
    QColor focusRing;           // the keyboard focus ring around a control
    double cardRadius = 16;
    double buttonRadius = 12;
    double fieldRadius = 12;
    double tooltipRadius = 8;
    double snackRadius = 12;
};

enum class ThemeMode;

class AppTheme {
public:
    static const AppThemeData& light();
    static const AppThemeData& dark();
    // The theme a widget draws with.
    static const AppThemeData& of(const QWidget* context);
    // The theme of a mode; "system" follows the application palette's window lightness.
    static const AppThemeData& forMode(ThemeMode mode);

private:
    static Brightness systemBrightness();
    static AppThemeData base(Brightness brightness);
    static TextTheme interTextTheme(const TextTheme& base, const QColor& main, const std::optional<QColor>& secondary);
};

// Implemented by the widget that decides the theme of its subtree.
class ThemeHost {
public:
    virtual ~ThemeHost() = default;
    virtual const AppThemeData& theme() const = 0;
};

struct StatusColors {
    QColor success, warn, error, neutral;
    QColor successBg, warnBg, errorBg, neutralBg;
    QColor successGradientStart, successGradientEnd;

    static const StatusColors& light();
    static const StatusColors& dark();
    static const StatusColors& of(const QWidget* context);
};

// The parts of a button's look a caller may set; unset parts keep the kit's.
struct ButtonStyle {
    std::optional<QColor> background;
    std::optional<QColor> foreground;
    std::optional<double> radius;

    bool operator==(const ButtonStyle&) const = default;
};

class AppButtons {
public:
    // In the dark theme the style with background #5149E0 and white text over it; unchanged in the light one.
    static ButtonStyle main(const QWidget* context, ButtonStyle style = {});
};

class AppChoice {
public:
    // The primary container (the primary when there is none) at 40 % opacity.
    static QColor selectedFill(const ColorScheme& scheme);
};
