// The home screen's row of five well-known services whose logos light up one
// after another, 60 ms apart, when the tunnel is connected and fade to grey
// at once when it is not; a heading above (cross-fading when its text
// changes) and a caption below.
#pragma once

#include "core/timers.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class AnimationValue;
struct AppThemeData;

struct ServiceBrand {
    QString name;     // the tooltip
    QString glyph;    // in the brand-logo font
    QColor brand;
    bool monochrome = false;
};

// Telegram, YouTube, X (Twitter), Discord and Steam, in this order.
const QList<ServiceBrand>& serviceBrands();
// The brand-logo font's family, loaded once; empty when it is not installed.
QString serviceLogoFamily();

// A colour raised to at least 42% HSL lightness.
QColor liftedColor(const QColor& c);

class ServiceTile : public QWidget {
    Q_OBJECT
public:
    static constexpr double kSize = 48;

    ServiceTile(const ServiceBrand& service, bool active, int index, QWidget* parent = nullptr);
    ~ServiceTile() override;

    void setActive(bool active);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr Millis kForward{380};
    static constexpr Millis kBackward{180};
    static constexpr Millis kStagger{60};

    QColor restingColor(const AppThemeData& theme) const;
    QColor litColor(const AppThemeData& theme) const;
    QColor glowColor(const AppThemeData& theme) const;
    void runTo(double target);

    ServiceBrand service_;
    bool active_;
    int index_;
    double value_;   // the curved value: 0 grey, 1 lit
    double from_ = 0;
    double to_ = 0;
    AnimationValue* run_ = nullptr;
    std::unique_ptr<OneShotTimer> startTimer_;
};

class ServiceIconsStrip : public QWidget {
    Q_OBJECT
public:
    ServiceIconsStrip(bool active, const QString& title, const QString& caption, QWidget* parent = nullptr);

    // The home screen's next state; the tiles animate from where they are.
    void setInputs(bool active, const QString& title, const QString& caption);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr Millis kTitleFade{250};

    // The route's scale the strip is drawn at.
    double scale() const;
    // Real pixels per logical pixel of the row at `width`.
    double rowScale(int width) const;
    int titleHeight() const;
    int captionHeight() const;

    bool active_;
    QString title_;
    QString previousTitle_;
    QString caption_;
    QList<ServiceTile*> tiles_;
    AnimationValue* titleFade_;
};
