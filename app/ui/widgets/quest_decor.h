// The look a quest campaign may give its page: colours, sizes and weights of
// its text parts, an accent for highlighted words, and a call-to-action
// button with its own colours, shape and motion. A server colour is never
// used unchecked: one that does not reach a contrast of 3 against what it
// stands on falls back to the theme's, and is reported once per quest so the
// campaign's author learns of it through the app log.
#pragma once

#include "core/quest_api.h"
#include "core/timers.h"
#include "ui/theme.h"
#include "ui/widgets/styled_text.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnimationValue;
class KitButton;

// Collects unreadable server colours and hands each distinct part and colour
// to its callback once, after the frame in which it was found (never while
// a screen draws).
class QuestStyleIssues : public QObject {
    Q_OBJECT
public:
    explicit QuestStyleIssues(std::function<void(const QString& part)> callback, QObject* parent = nullptr);

    void report(const QString& key, const QColor& color);
    // A new quest (or a new revision of it) reports again.
    void resetFor(const QString& questKey);
    void dispose();

private:
    void deliver();

    std::function<void(const QString&)> callback_;
    QSet<QString> reported_;
    QStringList pending_;
    bool scheduled_ = false;
    bool disposed_ = false;
    std::optional<QString> questKey_;
};

class QuestDecor {
public:
    // An opaque colour from 0xRRGGBB, or nothing.
    static std::optional<QColor> color(std::optional<QuestColor> rgb);
    static QuestColor rgbOf(const QColor& color);
    // Contrast of at least 3.
    static bool readable(const QColor& foreground, const QColor& background);
    // The colour of highlighted words of a part (the theme's primary when the server's is missing or unreadable).
    static QColor accent(const QuestPartStyle& style, const QWidget* context, const QString& partKey,
                         QuestStyleIssues* issues);
    // The text style of a part over `base`, against `surface`.
    static TextStyle text(const QuestPartStyle& style, const TextStyle& base, const QWidget* context,
                          const QString& partKey, const QColor& surface, QuestStyleIssues* issues = nullptr);
    // The text's runs: bold ones bold, highlighted ones in `accent`; a text
    // without markup is one plain run in the base colour.
    static StyledText rich(const QString& text, const QColor& accent, const TextStyle& base);
    // The runs as rich text for a selectable label: every run escaped, so
    // nothing the server sent is read as markup.
    static QString richHtml(const StyledText& text);
};

// The campaign's own main button: its colours (checked for contrast), its
// shape and size, and a pulse, glow or shine that runs a set number of
// cycles, or for 60 s, and never when the system asks to reduce motion.
class QuestCtaButton : public QWidget {
    Q_OBJECT
public:
    QuestCtaButton(QString label, std::function<void()> onPressed, QuestCtaStyle style, QuestStyleIssues* issues,
                   QWidget* parent = nullptr);
    ~QuestCtaButton() override;

    KitButton* button() const { return button_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static constexpr Millis kMotionLimit{60'000};
    static constexpr QRgb kNearBlack = 0xFF14171F;

    // Draws the outline and the shine over the button.
    class Overlay;

    const QuestCtaStyle& style() const { return style_; }
    // The drawn value of one cycle's run at `t` (0 to 1): forth and back for pulse and glow.
    double drawnValue() const;

    // Background and text colour from the style; nothing: the theme's button colours.
    struct Colors {
        QColor background;
        QColor foreground;
    };
    std::optional<Colors> colors() const;
    bool moving() const;
    // The drawn value while moving, 0 at rest.
    double motionValue() const;
    void buildButton();
    void syncMotion();
    void onCycle();
    void stopMotion();
    void place();
    double radius() const;

    QString label_;
    std::function<void()> onPressed_;
    QuestCtaStyle style_;
    QPointer<QuestStyleIssues> issues_;
    KitButton* button_ = nullptr;
    QWidget* shine_ = nullptr;
    AnimationValue* controller_ = nullptr;
    std::unique_ptr<OneShotTimer> stopTimer_;
    int cycles_ = 0;
    bool running_ = false;
};
