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
class QPushButton;
class QToolButton;
class NoticeDialog;
class NoticeBarScope;
class TextLabel;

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

    // The form is chosen here: with a title and a `NoticeBarScope` among the
    // ancestors of `parent` the banner is a one-line bar of that scope.
    explicit NoticeBanner(Options options, QWidget* parent = nullptr);

    bool isBar() const { return scope_ != nullptr; }
    // As a bar: whether there is more to read than the title (a body text, or an
    // action that does not fit inline) and so whether a tap opens the details.
    bool barHasDetails() const;
    // As a bar: runs the scope's details callback and opens the details dialog.
    NoticeDialog* openDetails();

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
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildBar();
    void updateBar();

    Options options_;
    QLabel* label_ = nullptr;
    NoticeBarScope* scope_ = nullptr;
    QToolButton* more_ = nullptr;
    QPushButton* barAction_ = nullptr;
};

// What a container gives the banners below it to draw them as one-line bars:
// the width a bar may use, the close label of the details dialog, the tool tip
// of the bar's "more" mark and a callback run when the details open. The
// container makes its banner a child of the scope; the scope fills itself with it.
class NoticeBarScope : public QWidget {
    Q_OBJECT
public:
    NoticeBarScope(QString closeLabel, QString moreLabel, double width, std::function<void()> onDetails,
                   QWidget* parent = nullptr);

    // The nearest scope among `context` and its ancestors, or null.
    static NoticeBarScope* maybeOf(const QWidget* context);

    const QString& closeLabel() const { return closeLabel_; }
    const QString& moreLabel() const { return moreLabel_; }
    double barWidth() const { return width_; }   // logical px
    void setBarWidth(double width);
    void runOnDetails() const;

    QSize sizeHint() const override;

signals:
    void changed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString closeLabel_;
    QString moreLabel_;
    double width_;
    std::function<void()> onDetails_;
};
