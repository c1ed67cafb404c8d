// Stand-in for the promotions' benefit pulse until that decoration lands: it
// holds a badge still and keeps what the real one reads (whether to pulse and
// the badge's place in a row, which delays its pulse by 180 ms per index).
#pragma once

#include <QVBoxLayout>
#include <QWidget>

class BenefitPulse : public QWidget {
    Q_OBJECT
public:
    BenefitPulse(QWidget* child, bool pulse, int index, QWidget* parent = nullptr)
        : QWidget(parent), child_(child), pulse_(pulse), index_(index)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QWidget* child() const { return child_; }
    bool pulse() const { return pulse_; }
    int index() const { return index_; }

private:
    QWidget* child_;
    bool pulse_;
    int index_;
};
