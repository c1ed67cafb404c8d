// The page frame every screen shares and its one back-navigation scheme.
//
// Back is routed in two places: the main shell (its tab pages) and every
// pushed detail page (`DetailRoute`). Both give their subtree a
// `DetailBackScope` with a `BackHost` and draw a single back pill through
// `BackCorner`. Views deeper down that have a back step of their own wrap
// themselves in `SubPageBack`, which registers with the nearest host; the
// pill serves the most recently registered visible one before leaving the
// level. Outside any scope a `SubPageBack` draws its own pill.
//
// The rest is page chrome used by all kits: the page margin and width
// limit, headers, cards, the list edge fade, the action column, labelled
// fields and the choice mark. The Bento grid (layout_bento.cpp) lives here
// too. Sizes are logical pixels; every view draws at its route scale.
#pragma once

#include "ui/theme.h"
#include "ui/widgets/card_frame.h"
#include "ui/widgets/route_stack.h"

#include <QAbstractButton>
#include <QLayout>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <concepts>
#include <functional>
#include <optional>
#include <vector>

class QAbstractScrollArea;
class TextLabel;
class SubPageBack;

// A Lucide code point.
using IconGlyph = char16_t;

// The logical width of the window `context` sits in (what the page margin reads).
double screenWidthOf(const QWidget* context);

// ---- back routing ------------------------------------------------------------------------

// Marks a page that is pushed as a detail page; `DetailRoute` takes only such pages.
class DetailOwnsBack {
public:
    virtual ~DetailOwnsBack() = default;
};

// An action with an identity: two actions of the same owner under the same
// name count as equal, so a scope rebuilt with the same bound action does
// not disturb its dependants. An action without an owner equals nothing.
struct BackAction {
    std::function<void()> run;
    const void* owner = nullptr;
    const char* name = "";

    explicit operator bool() const { return bool(run); }
    void operator()() const
    {
        if (run)
            run();
    }
    bool sameAs(const BackAction& other) const;
};

// The registry of sub-page back handlers of one level, oldest first.
class BackHost : public QObject {
    Q_OBJECT
public:
    BackHost() = default;
    BackHost(const BackHost&) = delete;
    BackHost& operator=(const BackHost&) = delete;

    // The back step the pill should run now: the newest live, visible entry's; empty when none.
    std::function<void()> step() const;

private:
    friend class SubPageBack;
    void append(SubPageBack* entry);
    void remove(SubPageBack* entry);

    std::vector<QPointer<SubPageBack>> entries_;
};

// What going back means below this widget. Views look it up by walking up
// their parents and refresh on `changed()`.
class DetailBackScope : public QWidget {
    Q_OBJECT
public:
    struct Value {
        QString label;
        BackAction onBack;
        BackHost* host = nullptr;
        bool enabled = true;
    };

    DetailBackScope(QWidget* child, Value value, QWidget* parent = nullptr);

    const Value& value() const { return value_; }
    const QString& label() const { return value_.label; }
    bool enabledScope() const { return value_.enabled; }
    void back() const { value_.onBack(); }

    // Replaces the value; dependants hear `changed()` when `updateShouldNotify` says so.
    void setValue(Value value);
    void setEnabledScope(bool enabled);
    static bool updateShouldNotify(const Value& now, const Value& previous);

    // The nearest scope above `context` when it is enabled, else null.
    static DetailBackScope* maybeOf(const QWidget* context);
    // The host of the nearest scope above `context`, enabled or not.
    static BackHost* hostOf(const QWidget* context);
    // The nearest scope above `context`, enabled or not.
    static DetailBackScope* nearest(const QWidget* context);

signals:
    void changed();

private:
    BackHost* host() const { return value_.host; }

    Value value_;
};

// Keeps a view subscribed to the nearest scope above it; `refresh` runs when
// that scope changes or a different scope becomes the nearest.
class ScopeWatch : public QObject {
    Q_OBJECT
public:
    ScopeWatch(QWidget* view, std::function<void()> refresh);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Looks the scope up again (on show and re-parenting).
    void recheck();

