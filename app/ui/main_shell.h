// The one screen the root view shows as its home: eleven tab screens of
// which one is visible, the navigation around them (a side column from a
// logical width of 600, a bottom bar with a more sheet below), a bounded
// stack of the tabs the user came from, the controller's navigation
// signals turned into tab changes, and the modal prompts, one at a time.
#pragma once

#include "core/broadcast_notice.h"
#include "ui/widgets/layout.h"
#include "core/offer_api.h"
#include "ui/state/app_controller/signals_state.h"
#include "ui/promo/sidebar_promo_view.h"
#include "ui/state/plan_block.h"
#include "ui/strings.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AppController;
class AnimationValue;
class QStackedWidget;
class RouteStack;

enum class NavChipKind { renew, buy, topup, reply };
QString navChipKindName(NavChipKind kind);

struct NavChip {
    NavChipKind kind = NavChipKind::renew;
    bool quiet = false;

    bool operator==(const NavChip&) const = default;
    // "nav_chip_" and the kind's name.
    QString labelKey() const { return QStringLiteral("nav_chip_") + navChipKindName(kind); }
    QString toString() const;
};
size_t qHash(const NavChip& chip, size_t seed = 0);

// The plans entry's chip for the kind of the home plan block.
std::optional<NavChip> plansChipOf(std::optional<PlanBlockKind> kind);

// The account as navigation shows it.
enum class AccountMode { guest, noEmail, email };
QString accountModeName(AccountMode mode);

// Marks the shell's body: pages inside it add no second navigation column.
class ShellBodyScope : public QWidget {
    Q_OBJECT
public:
    explicit ShellBodyScope(QWidget* child, QWidget* parent = nullptr);
    static bool maybeOf(const QWidget* context);
};

// Puts the shell's side column beside a page pushed over the shell.
class ShellChrome {
public:
    // The body alone inside the shell, without a shell, or when the window is
    // narrower than 600; else a row of the column and the body.
    static QWidget* wrap(QWidget* context, QWidget* body);
};

class AppNav {
public:
    // The account avatar's fill.
    static QColor avatarFill(const struct AppThemeData& theme, bool selected);
};

// What a tab screen gets besides the controller: whether its tab is current.
class ShellTab {
public:
    virtual ~ShellTab() = default;
    virtual void setTabVisible(bool visible) = 0;
};

class MainShell : public QWidget {
    Q_OBJECT
public:
    enum class NavLayout { bar, rail, column };
    static constexpr int kTabCount = 11;

    explicit MainShell(AppController& controller, QWidget* parent = nullptr);
    ~MainShell() override;

    void applyModel();

    // ---- tabs and back ----
    QString tabSlug(int tab) const;

    void selectTab(int tab, bool record = true);

    // The side column of a pushed page, or null (the route sidebar).
    QWidget* routeSidebar(QWidget* context);
    static MainShell* registeredShell();

signals:
    void tabChanged(int tab);
    // A prompt the shell declined, with the reason it gave the controller.
    void promptDeclined(const QString& prompt, const QString& reason);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The most tabs back remembers; older ones are dropped.
    static constexpr int kMaxOrigins = 32;

    // ---- navigation as the views draw it ----
    struct NavEntry {
        int tab;
        char16_t glyph;
        const char* labelKey;
        const char* shortLabelKey;
        bool footer;
    };
    static const QList<NavEntry>& navEntries();
    QList<NavEntry> visibleEntries() const;
    QString navLabel(const NavEntry& entry) const;
    // Whether nothing is pushed over the shell and no dialog is open.
    bool routeIsCurrent() const;
    AccountMode accountMode() const;
    void openUpdateNotice();

