// The app's one notice element: a rounded box in the tone's colours with an
// optional title, the text, an optional action as a plain text button and an
// optional dismiss button (a labelled one or the cross). Content callouts
// and the home screen's notices are drawn with it; it keeps what it was
// given readable so a screen's tests can check it.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;

enum class NoticeTone { neutral, info, warn, danger };

class NoticeBanner : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString text;   // the details line
        NoticeTone tone = NoticeTone::info;
        std::optional<QString> title;
        QString icon;                  // a symbol name; empty: the tone's own
        std::optional<QColor> accent;  // replaces the tone's foreground
        std::optional<QString> dismissLabel;   // a text button instead of the cross
        std::optional<QString> actionLabel;
        std::function<void()> onAction;   // the action shows only with its label
        std::function<void()> onDismiss;  // shows the dismiss cross
        std::optional<QString> dismissTooltip;
    };

    explicit NoticeBanner(Options options, QWidget* parent = nullptr);

    const QString& text() const { return options_.text; }
    NoticeTone tone() const { return options_.tone; }
    const Options& options() const { return options_; }
    // Runs the action or the dismiss callback as a press of its button would.
    void triggerAction() const;
    void triggerDismiss() const;

    // (background, foreground) of a tone in `context`'s theme.
    static std::pair<QColor, QColor> toneColors(const QWidget* context, NoticeTone tone);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
    QLabel* label_ = nullptr;
};
