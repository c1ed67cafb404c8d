// What the sidebar's promo slot and the promo dialog share: which of the
// three things the slot shows for the plan card and the place, the tile's
// subline, the badge's tone, the tinted tile colour and the navigation of a
// promo screen.
#pragma once

#include "core/timers.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/promo/sidebar_promo.h"
#include "ui/state/plan_block.h"
#include "ui/theme.h"

#include <QColor>
#include <QDateTime>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppController;
class LifecycleFacade;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class Strings;
struct AppThemeData;

enum class SidebarPromoPlace { home, profile, plans, other };

enum class SidebarSlotMode { system, slides, empty };
enum class SidebarSystemTile { trialEnded, trialLastDay, paidEnded, paidLastDay };

std::optional<SidebarSystemTile> sidebarSystemTileOf(const std::optional<PlanBlockModel>& model);
SidebarSlotMode sidebarSlotModeOf(std::optional<SidebarSystemTile> tile, SidebarPromoPlace place);
// Whether the slot shows a system tile (the shell then drops the plans tab's chip).
bool sidebarPromoShowsSystem(const std::optional<PlanBlockModel>& model, SidebarPromoPlace place);

// The slide's text and, when it ends within a week, how soon; none when neither.
std::optional<QString> promoSubline(const SidebarPromoSlide& slide, const Strings& strings, const QDateTime& now);
// A minus (sign, en dash or hyphen), a number and a percent sign, blanks allowed around each.
bool isDiscountBadge(const QString& text);
// The primary colour at 16 % (dark) or 7 % (light) over the card colour.
QColor promoTintedTile(const AppThemeData& theme);

// The navigation request for a promo screen; `openOffer` shows the promo
// offer (when not given: the offer on display, else the plans tab).
void openPromoScreen(AppController& controller, PromoScreen screen, const std::function<void()>& openOffer = {});

// ---- the slot --------------------------------------------------------------------------

class SidebarPromoCenter;
class AnimationValue;
class PromoHost;
class QGraphicsOpacityEffect;
class QMenu;
class QVBoxLayout;

// The promotional area of the side navigation: the feed's slides one at a
// time (page dots, autoplay, a hide menu, a tap action), a system tile that
// urges to pay or renew on the last day or after the end, or nothing. It
// keeps the promo center attached to the controller while it exists.
class SidebarPromoSlot : public QWidget {
    Q_OBJECT
public:
    using UrlOpener = std::function<QCoro::Task<bool>(QString url)>;

    // The tip of a page dot waits this long.
    static constexpr Millis kDotTipDelay{600};

    // Opens promo URLs (the URL opener by default).
    static UrlOpener& openExternal();
    // Below 800 px of window height the tiles are compact.
    static bool compactFor(const QWidget* context);

