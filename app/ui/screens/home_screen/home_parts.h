// The home screen's parts and the rules they share: the three derived
// states (visual state, pay gate, dial state), the home kind, the plan-action
// dispatcher, the layout arithmetic, the dial and its painter, the words
// around the dial and the location plate. Everything here is derived from
// the controller on each build; the views hold only animation state.
#pragma once

#include "core/connection_state.h"
#include "core/timers.h"
#include "core/locations_api.h"
#include "ui/state/plan_block.h"
#include "ui/strings.h"
#include "ui/theme.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class AppController;
class BellButton;
class NoticeBarScope;
class QPainter;
class QVariantAnimation;

using HomeClock = std::function<QDateTime()>;

// ---- what the home screen opens elsewhere ---------------------------------------

struct TrafficOutDialog {
    QString title;
    QString text;
    QString closeText;
    QString actionText;
    PlanAction action = PlanAction::none;
};

// The pages, sheets and dialogs of other screens that the home screen opens.
// The screen fills every hook left empty with its own default.
struct HomeHooks {
    std::function<void()> openAuth;          // the sign-in page, log-in entry
    std::function<void()> openDevices;       // the devices page in a detail route
    std::function<void()> openSystemCheck;   // the system check page in a detail route
    std::function<void()> openNotices;       // the notices list behind the bell
    std::function<void()> showRenewOrOffer;  // the renewal sheet
    std::function<void()> runUpdateCheck;
    std::function<void()> openLocationPicker;
    std::function<void(const TrafficOutDialog&)> showTrafficOutDialog;
    std::function<void(const QString& url)> openUrl;   // a web page in the browser
};

// A single-child layout that keeps its child at most `maxWidth` wide
// (logical pixels, centred) and asks the child's height for the capped width.
class SlotWidthCap : public QLayout {
public:
    explicit SlotWidthCap(double maxWidth, QWidget* parent = nullptr);
    ~SlotWidthCap() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    int cap() const;

    double maxWidth_;
    QLayoutItem* item_ = nullptr;
};

// The hooks with every empty one bound to the home screen's default.
HomeHooks completeHomeHooks(HomeHooks hooks, QWidget* context, AppController& controller);

// ---- derived states ------------------------------------------------------------------

// The machine state as the screen shows it: a connect under way reads as
// connecting before the machine moved, and an error during reconnect
// persistence reads as connecting.
VpnConnectionState visualState(const AppController& controller);
// The plan block model while it says the account cannot connect (e1-e4)
// and the screen is disconnected or in error.
std::optional<PlanBlockModel> payGate(const AppController& controller);
// Disconnected under a gate, else the visual state.
VpnConnectionState dialState(const AppController& controller);

enum class ActionKind {
    error, keyringLocked, trialError, activating, subRefreshFailed, blocked, adapterRetry, first, browserExt, browserFixed,
    telegramProxy, telegramFixed, locationFallback, subNotice, broadcast, none
};

// The facts the home kind is decided on, read from the controller.
struct HomeFacts {
    VpnConnectionState visual = VpnConnectionState::disconnected;
    bool gate = false;
    bool trialError = false;
    bool keyringLocked = false;   // the stored session is behind a locked keyring
    bool activating = false;
    bool subRefreshFailed = false;
    bool tunnelBlocked = false;
    bool adapterNotReady = false;
    bool firstConnectDone = false;
    bool browserHeld = false;   // an extension or a policy holds the browser's proxy
    bool browserFixed = false;
    bool telegramProxy = false;
    bool telegramFixed = false;
    bool locationNotice = false;
    bool subNotice = false;
    bool subNoticeRepeatsBlock = false;
    bool broadcast = false;
};

// The home kind and what goes with it; the view is in action_slot.
class ActionSlot : public QWidget {
    Q_OBJECT
public:
    ActionSlot(AppController& controller, HomeHooks hooks, QWidget* parent = nullptr);

