#include "ui/theme.h"
#include "ui/theme_follow.h"

#include "ui/state/app_controller/preferences_state.h"
#include "ui/ui_scale.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

QColor hex(const char* rgb)
{
    return QColor(QString::fromLatin1(rgb));
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// The type scale's defaults (sizes and weights) before the app's styles replace ten of them.
TextTheme defaultTypeScale()
{
    auto style = [](double size, int weight, double spacing, double height) {
        TextStyle s;
        s.size = size;
        s.weight = weight;
        s.letterSpacing = spacing;
        s.height = height;
        return s;
    };
    TextTheme t;
    t.displayLarge = style(57, 400, -0.25, 64.0 / 57);
    t.displayMedium = style(45, 400, 0, 52.0 / 45);
    t.displaySmall = style(36, 400, 0, 44.0 / 36);
    t.headlineLarge = style(32, 400, 0, 40.0 / 32);
    t.headlineMedium = style(28, 400, 0, 36.0 / 28);
    t.headlineSmall = style(24, 400, 0, 32.0 / 24);
    t.titleLarge = style(22, 400, 0, 28.0 / 22);
    t.titleMedium = style(16, 500, 0.15, 24.0 / 16);
    t.titleSmall = style(14, 500, 0.1, 20.0 / 14);
    t.bodyLarge = style(16, 400, 0.5, 24.0 / 16);
    t.bodyMedium = style(14, 400, 0.25, 20.0 / 14);
    t.bodySmall = style(12, 400, 0.4, 16.0 / 12);
    t.labelLarge = style(14, 500, 0.1, 20.0 / 14);
    t.labelMedium = style(12, 500, 0.5, 16.0 / 12);
    t.labelSmall = style(11, 500, 0.5, 16.0 / 11);
    return t;
}

// The dots per inch Qt turns a font's points into pixels with (the primary
// screen's logical dpi, whole as Qt keeps it; 96 before there is a screen).
double fontDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 0;
    return dpi > 0 ? dpi : 96;
}

}  // namespace

QFont TextStyle::font(double scale) const
{
    QFont f(family);
    // Kit sizes are pixels. QFont takes whole pixels only, so the size goes in as the
    // points that make exactly those pixels: half-pixel sizes (12.5) stay as designed.
    f.setPointSizeF(size * scale * 72.0 / fontDpi());
    f.setWeight(QFont::Weight(weight));
    if (letterSpacing)
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing * scale);
    return f;
}

TextTheme AppTheme::interTextTheme(const TextTheme& base, const QColor& main, const std::optional<QColor>& secondary)
{
    TextTheme t = base;
    for (TextStyle* s : {&t.displayLarge, &t.displayMedium, &t.displaySmall, &t.headlineLarge, &t.headlineMedium,
                         &t.headlineSmall, &t.titleLarge, &t.titleMedium, &t.titleSmall, &t.bodyLarge, &t.bodyMedium,
                         &t.bodySmall, &t.labelLarge, &t.labelMedium, &t.labelSmall}) {
        s->family = QStringLiteral("Inter");
        s->color = main;
    }
    auto set = [](TextStyle& s, double size, int weight, std::optional<double> spacing, std::optional<double> height,
                  const char* family) {
        s.size = size;
        s.weight = weight;
        s.letterSpacing = spacing;
        s.height = height;
        s.family = QString::fromLatin1(family);
    };
    set(t.headlineLarge, 28, 600, -0.6, std::nullopt, "InterDisplay");
    set(t.headlineMedium, 24, 600, -0.4, std::nullopt, "InterDisplay");
    set(t.titleLarge, 20, 600, -0.3, std::nullopt, "Inter");
    set(t.titleMedium, 16, 600, -0.15, std::nullopt, "Inter");
    set(t.titleSmall, 13, 600, 0.1, std::nullopt, "Inter");
    set(t.bodyLarge, 15, 400, std::nullopt, 1.5, "Inter");
    set(t.bodyMedium, 14, 400, std::nullopt, 1.45, "Inter");
    set(t.bodySmall, 12.5, 400, std::nullopt, 1.4, "Inter");
    set(t.labelLarge, 14, 600, std::nullopt, std::nullopt, "Inter");
    set(t.labelSmall, 11.5, 500, 0, 1.4, "Inter");
    t.bodySmall.color = secondary.value_or(main);
    return t;
}

