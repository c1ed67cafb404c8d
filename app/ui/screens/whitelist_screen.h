// The split-tunnel tab: the user's own lists of applications and sites that
// go direct, past the tunnel, with the server's bypass list above them.
//
// The screen keeps no copy of the rules: every build reads
// `AppController::splitTunnel`, every change is a new `SplitTunnelRules`
// handed to `AppController::setSplitTunnel`, and the signals of what it shows
// rebuild the screen.
#pragma once

#include "core/bypass_list.h"
#include "core/split_tunnel.h"
#include "ui/main_shell.h"
#include "ui/strings.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/layout.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class AppController;
class ConnectionFacade;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SplitTunnelFacade;
struct FieldDecoration;
class KitButton;
class KitTextField;
class QScrollArea;
class QVBoxLayout;
class RefreshCoalescer;
class ScrollFade;

// The picture of an app key: its icon when a listing found one, else a
// rounded tile with the first character of its display name.
class AppGlyph : public QWidget {
    Q_OBJECT
public:
    AppGlyph(const QString& key, double size = 36, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QString letter_;   // drawn on the tile; empty when the icon is drawn
};

// A ready-made site list the user applies or removes with one tap.
struct SplitTunnelPreset {
    QString id;
    QString ruName;
    QString enName;
    QStringList apps;    // none on this platform
    QStringList sites;   // canonical host names
};

// "ru_banks", "ru_gov", "ru_shops" and "ru_media", in this order.
const QList<SplitTunnelPreset>& splitTunnelPresets();

// How much of a preset the rules hold.
enum class PresetFit { none, partial, applied };
PresetFit presetFit(const SplitTunnelPreset& preset, const SplitTunnelRules& rules);

// The pager's window over `pages` pages around `page`: page indexes, with
// nothing for a gap ("…").
QList<std::optional<int>> pagerWindow(int page, int pages);

class WhitelistScreen : public QWidget, public ShellTab {
    Q_OBJECT
public:
    explicit WhitelistScreen(AppController& controller, QWidget* parent = nullptr);
    ~WhitelistScreen() override;

    void setTabVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Takes an entry out of its list, with the undo on the message bar.
    QCoro::Task<> remove(QString value, bool isApp);
    static constexpr int kSearchFrom = 9;
    static constexpr int kPageRows = 10;
    static constexpr Millis kBarDuration{5000};
    // The operations of the tab.
    QCoro::Task<> clearAll();
    QCoro::Task<> togglePreset(SplitTunnelPreset preset);
    QCoro::Task<> openPicker();
    QCoro::Task<> openSiteDialog();
    // Adds the sites of `text`; the error text, or nothing on success.
    QCoro::Task<std::optional<QString>> addSites(QString text);
    // Adds picked app keys (the picker's answer).
    QCoro::Task<> addApps(QStringList keys);

    struct Entry {
        QString value;
        bool isApp = false;
    };

    Strings strings() const;
    FieldDecoration searchDecoration() const;
    void rebuild();
    // Scrolls so that `anchor` (in the new column) stands `viewportY` from the top of the list again.
    void keepInPlace(QWidget* anchor, int viewportY);
    QWidget* buildReconnectNotice();
    QWidget* buildEnableCard(const SplitTunnelRules& rules);
    QWidget* buildServerCard(const SplitTunnelRules& rules);
    QWidget* buildPresetStrip(const SplitTunnelRules& rules);
    QWidget* buildCaptionRow(const SplitTunnelRules& rules);
    QWidget* buildAddButtons(bool primary);
    void buildList(QVBoxLayout* column, const SplitTunnelRules& rules);
    QList<Entry> entries(const SplitTunnelRules& rules, bool filtering) const;

    QCoro::Task<> save(SplitTunnelRules rules);
    QCoro::Task<bool> saveAdded(SplitTunnelRules before, SplitTunnelRules after);
    QString withAutoEnable(const QString& text, bool autoEnabled) const;
    QString summary(int added, int duplicates, int overLimit, int invalid = 0) const;
    void snack(const QString& text, std::optional<SplitTunnelRules> undoTo = std::nullopt);
    void revealEntry(int index);
    void saveDetached(SplitTunnelRules rules);
    // Starts a task nobody awaits; its failure goes to the app log.
    void detach(QCoro::Task<> task, const QString& what);
    void setQuery(const QString& text);
    void placeSearchClear();
    void setPage(int page);
    // After a page turn: the entries card in sight, its first row and its pager.
    void showEntries();
    QCoro::Task<> reconnect();
    // Once the connect a reconnect handed on has ended: the notice goes and a message says how.
    void settleReconnect();
    bool showsServerGroups() const;

    // What the site list and the presets (whitelist_sites.cpp) use of the controller, too.
    ScreenFacade& screen_;
    SplitTunnelFacade& splitTunnel_;
    SettingsFacade& settings_;
    ConnectionFacade& connection_;
    ServicesFacade& services_;
    QString query_;
    int page_ = 0;
    bool visible_ = false;
    KitTextField* search_ = nullptr;
    KitButton* searchClear_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    ScrollFade* fade_ = nullptr;
    QPointer<QWidget> content_;
    // The tile just pressed, kept where it stands by the next rebuild.
    std::optional<QString> anchorKey_;
    // A page of the list was chosen: the next rebuild shows that page.
    bool pageTurned_ = false;
    // A reconnect started from the notice runs: the notice stays with its button busy.
    bool reconnecting_ = false;
    bool reconnectHandedOn_ = false;
    // Under the back pill the title is held above the list, and the list
    // scrolls under a fade below it instead of under the pill.
    QPointer<QWidget> heldTitle_;
    bool builtUnderPill_ = false;
    // What the content was made from.
    BuiltFrom built_;
    std::optional<SplitTunnelRules> builtRules_;
    QStringList justAdded_;
    std::optional<ServerBypassList> builtList_;
    RefreshCoalescer* refresh_ = nullptr;
};
