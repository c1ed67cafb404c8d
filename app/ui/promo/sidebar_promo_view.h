// What the sidebar's promo slot and the promo dialog share: which of the
// three things the slot shows for the plan card and the place, the tile's
// subline, the badge's tone, the tinted tile colour and the navigation of a
// promo screen.
#pragma once

#include "core/timers.h"
#include "ui/promo/sidebar_promo.h"
#include "ui/state/plan_block.h"

#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppController;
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
// offer (the plans tab when there is none).
void openPromoScreen(AppController& controller, PromoScreen screen, const std::function<void()>& openOffer);

// ---- the slot --------------------------------------------------------------------------

class SidebarPromoCenter;
class PromoHost;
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
    // Shows the promo offer on display, else runs the fallback.
    using OfferOpener = std::function<void(AppController& controller, std::function<void()> orElse)>;

    static constexpr Millis kShownDelay{1'500};
    static constexpr Millis kWindowQueryLimit{300};

    // Opens promo URLs (the URL opener by default).
    static UrlOpener& openExternal();
    // The offer lookup (the plans tab, or the fallback, until the controller
    // holds the offer on display).
    static OfferOpener& offerOpener();
    // Below 800 px of window height the tiles are compact.
    static bool compactFor(const QWidget* context);

    SidebarPromoSlot(AppController& controller, const std::optional<PlanBlockModel>& planBlock,
                     SidebarPromoPlace place, QWidget* parent = nullptr);
    ~SidebarPromoSlot() override;

    SidebarPromoPlace place() const { return place_; }
    SidebarSlotMode mode() const;
    int slideIndex() const { return slideIndex_; }
    bool pinned() const { return pinned_; }
    bool autoplayArmed() const;
    // The slide drawn now, if any.
    std::optional<SidebarPromoSlide> currentSlide() const;
    QMenu* hideMenu() const { return menu_; }

    // The dialog a slide opens is on screen (set by whoever shows it).
    void setDialogOpen(bool open);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QDateTime now() const;
    QList<SidebarPromoSlide> visible() const;
    void rebuild();
    void schedule();
    void armShown(const std::optional<SidebarPromoSlide>& slide);
    QCoro::Task<> reportShown(SidebarPromoSlide slide, bool autoShown, int pos);
    void onAutoStep();
    void tap(const SidebarPromoSlide& slide);
    void go(const PromoLink& link);
    void hide(bool forGood);
    void onSystemTap(SidebarSystemTile tile, bool withOffer);
    void systemGo(SidebarSystemTile tile);
    template <typename F>
    void set(F change)
    {
        change();
        rebuild();
        schedule();
    }

    AppController& controller_;
    std::optional<PlanBlockModel> planBlock_;
    SidebarPromoPlace place_;
    SidebarPromoCenter& center_;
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
    QMenu* menu_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
