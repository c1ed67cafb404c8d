// The thin rounded bar of how much of a limited plan's traffic is left. The
// home plan block, the my-plan view and the profile show it at their own
// height; the bar reads only the fraction left. A new parent that brings the
// same colours does not repaint it.
#pragma once

#include "ui/state/traffic_left.h"

#include <QColor>
#include <QWidget>

class QPainter;

class TrafficLeftBar : public QWidget {
    Q_OBJECT
public:
    TrafficLeftBar(TrafficLeft left, double height, bool exhausted, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct TrafficBarPainter {
        double fraction = 0;
        QColor trackColor;
        QColor fillColor;

        bool operator==(const TrafficBarPainter&) const = default;
        void paint(QPainter& painter, const QSizeF& size) const;
    };

    TrafficBarPainter painterOf() const;
    void refresh();

    TrafficLeft left_;
    double height_;
    bool exhausted_;
    TrafficBarPainter painter_;
};
