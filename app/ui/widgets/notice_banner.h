// The app's one notice element. This holds its compact form (no title): a
// rounded box in the tone's colours with the text, an optional action as a
// plain text button and an optional dismiss cross. Content callouts are
// drawn with it.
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
        QString text;
        NoticeTone tone = NoticeTone::info;
        std::optional<QString> actionLabel;
        std::function<void()> onAction;   // the action shows only with its label
        std::function<void()> onDismiss;  // shows the dismiss cross
        std::optional<QString> dismissTooltip;
    };

    explicit NoticeBanner(Options options, QWidget* parent = nullptr);

    const QString& text() const { return options_.text; }
    NoticeTone tone() const { return options_.tone; }

    // (background, foreground) of a tone in `context`'s theme.
    static std::pair<QColor, QColor> toneColors(const QWidget* context, NoticeTone tone);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
    QLabel* label_ = nullptr;
};