AppThemeData AppTheme::base(Brightness brightness)
{
    const bool dark = brightness == Brightness::dark;
    AppThemeData d;
    d.brightness = brightness;
    ColorScheme& c = d.scheme;
    c.brightness = brightness;
    // Roles the app sets itself.
    c.primary = hex(dark ? "#8B93F8" : "#4F46E5");
    c.onPrimary = hex(dark ? "#12142B" : "#FFFFFF");
    c.primaryContainer = hex(dark ? "#34348F" : "#E4E7FF");
    c.onPrimaryContainer = hex(dark ? "#DDE0FF" : "#322FA8");
    c.secondaryContainer = hex(dark ? "#2E3350" : "#DDE1FF");
    c.onSecondaryContainer = hex(dark ? "#D7DBFF" : "#2B2A8C");
    c.surface = hex(dark ? "#161922" : "#FFFFFF");
    c.outlineVariant = hex(dark ? "#272C38" : "#E8EAF3");
    // The rest: the tonal palette generated from #4F46E5, as fixed values.
    c.secondary = hex(dark ? "#C5C4DD" : "#5C5D72");
    c.onSecondary = hex(dark ? "#2E2F42" : "#FFFFFF");
    c.tertiary = hex(dark ? "#E8B9D5" : "#78536B");
    c.error = hex(dark ? "#FFB4AB" : "#BA1A1A");
    c.onError = hex(dark ? "#690005" : "#FFFFFF");
    c.onSurface = hex(dark ? "#E4E1E9" : "#1B1B21");
    c.onSurfaceVariant = hex(dark ? "#C8C5D0" : "#47464F");
    c.surfaceContainer = hex(dark ? "#1F1F25" : "#F0EDF4");
    c.outline = hex(dark ? "#918F9A" : "#777680");

    d.text = interTextTheme(defaultTypeScale(), c.onSurface, c.onSurfaceVariant);
    d.pageBackground = hex(dark ? "#11131A" : "#F5F6FA");
    d.card = hex(dark ? "#1B1F29" : "#FFFFFF");
    d.divider = hex(dark ? "#232836" : "#F0F2F8");
    d.fieldFill = hex(dark ? "#232836" : "#F2F4FA");
    d.tooltipBackground = hex(dark ? "#2A303E" : "#1F2430");
    d.barIndicator = hex(dark ? "#262B38" : "#E6E8F0");
    d.switchTrackOff = hex(dark ? "#2A3040" : "#D9DDE8");
    d.switchThumbOff = hex(dark ? "#8A90A2" : "#FFFFFF");
    if (dark)
        d.switchOutlineOff = hex("#3A4152");
    d.disabled = withOpacity(hex(dark ? "#C8C5D0" : "#47464F"), 0.75);
    // Strong against the page, the cards and the filled buttons of each theme.
    d.focusRing = hex(dark ? "#A5ACFF" : "#3730A3");
    return d;
}

const AppThemeData& AppTheme::light()
{
    static const AppThemeData theme = base(Brightness::light);
    return theme;
}

const AppThemeData& AppTheme::dark()
{
    static const AppThemeData theme = base(Brightness::dark);
    return theme;
}

namespace {

QPointer<QWidget>& windowHostSlot()
{
    static QPointer<QWidget> host;
    return host;
}

}  // namespace

void setThemeWindowHost(QWidget* host)
{
    windowHostSlot() = host;
}

const ThemeHost* themeWindowHost()
{
    return dynamic_cast<const ThemeHost*>(windowHostSlot().data());
}

const AppThemeData& AppTheme::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto host = dynamic_cast<const ThemeHost*>(w))
            return host->theme();
    }
    // A page or dialog not (yet) inside a themed window draws in the app window's theme.
    if (const ThemeHost* host = themeWindowHost())
        return host->theme();
    return light();
}

const AppThemeData& AppTheme::forMode(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::dark:
        return dark();
    case ThemeMode::system:
        return systemBrightness() == Brightness::dark ? dark() : light();
    case ThemeMode::light:
        break;
    }
    return light();
}

Brightness AppTheme::systemBrightness()
{
    // The window program leaves the application palette as the desktop's
    // style gives it: its window colour is the system's light or dark.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Brightness::light;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Brightness::dark : Brightness::light;
}

const StatusColors& StatusColors::light()
{
    static const StatusColors colors{hex("#15803D"), hex("#B45309"), hex("#B91C1C"), hex("#47464F"),
                                     hex("#E9F9EF"), hex("#FDF3E3"), hex("#FDEDEC"), hex("#EEF1F6"),
                                     hex("#2BB673"), hex("#15803D")};
    return colors;
}

const StatusColors& StatusColors::dark()
{
    static const StatusColors colors{hex("#4ADE80"), hex("#FBBF24"), hex("#F87171"), hex("#C8C5D0"),
                                     hex("#15291D"), hex("#2C2413"), hex("#2E1A18"), hex("#2A3040"),
                                     hex("#34D399"), hex("#059669")};
    return colors;
}

const StatusColors& StatusColors::of(const QWidget* context)
{
    return AppTheme::of(context).brightness == Brightness::dark ? dark() : light();
}

ButtonStyle AppButtons::main(const QWidget* context, ButtonStyle style)
{
    if (AppTheme::of(context).brightness != Brightness::dark)
        return style;
    style.background = hex("#5149E0");
    style.foreground = hex("#FFFFFF");
    return style;
}

QColor AppChoice::selectedFill(const ColorScheme& scheme)
{
    return withOpacity(scheme.primaryContainer.value_or(scheme.primary), 0.4);
}

// ---- following the theme ---------------------------------------------------------------------

