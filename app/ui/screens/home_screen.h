// The home screen, tab 0 of the main shell: the connect dial in the middle,
// the connection state in words under it, one slot for the one thing the
// user should act on now, the server location plate and, at the bottom, the
// plan block. It reads everything from the controller on every controller
// change and updates the widgets it has; a block is made again only when its
// kind or content changes. It keeps no copy of controller state.
#pragma once

#include "core/timers.h"
#include "ui/screens/home_screen/home_parts.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AppController;
class QScrollArea;
class QVariantAnimation;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    // `timers` drives the 1 s session ticker; `hooks` open the pages and
    // sheets of other screens (the shell hands its own).
    HomeScreen(AppController& controller, HomeHooks hooks = {}, QWidget* parent = nullptr,
               TimerFactory timers = defaultTimerFactory(), HomeClock clock = {});
    ~HomeScreen() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Brings every part up to date with the controller, keeping the widgets
    // whose kind and content did not change.
    void rebuild();
    void relayout();
    // The room (logical px) the action slot takes while it holds the
    // first-connect hint at `width`: the strip below keeps it free.
    double hintRoom(double width);
    void tick();
    void refreshIfShown();
    // The traffic figures live only in the sub line's tooltip.
    void refreshTrafficTip();
    void armTicker();
    void fadeSlotIn(const QString& key);
    // Puts `make`'s block in `block` when `wanted` (what the block is built
    // from) differs from the block's own; an empty `wanted` removes it.
    void replaceBlock(QPointer<QWidget>& block, QString& signature, const QString& wanted,
                      const std::function<QWidget*()>& make = {});

    AppController& controller_;
    HomeHooks hooks_;
    TimerFactory timers_;
    HomeClock clock_;
    HomeSizing sizing_;
    std::unique_ptr<OneShotTimer> ticker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    HeaderSlot* header_ = nullptr;
    ConnectButton* dial_ = nullptr;
    StateHeadline* headline_ = nullptr;
    SubLine* subLine_ = nullptr;
    QWidget* browserLine_ = nullptr;
    QPointer<QWidget> slot_;
    QPointer<QWidget> gate_;
    LocationPlate* plate_ = nullptr;
    QWidget* strip_ = nullptr;
    // A hint box never shown, measured for the room the slot may need.
    QPointer<FirstConnectHint> hintProbe_;
    double hintProbeScale_ = 0;
    QPointer<QWidget> promo_;
    QPointer<QWidget> planBar_;
    QString slotKey_;
    QString slotSig_;
    QString gateSig_;
    QString promoSig_;
    class RefreshCoalescer* refresh_ = nullptr;
    QVariantAnimation* slotFade_ = nullptr;
};