    QWidget* view_;
    std::function<void()> refresh_;
    QPointer<DetailBackScope> scope_;
    QMetaObject::Connection connection_;
};

class BackCorner;

// A view inside a page with its own back step.
class SubPageBack : public QWidget {
    Q_OBJECT
public:
    SubPageBack(QWidget* child, std::function<void()> onBack, QString label, QString pillKey = {},
                QWidget* parent = nullptr);
    ~SubPageBack() override;

    // True when `force` is set or an enabled scope is above `context`.
    static bool shown(const QWidget* context, bool force);

    bool visibleEntry() const { return visible_; }
    const std::function<void()>& onBack() const { return onBack_; }

protected:
    bool event(QEvent* event) override;

private:
    void refresh();
    void attach(BackHost* host);

    std::function<void()> onBack_;
    BackCorner* corner_;
    QPointer<BackHost> host_;
    bool visible_ = true;
};

// The back pill: a left chevron and the label on one line, at most 112 × 32.
class BackPill : public QAbstractButton {
    Q_OBJECT
public:
    BackPill(QString label, std::function<void()> onTap, QWidget* parent = nullptr);

    // The end inset a header row keeps clear of the pill (start 0, end 120).
    static QMargins rowInset(const QWidget* context);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr double kMaxWidth = 112;
    static constexpr double kHeight = 32;

    // The label as drawn (ellipsised when it does not fit).
    QString shownLabel() const;
    QFont labelFont() const;
    double textRoom() const;
};

// The child full size, with a back pill at the top end corner while an action is given.
class BackCorner : public QWidget {
    Q_OBJECT
public:
    BackCorner(QWidget* child, QString label, QString pillKey, std::function<void()> onBack = {},
               QWidget* parent = nullptr);

    void setOnBack(std::function<void()> onBack);
    void setLabel(const QString& label);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // One place on every page: a page's own column never moves the pill, so
    // it stands where the user last found it whichever page is shown.
    void place();

    QWidget* child_;
    QWidget* backing_;   // 4 px around the pill, on a stadium of the page background
    BackPill* pill_;
    QString label_;
    std::function<void()> onBack_;
};

// A pushed detail page: its own back scope and host, and the pill that runs
// the newest sub-page step or else leaves the route.
class DetailRoute : public QWidget, public RoutePopGuard {
    Q_OBJECT
public:
    // `context` is where the route is pushed from (the shell chrome reads it).
    template <class Page>
        requires std::derived_from<Page, QWidget> && std::derived_from<Page, DetailOwnsBack>
    DetailRoute(const QString& backLabel, Page* page, QWidget* context = nullptr)
        : DetailRoute(backLabel, static_cast<QWidget*>(page), context, 0)
    {
    }

    bool willPop() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DetailRoute(const QString& backLabel, QWidget* page, QWidget* context, int);
    // The pill's action: the newest sub-page step, else a pop the page may refuse.
    void back();
    void popRoute();

    QWidget* page_;
    BackHost host_;
};

// ---- page chrome -----------------------------------------------------------------------------

// The child padded by the page margin and limited to a width.
class ContentPane : public QWidget {
    Q_OBJECT
public:
    struct Options {
        double maxWidth = 1080;
        std::optional<QMarginsF> padding;
        double top = 24;
        double bottom = 24;
        Qt::Alignment alignment = Qt::AlignTop | Qt::AlignHCenter;
    };

    ContentPane(QWidget* child, Options options, QWidget* parent = nullptr);

    // The one horizontal page margin: 32 from 900 px (and for an unbounded or unknown width), else 16.
    static double horizontalPaddingFor(double width);

    void setOptions(const Options& options);
    QSize sizeHint() const override;
    // The child's height at the width it gets, so a resizable scroll area
    // grows the pane to its wrapped text instead of squeezing the child.
    bool hasHeightForWidth() const override { return child_ != nullptr; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the child goes in an area (logical px) on a screen of `screenWidth`.
    static QRectF childRect(const QSizeF& area, double screenWidth, const QSizeF& childHint, const Options& options);
    void place();

    QWidget* child_;
    Options options_;
};

// A square icon badge of the Bento kit.
class BentoBadge : public QWidget {
    Q_OBJECT
public:
    struct Look {
        double size = 36;
        double iconSize = 20;
        bool onDark = false;
        std::optional<QColor> background;
        std::optional<QColor> foreground;
        bool cardBackground = false;   // the theme's card colour when no background is given
    };