namespace {

using RoleOf = QColor (*)(const AppThemeData&, const StatusColors&);

const StatusColors& statusOf(const AppThemeData& theme)
{
    return theme.brightness == Brightness::dark ? StatusColors::dark() : StatusColors::light();
}

// Roles in the order a colour is matched to them: the first role whose colour
// it is wins, so the same value used for text and for a card (white in the
// light theme) is read as the kind of role the caller uses it for.
const std::vector<RoleOf>& inkRoles()
{
    static const std::vector<RoleOf> roles = {
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onSurface; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onSurfaceVariant.value_or(t.scheme.onSurface); },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.primary; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onPrimary; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.error; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onError; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.secondary; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onSecondary; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.tertiary; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onPrimaryContainer; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onSecondaryContainer; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.outline; },
        [](const AppThemeData&, const StatusColors& s) { return s.success; },
        [](const AppThemeData&, const StatusColors& s) { return s.warn; },
        [](const AppThemeData&, const StatusColors& s) { return s.error; },
        [](const AppThemeData&, const StatusColors& s) { return s.neutral; },
    };
    return roles;
}

const std::vector<RoleOf>& fillRoles()
{
    static const std::vector<RoleOf> roles = {
        [](const AppThemeData& t, const StatusColors&) { return t.card; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.surface; },
        [](const AppThemeData& t, const StatusColors&) { return t.pageBackground; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.primary; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.primaryContainer.value_or(t.scheme.primary); },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.secondaryContainer; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.surfaceContainer; },
        [](const AppThemeData& t, const StatusColors&) { return t.fieldFill; },
        [](const AppThemeData& t, const StatusColors&) { return t.divider; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.outlineVariant; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.outline; },
        [](const AppThemeData& t, const StatusColors&) { return t.tooltipBackground; },
        [](const AppThemeData& t, const StatusColors&) { return t.barIndicator; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.error; },
        [](const AppThemeData&, const StatusColors& s) { return s.successBg; },
        [](const AppThemeData&, const StatusColors& s) { return s.warnBg; },
        [](const AppThemeData&, const StatusColors& s) { return s.errorBg; },
        [](const AppThemeData&, const StatusColors& s) { return s.neutralBg; },
        [](const AppThemeData&, const StatusColors& s) { return s.success; },
        [](const AppThemeData&, const StatusColors& s) { return s.warn; },
        [](const AppThemeData&, const StatusColors& s) { return s.error; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onSurface; },
        [](const AppThemeData& t, const StatusColors&) { return t.scheme.onSurfaceVariant.value_or(t.scheme.onSurface); },
    };
    return roles;
}

class ThemeColorFollower : public QObject {
public:
    ThemeColorFollower(QWidget* widget, QPalette::ColorRole role, QColor color, Brightness madeFor, ThemeUse use)
        : QObject(widget), widget_(widget), role_(role), color_(color), madeFor_(madeFor), use_(use)
    {
        widget->installEventFilter(this);
    }
    QPalette::ColorRole role() const { return role_; }
    void reset(const QColor& color, Brightness madeFor, ThemeUse use)
    {
        color_ = color;
        madeFor_ = madeFor;
        use_ = use;
        apply();
    }
    void apply()
    {
        const QColor shown = followTheme(color_, madeFor_, AppTheme::of(widget_), use_);
        QPalette palette = widget_->palette();
        if (palette.color(role_) == shown)
            return;
        palette.setColor(role_, shown);
        if (role_ == QPalette::WindowText)
            palette.setColor(QPalette::ButtonText, shown);
        widget_->setPalette(palette);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_) {
            const QEvent::Type type = event->type();
            if (type == QEvent::Show || type == QEvent::ParentChange || type == themeChangeEventType())
                apply();
        }
        return false;
    }

private:
    QWidget* widget_;
    QPalette::ColorRole role_;
    QColor color_;
    Brightness madeFor_;
    ThemeUse use_;
};

}  // namespace

QColor followTheme(const QColor& color, Brightness madeFor, const AppThemeData& now, ThemeUse use)
{
    if (!color.isValid() || madeFor == now.brightness)
        return color;
    const AppThemeData& from = madeFor == Brightness::dark ? AppTheme::dark() : AppTheme::light();
    const StatusColors& fromStatus = statusOf(from);
    const QRgb rgb = color.rgb();
    for (RoleOf role : use == ThemeUse::ink ? inkRoles() : fillRoles()) {
        if (role(from, fromStatus).rgb() != rgb)
            continue;
        QColor out = role(now, statusOf(now));
        out.setAlphaF(out.alphaF() * color.alphaF() / std::max(0.001f, role(from, fromStatus).alphaF()));
        return out;
    }
    return color;
}

QEvent::Type themeChangeEventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void announceThemeChange()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        QEvent event(themeChangeEventType());
        QCoreApplication::sendEvent(widget, &event);
    }
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
}

void followThemeColor(QWidget* widget, QPalette::ColorRole role, const QColor& color, ThemeUse use)
{
    const Brightness madeFor = AppTheme::of(widget).brightness;
    for (QObject* child : widget->children()) {
        if (auto* follower = dynamic_cast<ThemeColorFollower*>(child); follower && follower->role() == role) {
            follower->reset(color, madeFor, use);
            return;
        }
    }
    (new ThemeColorFollower(widget, role, color, madeFor, use))->apply();
}