    SidebarPromoSlot(AppController& controller, const std::optional<PlanBlockModel>& planBlock,
                     SidebarPromoPlace place, QWidget* parent = nullptr);
    ~SidebarPromoSlot() override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr Millis kShownDelay{1'500};
    static constexpr Millis kWindowQueryLimit{300};
    static constexpr Millis kCrossFade{250};
    static constexpr Millis kHideFade{120};
    static constexpr Millis kDotChange{200};
    // The tip of the hide button waits this long.
    static constexpr Millis kHideTipDelay{500};

    SidebarSlotMode mode() const;
    bool autoplayArmed() const;
    // The slide drawn now, if any.
    std::optional<SidebarPromoSlide> currentSlide() const;
    // The hide button's opacity now: 1 while hovered, focused or its menu is open, else 0.5.
    double hideButtonOpacity() const;
    // How active page dot `i` is drawn now (0 .. 1).
    double dotLevel(int i) const;
    QDateTime now() const;
    QList<SidebarPromoSlide> visible() const;
    void rebuild();
    void schedule();
    void armShown(const std::optional<SidebarPromoSlide>& slide);
    QCoro::Task<> reportShown(SidebarPromoSlide slide, bool autoShown, int pos);
    void onAutoStep();
    void tap(const SidebarPromoSlide& slide);
    void go(const PromoLink& link);
    QCoro::Task<> runDialog(SidebarPromoSlide slide, PromoModal modal);
    void hide(bool forGood);
    void onSystemTap(SidebarSystemTile tile, bool withOffer);
    void onFade(double value);
    void onHideFade(double value);
    void onDotFade(double value);
    void systemGo(SidebarSystemTile tile);
    // The hide button fades to its lit or resting opacity.
    void fadeHideButton();
    // Hover, focus, the open menu: the tile on show is raised or lowered and
    // the hide button fades; nothing is made again.
    void relight();
    // A change of what shows (the slide): the content is made again.
    template <typename F>
    void set(F change)
    {
        change();
        rebuild();
        schedule();
    }
    // A change of how the content is lit or whether it plays (hover, focus,
    // the menu, a dialog, the pin): the same widgets stay.
    template <typename F>
    void setLit(F change)
    {
        change();
        relight();
        schedule();
    }

    // Handed to the offer opener and the promo dialog.
    AppController& controller_;
    LifecycleFacade& lifecycle_;
    ScreenFacade& screen_;
    SettingsFacade& settings_;
    SignalsFacade& signals_;
    std::optional<PlanBlockModel> planBlock_;
    SidebarPromoPlace place_;
    // The controller's center: used only while `owner_` says the controller lives.
    SidebarPromoCenter& center_;
    QPointer<QObject> owner_;
    std::shared_ptr<PromoHost> host_;
    int slideIndex_ = 0;
    std::unique_ptr<OneShotTimer> autoTimer_;
    std::optional<QString> autoKey_;
    std::unique_ptr<OneShotTimer> shownTimer_;
    std::optional<QString> shownKey_;
    bool hovered_ = false;
    bool focused_ = false;
    bool menuOpen_ = false;
    bool dialogOpen_ = false;
    bool pinned_ = false;
    bool appActive_ = true;
    bool tickerOn_ = true;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    QMenu* hideMenu_;
    AnimationValue* fade_ = nullptr;
    QPointer<QWidget> fadeOverlay_;
    QPointer<QWidget> raisedTile_;
    // The slide's tile on show (a PromoTileButton).
    QPointer<QWidget> tile_;
    QPixmap fadePicture_;
    std::optional<QString> drawnSlideId_;
    AnimationValue* hideFade_ = nullptr;
    double hideFrom_ = 0.5;
    double hideTo_ = 0.5;
    QPointer<QGraphicsOpacityEffect> hideEffect_;
    AnimationValue* dotFade_ = nullptr;
    int dotFrom_ = -1;
    int dotTo_ = -1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- the promo dialog ------------------------------------------------------------------

class KitButton;
class QTextLayout;
class PromoRichText;
class TextLabel;

// One run of promo spans laid out by hand (QTextLayout): a live link is drawn
// in the link colour, semibold, underlined while the pointer is over it, with
// the hand pointer, and a tap on it follows it; a web link carries the
// external-link mark. Server text is never read as markup.
class PromoSpanText : public QWidget {
    Q_OBJECT
public:
    PromoSpanText(PromoRichText* owner, PromoSpans spans, TextStyle style, QColor linkColor,
                  QWidget* parent = nullptr);
    ~PromoSpanText() override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Piece {
        int start = 0;    // in text_
        int length = 0;
        int span = -1;
        bool mark = false;
    };
    // Span `i` as drawn: a followable link, semibold, its colour, underlined now.
    bool isLink(int i) const;
    bool isBold(int i) const;
    QColor colorOf(int i) const;
    bool isUnderlined(int i) const;
    // The span under `point`, or -1.
    int spanAt(QPointF point) const;
    QFont baseFont() const;
    void relayout(int width) const;
    void setHover(int span);

    PromoRichText* owner_;
    PromoSpans spans_;
    QList<bool> live_;
    QString text_;
    QList<Piece> pieces_;
    TextStyle style_;
    QColor linkColor_;
    int hover_ = -1;
    int pressed_ = -1;
    mutable std::unique_ptr<QTextLayout> layout_;
    mutable int layoutWidth_ = -1;
    mutable int layoutHover_ = -2;
    mutable double layoutHeight_ = 0;
};

// The blocks of a promo modal in a column: headings, paragraphs, lists,
// callouts, dividers and link rows. Links that cannot be followed now are
// drawn as plain text (spans) or left out (link rows).
class PromoRichText : public QWidget {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(const PromoLink& link, std::optional<int> n)>;
    using LiveCheck = std::function<bool(const PromoLink& link)>;
    using HoverHandler = std::function<void(const std::optional<PromoLink>& link)>;

    PromoRichText(QList<PromoBlock> blocks, LinkHandler onLink, LiveCheck isLive, HoverHandler onHover,
                  QWidget* parent = nullptr);

    // What the pointer is over: a span of a text view, or a link row (index -1).
    const QWidget* hoveredView() const { return hoveredView_; }
    int hoveredSpan() const { return hoveredSpan_; }

    bool live(const PromoLink& link) const { return !isLive_ || isLive_(link); }
    void follow(const PromoLink& link, std::optional<int> n);
    // The pointer entered (`view`, `span`) over `link`, or left (null).
    void hover(const QWidget* view, int span, const std::optional<PromoLink>& link);

private:
    static constexpr int kHeadingGap = 16;
    static constexpr int kGap = 12;

    QWidget* buildBlock(const PromoBlock& block);

    LinkHandler onLink_;
    LiveCheck isLive_;
    HoverHandler onHover_;
    const QWidget* hoveredView_ = nullptr;
    int hoveredSpan_ = -1;
};

// The dialog a promo slide opens: the slide's art and badge, a title, the
// subline, the modal's blocks, up to two buttons, the never-show link and,
// while the pointer is over a web link, the host it opens. It takes the
// image, texts and time once, when it opens.
class SidebarPromoDialog : public G3Dialog {
    Q_OBJECT
public:
    struct Options {
        SidebarPromoSlide slide;
        PromoModal modal;
        std::optional<QByteArray> imageBytes;
        AppLanguage language;
        QDateTime now;
        std::function<bool(const PromoLink&)> isLive;
        std::function<void(const PromoLink&, std::optional<int>)> onLink;
        std::function<void(const PromoButton&)> onButton;
        std::function<void()> onNeverShow;
        std::function<void()> onClose;
    };
    static constexpr int kMaxWidth = 520;

    SidebarPromoDialog(Options options, QWidget* parent);

private:
    static constexpr Millis kHostFade{120};

    // The buttons that are drawn: live go-buttons among the action buttons,
    // the first primary one in front.
    static QList<PromoButton> buttonsOf(const PromoModal& modal, const std::function<bool(const PromoLink&)>& isLive);
    // The host line's opacity now.
    double hostOpacity() const;
    void onHover(const std::optional<PromoLink>& link);
    QWidget* buildContent();

    Options options_;
    QList<PromoButton> shown_;
    std::optional<QString> hoverHost_;
    QWidget* hostWidget_ = nullptr;
    AnimationValue* hostFade_ = nullptr;
    double hostFrom_ = 0;
    double hostTo_ = 0;
};

// Opens the dialog of `slide` over the window of `context` and completes
// when it has closed (a click outside closes it as the close button does).
QCoro::Task<> showSidebarPromoDialog(QWidget* context, AppController& controller, SidebarPromoSlide slide,
                                     PromoModal modal);