    BentoBadge(IconGlyph icon, Look look, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QColor backgroundOf(const AppThemeData& theme, const Look& look);
    static QColor foregroundOf(const AppThemeData& theme, const Look& look);

    IconGlyph icon_;
    Look look_;
};

// The 40 px badge of a page header, in the card colour.
class HeaderBadge : public BentoBadge {
    Q_OBJECT
public:
    explicit HeaderBadge(IconGlyph icon, QWidget* parent = nullptr);
};

// A page title, with an optional badge; keeps clear of the back pill.
class ScreenHeader : public QWidget {
    Q_OBJECT
public:
    ScreenHeader(QString title, std::optional<IconGlyph> icon = std::nullopt, QWidget* parent = nullptr);

private:
    // Keeps 120 px clear at the end of the row under a back pill, else none.
    void applyModel();
};

// A small section title in the muted colour.
class Eyebrow : public QWidget {
    Q_OBJECT
public:
    Eyebrow(QString text, QMarginsF padding, QWidget* parent = nullptr);
    TextLabel& label() const { return *label_; }

private:
    TextLabel* label_;
};

// A card: the card colour, a hairline and 16 px corners; the content stays inside the corners.
class SurfaceCard : public CardFrame {
    Q_OBJECT
public:
    explicit SurfaceCard(QWidget* child, std::optional<QMarginsF> padding = std::nullopt, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* clip_;
    QWidget* child_;
};

// A scrolling list whose edges fade into the (solid) page background. Under
// something pinned at the top of a page (a title, the back pill's row) the
// list starts below a band of the page background and fades in under it, so
// what scrolls up never runs into the pinned part with a cut line.
class ScrollFade : public QWidget {
    Q_OBJECT
public:
    ScrollFade(QAbstractScrollArea* list, double topFade = 0, QWidget* parent = nullptr);

    // The band above the list and the fade under it (logical px; a band of
    // 0 starts the list at the top).
    void setTopBand(double band, double fade);
    double topBand() const { return topBand_; }

    // The mask stops over a list `h` px high: (0, top, bottom, 1) with a top fade,
    // (start, 1) for the bottom edge alone, none when there is nothing to fade.
    static std::vector<double> stopsFor(double h, double topFade, double fade = kFade);
    // The list's opacity at `y` of `h` (0 transparent, 1 opaque).
    static double opacityAt(double y, double h, double topFade, double fade = kFade);

    double topFade() const { return topFade_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr double kFade = 28;

    void place();

    QAbstractScrollArea* list_;
    double topFade_;
    double topBand_ = 0;
    QWidget* overlay_;
};

// The buttons of a pane, in a centred column, all as wide as the widest (at least 280).
class PaneActions : public QWidget {
    Q_OBJECT
public:
    explicit PaneActions(QList<QWidget*> buttons, double minButtonWidth = 280, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width every button gets (logical px); 0 without buttons.
    double columnWidth() const;
    void place();
    QList<QWidget*> buttons_;
    double minButtonWidth_;
};

// A field with its label 8 px above, one accessible node.
class LabeledField : public QWidget {
    Q_OBJECT
public:
    LabeledField(QString label, QWidget* field, QWidget* parent = nullptr);
};

// A round radio mark: key "choice_mark_on" with a primary dot, "choice_mark_off" without.
class ChoiceMark : public QWidget {
    Q_OBJECT
public:
    explicit ChoiceMark(bool selected, double size = 20, QWidget* parent = nullptr);
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_;
    double size_;
};

// ---- the Bento grid ------------------------------------------------------------------------------

class AppBento {
public:
    // 4 columns from 960, 2 from 560, else (and for an unknown width) 1.
    static int columnsFor(double width);
};

struct BentoItem {
    int span4 = 4;
    int span2 = 2;
    QWidget* child = nullptr;
    // Builds the tile for the exact width (logical px) the grid gives it; null falls back to `child`.
    std::function<QWidget*(double width)> builder;
};

// Tiles in rows of 1, 2 or 4 columns, 16 px apart both ways; each row fills
// the width and is as tall as its tallest tile. A builder runs again only
// when its width changes.
class BentoGrid : public QLayout {
    Q_OBJECT
public:
    static constexpr double kGap = 16;

