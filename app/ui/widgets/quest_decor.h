// The look a quest campaign may give its page: colours, sizes and weights of
// its text parts, an accent for highlighted words and a call-to-action button
// with its own colours, shape, size and motion. Server colours are never used
// unchecked: each is checked for contrast against what it stands on, an
// unreadable one falls back to the theme, and each rejected colour is reported
// once (after the frame, never while drawing) so the campaign's author learns
// of it through the app log.
#pragma once

#include "core/quest_api.h"
#include "core/timers.h"
#include "ui/theme.h"
#include "ui/widgets/styled_text.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnimationValue;

// Collects the style problems of one quest screen and hands each (part key,
// colour) pair to the callback once per quest key, after the current frame.
class QuestStyleIssues : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString& partKey)>;

    explicit QuestStyleIssues(Callback callback, QObject* parent = nullptr);

    void report(const QString& partKey, const QColor& color);
    // A new quest (or a new revision of it) reports every pair again.
    void resetFor(const QString& questKey);
    void dispose();

    bool disposed() const { return disposed_; }
    bool deliveryScheduled() const { return scheduled_; }

private:
    void deliver();

    Callback callback_;
    QSet<QString> reported_;
    QStringList pending_;
    bool scheduled_ = false;
    bool disposed_ = false;
    std::optional<QString> questKey_;
};

// The style functions of the quest screen.
class QuestDecor {
public:
    static constexpr double kMinContrast = 3.0;

    static std::optional<QColor> color(std::optional<QuestColor> rgb);
    static QuestColor rgbOf(const QColor& color);
    static bool readable(const QColor& foreground, const QColor& background);

    // The colour of highlighted words: the part's accent when it reads on the
    // theme's surface, else the theme's primary colour (reported as key + ".accent").
    static QColor accent(const QuestPartStyle& part, const QWidget* context, const QString& partKey,
                         QuestStyleIssues* issues);
    // The text style of a part over `base`; a colour that does not read on
    // `surface` is left out (and reported when `issues` is given).
    static TextStyle text(const QuestPartStyle& part, const TextStyle& base, const QWidget* context,
                          const QString& partKey, const QColor& surface, QuestStyleIssues* issues = nullptr);
    // "**bold**" and "==highlighted==" runs of `text`: bold at weight 700,
    // highlighted in `accent`; a text without markers is one plain run.
    static StyledText rich(const QString& text, const QColor& accent, const TextStyle& base);
};

// The quest's call-to-action button, drawn in the server's style: checked
// colours, filled, tonal or outlined, medium or large, and a pulse, glow or
// shine that runs a set number of cycles (or for 60 s) unless the system asks
// to reduce motion.
class QuestCtaButton : public QWidget {
    Q_OBJECT
public:
    struct Colors {
        std::optional<QColor> background;   // none: the theme's own button colours
        std::optional<QColor> foreground;
        bool operator==(const Colors&) const = default;
    };

    static constexpr Millis kMotionLimit{60'000};
    static constexpr QRgb kNearBlack = 0xFF14171Fu;

    QuestCtaButton(QString label, std::function<void()> onPressed, QuestCtaStyle style, QuestStyleIssues* issues,
                   QWidget* parent = nullptr);
    // Whether a screen shows this button for `style` (a background colour or
    // a motion) rather than its plain main button.
    static bool wantedFor(const QuestCtaStyle& style);
    ~QuestCtaButton() override;

    const QuestCtaStyle& style() const { return style_; }
    void setStyle(const QuestCtaStyle& style);
    QString label() const;
    // The background and text colour as the button draws them now (reports an
    // unreadable "fg" as "cta.fg").
    Colors colors() const;

    // The motion: whether it runs, its value (0 at rest) and the cycles done.
    bool moving() const;
    double motionValue() const;
    int cyclesDone() const { return cycles_; }
    // The scale the button is drawn at now (pulse).
    double drawnScale() const;
    // The button's own rectangle inside the widget (room is kept for the glow).
    QRectF buttonRect() const;
    // Runs the motion rules again (the environment changed: shown, reduced motion).
    void syncMotion();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont() const;
    QMarginsF padding() const;
    double radius() const;
    double glowRoom() const;
    Millis cycleLength() const;
    void startCycle();
    void onCycleEnd();
    void stopMotion();

    QString label_;
    std::function<void()> onPressed_;
    QuestCtaStyle style_;
    QPointer<QuestStyleIssues> issues_;
    AnimationValue* motion_ = nullptr;
    Millis motionRun_{0};
    std::unique_ptr<OneShotTimer> stopTimer_;
    int cycles_ = 0;
    bool pressed_ = false;
};
