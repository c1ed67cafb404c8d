// The bell of the home header: opens the notices list and carries a red dot
// while unread notices exist. Its tool tip waits 400 ms of hovering.
#pragma once

#include "core/timers.h"

#include <QAbstractButton>

#include <functional>
#include <memory>

class BellButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr Millis kTooltipDelay{400};

    BellButton(QString tooltip, bool unread, std::function<void()> onTap, QWidget* parent = nullptr,
               TimerFactory timers = defaultTimerFactory());
    ~BellButton() override;

    bool unread() const { return unread_; }
    void setUnread(bool unread);
    const QString& tooltipText() const { return tooltip_; }
    void setTooltipText(const QString& tooltip);
    // The hover tip is up (it shows 400 ms after the pointer came in).
    bool tooltipShowing() const { return tipShowing_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showTip();
    void hideTip();

    QString tooltip_;
    bool unread_;
    std::function<void()> onTap_;
    TimerFactory timers_;
    std::unique_ptr<OneShotTimer> tipTimer_;
    bool tipShowing_ = false;
    QWidget* dot_ = nullptr;
};