    // tabs and navigation (main_shell.cpp)
    // The entry drawn as current: a sub-tab's parent, else the tab itself.
    int navHighlight() const;
    // A tab the server side offers (the quests, the Telegram, second-device and
    // site documents) that it does not offer now.
    bool serverTabGone(int tab) const;
    // A server tab whose offer this run does not know yet (the last run's
    // word not read back, no content reply): its row's place is held.
    bool serverRowPending(int tab) const;
    // The chips of the entries by tab.
    QHash<int, NavChip> chips() const;
    // The tab back leads to when no origin is left: the tab's parent, else home.
    static int goneTarget(int tab);
    void backFromOrigin();
    // The back pill: the shown tab's sub-page step first, else the origins.
    void onBackPill();
    void onNavSelected(int tab);
    static const NavEntry* entryOf(int tab);
    void buildTabs();
    void firstShow();
    void connectSignals();
    void noteOrigin(int newTab);
    void relayout();
    RouteStack* routes() const;
    void pushPage(QWidget* page);
    void leaveGoneTab();

    // prompts (main_shell_modals.cpp)
    bool updateHoldsTheScreen() const;
    // The first reason that keeps a broadcast back, if any.
    std::optional<QString> broadcastBlocker() const;
    void onUpdateState();
    QCoro::Task<> openUpdateNoticeTask();
    QCoro::Task<> runUpdateDialog();
    void onUpdateDialogClosed();
    // A dialog of the shell other than the update is on screen: a second one
    // opened over it would take the input from the first.
    bool otherDialogOnScreen() const;
    // Runs what waited for such a dialog to close.
    void onOtherDialogClosed();
    // The account row: a guest signs in, an account opens the profile tab.
    void onAccountRow();
    void releaseDeferredOffer();
    void releaseDeferredTrialPaywall();
    void quitApp();
    void onOfferPrompt();
    QCoro::Task<> showOfferPromoWhenVisible(PromoOffer offer);
    void releaseHiddenOffer();
    void showOfferPromo(const PromoOffer& offer);
    QCoro::Task<> awaitOfferPromo(QPointer<QWidget> page);
    void onTrialPaywallRequested();
    void onCheckoutSheetRequested();
    void onBroadcastPrompt();
    QCoro::Task<> showBroadcastWhenFree(BroadcastNotice notice);
    void declineBroadcast(const BroadcastNotice& notice, const QString& reason);
    void onEmailGateRequested();
    QCoro::Task<> showEmailGateWhenFree();
    void onEndedSessions();
    QCoro::Task<> showEndedSessionsWhenFree();
    void onTrayHintBanner();
    // A link or folder the desktop would not open: the bar that says so and
    // offers the address or path for copying.
    void onNotOpened();
    bool updateMandatory() const;
    bool windowVisibleNow() const;
    void startDetached(QCoro::Task<> task, const QString& what);

    // navigation views (main_shell_nav.cpp)
    // Everything the navigation in `layout` shows, as one text: equal texts
    // draw the same column or bar. `routeContext` as for sideNav.
    QString navShownKey(NavLayout layout, QWidget* routeContext) const;
    QWidget* sideNav(bool expanded, QWidget* routeContext);
    QWidget* bottomNav();
    void openMoreSheet(bool barShowsMobile);
    void runMoreChoice(const QString& id);

    AppController& controller_;
    QStackedWidget* stack_ = nullptr;
    QList<QWidget*> screens_;
    QWidget* body_ = nullptr;          // the scopes around the stack
    BackHost backHost_;
    DetailBackScope* backScope_ = nullptr;
    BackCorner* corner_ = nullptr;
    QWidget* nav_ = nullptr;           // the side column or the bottom bar
    NavLayout layout_ = NavLayout::column;
    int tab_ = 0;
    QList<int> origins_;
    bool shown_ = false;
    bool mounted_ = false;
    bool goneCheckPending_ = false;
    QString navKey_;   // what the navigation in place shows
    int updateListenerId_ = 0;

    bool updateDialogOpen_ = false;
    bool offerPromoOpen_ = false;
    bool updateAfterOffer_ = false;
    bool updateAfterDialog_ = false;
    bool emailGateAfterDialog_ = false;
    bool endedSessionsOpen_ = false;
    bool emailGateOpen_ = false;
    bool broadcastOpen_ = false;
    std::optional<PromoOffer> deferredOffer_;
    std::optional<PromoOffer> hiddenOffer_;
    AnimationValue* pulse_ = nullptr;
    AnimationValue* navWidth_ = nullptr;
    double navFrom_ = 0;   // logical widths the column moves between
    double navTo_ = 0;
    void placeChildren();
};