    static ActionKind kindOf(const HomeFacts& facts);
    static ActionKind kindOf(const AppController& controller, const QDateTime& now = QDateTime::currentDateTime());
    // The kinds whose slot shows a button of its own.
    static bool hasButton(const AppController& controller, const QDateTime& now = QDateTime::currentDateTime());
    static bool isNotice(ActionKind kind);
    // The header row's notice for the kind; null for the others.
    static QWidget* noticeOf(AppController& controller, const HomeHooks& hooks, ActionKind kind, QWidget* parent);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static HomeFacts factsOf(const AppController& controller, const QDateTime& now);
    // An ended-subscription notice is not shown while the gate says the same.
    static bool subNoticeRepeatsBlock(const AppController& controller, const QDateTime& now);
    QWidget* build(AppController& controller, const HomeHooks& hooks);

    ActionKind kind_;
    // The space above the content (logical px).
    double topGap_ = 0;
    QWidget* content_ = nullptr;
};

// Refreshes the subscription; a subscription failure ends quietly (the
// controller's own state shows it), any other error goes on.
QCoro::Task<> retrySubscription(AppController* controller);
// The same rule around any refresh task.
QCoro::Task<> quietOnSubscriptionFailure(QCoro::Task<> refresh);

// ---- the error tile, the gate and the smaller blocks ----------------------------------------

// The repair problem while install files are missing, else the connect failure text.
QString errorLabel(const AppController& controller);

// The one button of the error block that can help with the failure.
enum class ErrorMainAction {
    accessDenied, renewal, settingsReset, adapterHard, repairSite, repair, systemCheck, retry, autoLocation
};

struct ErrorBlockModel {
    std::optional<QString> locationTitle;   // names the chosen location that did not answer
    QString text;
    ErrorMainAction main = ErrorMainAction::retry;
    QString mainText;
    QString mainKey;   // empty: the button has no key
    bool mainEnabled = true;
};
ErrorBlockModel errorBlockOf(const AppController& controller);

// Resets the settings file; a failure shows "settings_reset_failed" for 10 s
// on the window's message host while `context` is still there.
QCoro::Task<> resetSettings(QPointer<QWidget> context, AppController* controller);

// The failure text, the button that can help, cancel, and a support link.
class ErrorBlock : public QWidget {
    Q_OBJECT
public:
    ErrorBlock(AppController& controller, HomeHooks hooks, bool inTile, QWidget* parent = nullptr);

private:
    void runMain();

    AppController& controller_;
    HomeHooks hooks_;
    ErrorBlockModel model_;
};