    explicit BentoGrid(std::vector<BentoItem> items, QWidget* parent = nullptr);
    ~BentoGrid() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return 0; }
    QLayoutItem* itemAt(int) const override { return nullptr; }
    QLayoutItem* takeAt(int) override { return nullptr; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Slot {
        BentoItem item;
        QPointer<QWidget> widget;
    };
    struct Placed {
        int index;
        QRect rect;
    };
    std::vector<Placed> arrange(int width, bool build) const;
    QWidget* tileFor(int index, double width, bool build) const;

    mutable std::vector<Slot> slots_;
};

// A rounded tile; on the accent gradient when highlighted.
class BentoTile : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QMarginsF padding{20, 20, 20, 20};
        bool highlighted = false;
        std::function<void()> onTap;
        QString inkKey;
    };

    BentoTile(QWidget* child, Options options, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Options options_;
    QWidget* clip_;
};

// A page header of the Bento kit: badge, title, trailing actions and an optional subtitle.
class BentoHeader : public QWidget {
    Q_OBJECT
public:
    BentoHeader(IconGlyph icon, QString title, std::optional<QString> subtitle = std::nullopt,
                QList<QWidget*> actions = {}, QWidget* parent = nullptr);

private:
    void applyModel();
    QWidget* row_;
};

// A badge and a label of up to two lines, with an optional trailing view.
class BentoLabel : public QWidget {
    Q_OBJECT
public:
    BentoLabel(IconGlyph icon, QString text, QWidget* trailing = nullptr, bool emphasised = false,
               QWidget* parent = nullptr);

private:
    TextLabel* label_;
};

// A big figure with optional words before and after it.
class BentoFigure : public QWidget {
    Q_OBJECT
public:
    BentoFigure(QString value, std::optional<QString> before = std::nullopt, std::optional<QString> after = std::nullopt,
                bool onDark = false, QWidget* parent = nullptr);
    // Splits `text` at "{left}": the text before the first marker, the value, and the rest.
    static BentoFigure* fromTemplate(const QString& text, const QString& value, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static TextStyle figureStyle();
    QString value_;
    std::optional<QString> before_, after_;
    bool onDark_;
};

// A tappable row with a label and a right chevron.
class BentoLinkRow : public QWidget {
    Q_OBJECT
public:
    BentoLinkRow(QString label, std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A titled group of rows in one tile: the head beside the rows from 720 px, above them narrower.
class BentoSection : public QWidget {
    Q_OBJECT
public:
    BentoSection(IconGlyph icon, QString label, QList<QWidget*> rows, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr double kSplitWidth = 720;

    void arrange(bool split);
    QWidget* head_;
    QWidget* rows_;
    BentoTile* tile_;
    QWidget* body_;
    bool split_ = false;
    bool arranged_ = false;
};

// A dashboard page: a scrolling list of children in the page margin; under a
// back pill a leading `BentoHeader` stays fixed above the list.
class BentoPage : public QWidget {
    Q_OBJECT
public:
    explicit BentoPage(QList<QWidget*> children, const QString& key = {}, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyModel();
    void applyMargins();
    QList<QWidget*> children_;
    ContentPane* pane_ = nullptr;
    QLayout* listColumn_ = nullptr;
    QLayout* headerBox_ = nullptr;
    ScrollFade* fade_ = nullptr;
    std::optional<bool> heldApart_;
};

// Paints a Lucide glyph centred in `box`.
void paintIcon(QPainter& painter, const QRectF& box, IconGlyph icon, const QColor& color);
