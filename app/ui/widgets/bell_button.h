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
    BellButton(QString tooltip, bool unread, std::function<void()> onTap, QWidget* parent = nullptr,
               TimerFactory timers = defaultTimerFactory());
    ~BellButton() override;

    bool unread() const { return unread_; }
    void setUnread(bool unread);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr Millis kTooltipDelay{400};

    void setTooltipText(const QString& tooltip);
    void placeDot();

    bool unread_;
    std::function<void()> onTap_;
    QWidget* dot_ = nullptr;
};
