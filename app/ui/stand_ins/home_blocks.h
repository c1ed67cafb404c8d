// Placeholders of the home screen's blocks that are built later: the error
// tile, the gate block, the action slot's contents and the top notices, the
// promo card, the plan block, the service-icons strip, the bell and the
// page padding. Each shows its key and a line of text so the layout can be
// seen; they take the arguments the real blocks will take.
#pragma once

#include "core/sub_notices.h"

#include "ui/screens/home_screen/home_parts.h"
#include "ui/state/plan_block.h"
#include "ui/strings.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class AppController;

// A card with one line of text, keyed by `key`.
class HomeStandInBlock : public QWidget {
    Q_OBJECT
public:
    HomeStandInBlock(const QString& key, QString text, double height, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    double height_;
};

class ErrorTile : public HomeStandInBlock {
    Q_OBJECT
public:
    ErrorTile(AppController& controller, double width, QWidget* parent = nullptr);
    double tileWidth() const { return width_; }

private:
    double width_;
};

class GateBlock : public HomeStandInBlock {
    Q_OBJECT
public:
    GateBlock(const PlanBlockModel& model, const Strings& strings, std::function<void(PlanAction)> onAction,
              QWidget* parent = nullptr);
};

class PromoCard : public HomeStandInBlock {
    Q_OBJECT
public:
    PromoCard(AppController& controller, bool hasRoom, QWidget* parent = nullptr);
};

class PlanBar : public HomeStandInBlock {
    Q_OBJECT
public:
    PlanBar(const PlanBlockModel& model, const Strings& strings, std::function<void(PlanAction)> onAction,
            bool quietCta, std::optional<QDateTime> until, bool endingSoon, QWidget* parent = nullptr);
};

class ServiceIconsStrip : public HomeStandInBlock {
    Q_OBJECT
public:
    ServiceIconsStrip(bool lit, const QString& text, const QString& linkText, QWidget* parent = nullptr);
};

class BellButton : public HomeStandInBlock {
    Q_OBJECT
public:
    BellButton(const QString& label, bool unread, std::function<void()> onPress, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onPress_;
};
