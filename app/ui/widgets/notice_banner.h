// The app's one notice element and its companions. `NoticeBanner` draws a
// notice in one of three forms: the compact box (no title), the tile (a title,
// no bar scope) and the one-line bar (a title under a `NoticeBarScope`), whose
// details open in a `NoticeDialog`. `NoticePath` shows a menu route as chips.
// The home screen's notices, the broadcast banner and content callouts are
// built on these; every text they are given is drawn as plain text.
#pragma once

#include "ui/design_variants_screens_g3.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/styled_text.h"

#include <QColor>
#include <QPointer>
#include <QMarginsF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class KitButton;
class NoticeDialog;
class NoticeBarScope;

enum class NoticeTone { neutral, info, warn, danger };

// The tone's own icon: warn and danger U+E077, info U+E0F9, neutral U+E1AF.
IconGlyph noticeToneIcon(NoticeTone tone);
// The kit tone a notice tone takes in a dialog.
G3Tone noticeDialogTone(NoticeTone tone);

class NoticeBanner : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString text;   // also the spoken label when `richText` is given
        NoticeTone tone = NoticeTone::info;
        std::optional<QString> title;
        std::optional<StyledText> richText;   // drawn instead of `text`
        std::optional<IconGlyph> icon;        // none: the tone's own
        std::optional<QColor> accent;         // icon colour, badge colours
        std::optional<QString> dismissLabel;  // a text button instead of the cross
        std::optional<QString> actionLabel;
        std::function<void()> onAction;       // a button only with its label
        std::function<void()> onDismiss;      // shows the dismiss control
        std::optional<QString> dismissTooltip;
        QMarginsF margin;
    };

    // The form is chosen here: with a title and a `NoticeBarScope` among
    // `parent` and its ancestors the banner is a one-line bar of that scope.
    explicit NoticeBanner(Options options, QWidget* parent = nullptr);

    bool hasAction() const { return options_.actionLabel.has_value() && bool(options_.onAction); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    IconGlyph icon() const { return options_.icon.value_or(noticeToneIcon(options_.tone)); }
    // As a bar: whether there is more to read than the title (a body, or an
    // action that does not fit inline) and so whether a tap opens the details.
    bool barHasDetails() const;
    // Runs the dismiss callback as a press of its button would.
    void triggerDismiss() const;
    // (background, foreground) of a tone in `context`'s theme.
    static std::pair<QColor, QColor> toneColors(const QWidget* context, NoticeTone tone);
    // Runs the action as a press of its button does.
    void triggerAction() const;
    enum class Form { compact, tile, bar };

    // As a bar: runs the scope's details callback and opens the details dialog.
    NoticeDialog* openDetails();
    // (background, foreground) of the tile's and the bar's icon badge.
    std::pair<QColor, QColor> badgeColors() const;

    // The buttons' colours from the theme the banner is in now.
    void restyle();
    // `accent` as the same role of the theme the banner is in now.
    QColor accent() const;
    void buildCompact();
    void buildTile();
    void buildBar();
    void updateBar();
    QWidget* dismissControl();
    QWidget* body(const TextStyle& style);

    Options options_;
    Form form_ = Form::compact;
    NoticeBarScope* scope_ = nullptr;
    QWidget* more_ = nullptr;
    KitButton* barAction_ = nullptr;
    KitButton* tileAction_ = nullptr;
    KitButton* dismiss_ = nullptr;
    Brightness madeFor_ = Brightness::light;
};

// What a container gives the banners below it to draw them as one-line bars:
// the width a bar may use, the close label of the details dialog, the tool tip
// of the bar's "more" mark and a callback run when the details open. The
// container makes its banner a child of the scope; the scope fills itself with
// it. Banners under a scope redraw when any of the four changes.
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

// The notice modal: the kit's dialog frame, at most 480 wide and centred.
// A button shuts the dialog, then runs its callback.
class NoticeDialog : public G3Dialog {
    Q_OBJECT
public:
    struct Options {
        std::optional<IconGlyph> icon;
        NoticeTone tone = NoticeTone::info;
        QString title;
        std::optional<QString> text;
        QWidget* content = nullptr;   // a ready-made body; wins over `text`
        QString closeLabel;
        std::function<void()> onClose;
        std::optional<QString> actionLabel;
        std::function<void()> onAction;
    };
    struct Button {
        QString label;
        std::function<void()> onPress;
        bool filled = false;
    };

    NoticeDialog(Options options, QWidget* parent);

private:
    // Presses button `index` of the action (when both label and callback are
    // given) and then close: the dialog closes, then its callback runs.
    void press(int index);
    struct Parts {
        G3Dialog::Options frame;
        QWidget* body = nullptr;
        QList<Button> buttons;
        std::shared_ptr<QPointer<NoticeDialog>> self;
    };
    static Parts partsOf(const Options& options, const QWidget* context);
    NoticeDialog(Options options, QWidget* parent, Parts parts);

    Options notice_;
    QList<Button> buttons_;
};

// A route ("Settings → Advanced → Proxy") as chips: the steps split at the
// separator, trimmed, empty ones dropped, the last one highlighted; the chips
// wrap onto further lines.
class NoticePath : public QWidget {
    Q_OBJECT
public:
    NoticePath(QString path, QString separator, QWidget* parent = nullptr);
    const QString& path() const { return path_; }
    const QString& separator() const { return separator_; }


    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QStringList stepsOf(const QString& path, const QString& separator);
    int arrange(int width, bool apply) const;
    QString path_;
    QString separator_;
    QList<QWidget*> chips_;
    QList<QWidget*> arrows_;
};