// The card that holds the error block under the state lines.
class ErrorTile : public QWidget {
    Q_OBJECT
public:
    ErrorTile(AppController& controller, HomeHooks hooks, double width, QWidget* parent = nullptr);
    double tileWidth() const { return width_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double width_;
    ErrorBlock* block_;
};

// Replaces the state lines while the account cannot connect at all.
class GateBlock : public QWidget {
    Q_OBJECT
public:
    GateBlock(const PlanBlockModel& model, const Strings& strings, std::function<void(PlanAction)> onAction,
              QWidget* parent = nullptr);
};

// A message in the error colour and one tonal button.
class RetryBlock : public QWidget {
    Q_OBJECT
public:
    RetryBlock(const QString& message, const QString& buttonText, std::function<void()> onPress,
               const QString& buttonKey = {}, QWidget* parent = nullptr);
};

// The machine cannot run the tunnel: a line and the system check.
class BlockedHint : public QWidget {
    Q_OBJECT
public:
    BlockedHint(AppController& controller, HomeHooks hooks, QWidget* parent = nullptr);
};

// A quiet box with an icon and one or two lines of text.
class FirstConnectHint : public QWidget {
    Q_OBJECT
public:
    explicit FirstConnectHint(const QString& text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// The card a server content document places near the bottom of the page.
class PromoCard : public QWidget {
    Q_OBJECT
public:
    PromoCard(AppController& controller, bool hasRoom, QWidget* parent = nullptr);
    // Whether there is anything to show (a document, not dismissed, room).
    bool shown() const { return shown_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    bool shown_ = false;
    QWidget* card_ = nullptr;
};

// ---- plan actions -------------------------------------------------------------------

// The UI click word of an action; nothing for `none`.
std::optional<QString> planActionWord(PlanAction action);
// Records the click with the screen "home", then acts.
void onPlanAction(AppController& controller, const HomeHooks& hooks, PlanAction action);

// ---- layout ---------------------------------------------------------------------------

struct HomeSizing {
    double width = 0;       // w: the content width inside the side padding
    double dial = 216;
    double topGap = 8;
    double rest = 0;
    bool promoRoom = false;
    double tileWidth = 0;   // the error tile's width
};

// From the page's height and width (logical pixels) and its side padding.
HomeSizing homeSizing(double height, double width, double hpad, bool gate, bool stripRoom);

// ---- the dial -----------------------------------------------------------------------------

enum class DialPressStep { signIn, checkout, renew, accessDenied, disconnect, trafficOut, toggle };

// True when the plan's traffic is used up and its reset has not come yet.
bool trafficOutBlocksConnect(const AppController& controller, const PlanBlockModel& model, const QDateTime& now);
// The step a press takes (after its click is recorded).
DialPressStep dialPressStep(const AppController& controller, const QDateTime& now);
TrafficOutDialog trafficOutDialogOf(const AppController& controller, const PlanBlockModel& model);
// Records the click and takes the step.
void pressDial(AppController& controller, const HomeHooks& hooks, const QDateTime& now);

// The painter's inputs.
struct DialInputs {
    VpnConnectionState state = VpnConnectionState::disconnected;
    QColor ringColor;
    QColor primary;
    bool dark = false;
    QColor trackColor;
    QColor rimColor;
    std::array<QColor, 2> faceColors;
    QColor iconColor;
    double iconOpacity = 1.0;
    double scale = 1.0;
    double glow = 0.0;
    double breath = 0.0;
    double spin = 0.0;
    double enter = 1.0;

    bool operator==(const DialInputs&) const = default;
};

// Paints the dial into `square` (designed at 216 px, scaled to its side).
void paintDial(QPainter& painter, const QRectF& square, const DialInputs& in);
// How many times the dial's still layers were drawn into their cached images.
int dialLayersDrawn();

// The accent of a dial state.
QColor dialAccent(VpnConnectionState state, const AppThemeData& theme, const StatusColors& palette);
// The painter's inputs of a state with the animation values given.
DialInputs dialInputsOf(VpnConnectionState state, bool gated, const AppThemeData& theme,
                        const StatusColors& palette, QColor ringColor, double spin, double breath, double enter,
                        double h);

class ConnectButton : public QWidget {
    Q_OBJECT
public:
    ConnectButton(AppController& controller, HomeHooks hooks, double size, bool gated, HomeClock clock,
                  QWidget* parent = nullptr);

    // A new configuration from the home build.
    void configure(double size, bool gated);

    double dialSize() const { return size_; }

    // Where the tooltip's delay is timed (the program's timers unless set).
    void setTimers(TimerFactory timers) { timers_ = std::move(timers); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void press();
    static constexpr Millis kTooltipDelay{600};
    // The painter's inputs at the animations' current values.
    DialInputs inputs() const;
    // What the dial's tooltip and its name to a screen reader say.
    QString tooltipText() const;
    bool disconnectMode() const;
    void setHovering(bool hovering);
    void setPressed(bool pressed);
    void build();
    void syncRingAnimations(bool busy);
    bool breathes() const;
    void armTooltip();
    void dropTooltip();
    double enterValue() const;
    // Pauses an animation just started while the dial cannot be seen.
    void holdIfHidden(QVariantAnimation* animation);

    AppController& controller_;
    HomeHooks hooks_;
    double size_;
    bool gated_;
    HomeClock clock_;
    bool hovering_ = false;
    bool pressed_ = false;
    VpnConnectionState lastState_;
    QVariantAnimation* spin_;
    QVariantAnimation* breath_;
    QVariantAnimation* enter_;
    QVariantAnimation* colour_;
    QVariantAnimation* h_;
    // The press splash: it spreads from the press (200 ms) and fades after the release.
    QVariantAnimation* ink_;
    QVariantAnimation* inkFade_;
    QPointF inkAt_;
    TimerFactory timers_ = defaultTimerFactory();
    std::unique_ptr<OneShotTimer> tip_;
    class AnimationsLive* live_ = nullptr;
    // What the last paint showed: a build that changes none of it paints nothing.
    std::optional<std::pair<DialInputs, QRectF>> painted_;
    QString announced_;   // the state last told to a screen reader
};

// ---- words around the dial ---------------------------------------------------------------

struct Term {
    std::optional<int> days;
    std::optional<QDateTime> until;
    bool endingSoon = false;
    PlanAction action = PlanAction::plans;

    static Term of(const AppController& controller, const std::optional<PlanBlockModel>& model);
    bool operator==(const Term&) const = default;
};

struct DaysPillModel {
    QString text;
    std::optional<QString> tooltip;
    PlanAction action = PlanAction::plans;

    friend bool operator==(const DaysPillModel&, const DaysPillModel&) = default;
};
std::optional<DaysPillModel> daysPillOf(const Term& term, const Strings& strings);

// Local "1 August, 14:05" (English form in English).
QString longDateTime(const QDateTime& time, AppLanguage language);
QString stateLabel(const AppController& controller);
QColor stateColor(const AppThemeData& theme, const AppController& controller, const StatusColors& palette);
std::optional<QString> phaseLabel(const AppController& controller);
// "H:MM:SS" with unpadded hours.
QString formatTimer(std::chrono::seconds duration);
QString formatVolume(qint64 bytes, bool russian);
// The name of a location code in the UI language: the catalogue's, the
// built-in table's, or the code in upper case.
QString locationName(const AppController& controller, const QString& code);

// What the sub line shows; nothing at all in the error state.
struct SubLineContent {
    bool shown = false;
    QString text;
    bool timer = false;                 // the session timer, in tabular figures
    std::optional<QString> tooltip;
};
std::optional<QString> subLineHint(const AppController& controller, const std::optional<PlanBlockModel>& model);
SubLineContent subLineOf(const AppController& controller, const std::optional<PlanBlockModel>& model,
                         const QDateTime& now);

struct PlateModel {
    QString label;
    bool live = false;        // the success dot
    bool switching = false;   // the progress ring
    bool autoMark = false;
    std::optional<QString> flagCode;   // nothing: the plain icon
    std::optional<int> ping;
    QString tooltip;

    bool operator==(const PlateModel&) const = default;
};
// What the plate is decided on, read from the controller.
struct PlateFacts {
    std::optional<ServerLocation> chosen;     // the catalogue entry of the chosen code
    std::optional<QString> code;              // the chosen code; nothing for automatic
    std::optional<ServerLocation> autoInfo;   // the active node's location
    bool switching = false;
    bool fellBack = false;
    std::optional<ServerLocation> fallback;
    bool connected = false;
    std::function<std::optional<int>(const std::optional<QString>&)> pingOf;
};
PlateFacts plateFactsOf(const AppController& controller);
PlateModel plateOf(const PlateFacts& facts, const Strings& strings);
PlateModel locationPlateOf(const AppController& controller);

// The telemetry word of a top notice.
QString noticeWire(ActionKind kind);

// ---- the views around the dial ----------------------------------------------------------

// One line of text that cross-fades when it changes.
class FadingLine : public QWidget {
    Q_OBJECT
public:
    FadingLine(int durationMs, QWidget* parent = nullptr);
    void setLine(const QString& text, QColor color, bool tabular = false);
    // The type the line is drawn in: one of the theme's styles, read when
    // painting (a theme switch redraws it) and drawn at the route's scale.
    using StyleOf = TextStyle (*)(const AppThemeData&);
    void setStyleOf(StyleOf style) { styleOf_ = style; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // 0 when the change just happened, 1 once it has faded in.
    double fade() const;
    // The font the line is drawn in now.
    QFont drawnFont() const;
    StyleOf styleOf_ = nullptr;
    bool shown_ = false;   // a first line was set
    // A line as drawn at full opacity, in device pixels.
    struct LineImage {
        QString text;
        QColor color;
        bool tabular = false;
        QSize size;
        qreal dpr = 0;
        QString font;
        QImage image;
    };
    void drawLine(QPainter& p, const QString& text, const QColor& color, bool tabular) const;
    const QImage& lineImage(const QString& text, const QColor& color, bool tabular, qreal dpr);

    QString text_, old_;
    QColor color_, oldColor_;
    bool tabular_ = false, oldTabular_ = false;
    QVariantAnimation* fade_;
    QList<LineImage> images_;
};

class StateHeadline : public FadingLine {
    Q_OBJECT
public:
    explicit StateHeadline(QWidget* parent = nullptr);
};

class BusyRing;

class SubLine : public FadingLine {
    Q_OBJECT
public:
    explicit SubLine(QWidget* parent = nullptr, TimerFactory tipTimers = defaultTimerFactory());
    void setContent(const SubLineContent& content);

private:
    // The session timer's tip waits this long and stands above the line.
    static constexpr Millis kTipDelay{400};
};

class LocationPlateDot;
class LocationPlateLabel;

// The location plate: its live dot ("home_plate_dot"), flag, ring and label
// ("home_location_label") are views of their own over the painted plate.
class LocationPlate : public QWidget {
    Q_OBJECT
public:
    explicit LocationPlate(QWidget* parent = nullptr, TimerFactory tipTimers = defaultTimerFactory());
    void setModel(const PlateModel& model);
    QSize sizeHint() const override;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static constexpr Millis kTipDelay{500};
    // The label as drawn at the plate's current width (cut with an ellipsis
    // only when the plate has less room than it asked for).
    QString shownLabel() const;
    // The dot and the label at the plate's scale and width.
    void placeParts();
    void placeFlag();
    // The switching ring where the flag stands, at the same left edge.
    void placeRing();

    PlateModel model_;
    bool hovering_ = false;
    QWidget* flag_ = nullptr;
    BusyRing* ring_ = nullptr;
    LocationPlateDot* dot_ = nullptr;
    LocationPlateLabel* label_ = nullptr;
};

class DaysPill : public QWidget {
    Q_OBJECT
public:
    explicit DaysPill(DaysPillModel model, QWidget* parent = nullptr, TimerFactory tipTimers = defaultTimerFactory());
    const DaysPillModel& model() const { return model_; }
    // The width it asks for in logical pixels: the header lays it out at its scale.
    QSize sizeHint() const override;

signals:
    void tapped(PlanAction action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static constexpr Millis kTipDelay{400};
    // The text as drawn at the pill's width (cut with an ellipsis when it has no room).
    QString shownText() const;

    DaysPillModel model_;
};

// The 48 px row at the top: the days pill, the top notice and the bell.
class HeaderSlot : public QWidget {
    Q_OBJECT
public:
    // `timers` run the tip of the days pill.
    HeaderSlot(AppController& controller, HomeHooks hooks, QWidget* parent = nullptr,
               TimerFactory timers = defaultTimerFactory());
    void rebuild(const std::optional<DaysPillModel>& pill, ActionKind kind);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    AppController& controller_;
    HomeHooks hooks_;
    TimerFactory timers_;
    QPointer<DaysPill> pill_;
    QPointer<QWidget> notice_;
    QPointer<NoticeBarScope> scope_;   // around the notice: titled notices draw as a bar
    ActionKind noticeKind_ = ActionKind::none;
    BellButton* bell_ = nullptr;
};
