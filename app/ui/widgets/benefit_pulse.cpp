#include "ui/widgets/benefit_pulse.h"

#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>

BenefitPulse::BenefitPulse(QWidget* child, bool pulse, int index, QWidget* parent)
    : QWidget(parent), child_(child), pulse_(pulse), index_(index), run_(new AnimationValue(kRun, QEasingCurve::Linear,
                                                                                           false, this)),
      live_(new AnimationsLive(this))
{
    child_->setParent(this);
    child_->move(0, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(sizeHint());
    connect(run_, &AnimationValue::valueChanged, this, [this](double v) {
        // At rest the badge draws itself; during a run this view draws its picture.
        const bool moving = v > 0 && v < 1;
        child_->setVisible(!moving);
        update();
    });
    connect(live_, &AnimationsLive::changed, this, &BenefitPulse::onLive);
}

BenefitPulse::~BenefitPulse()
{
    startTimer_.reset();
    repeatTimer_.reset();
}

QSize BenefitPulse::sizeHint() const
{
    return child_->sizeHint();
}

void BenefitPulse::resizeEvent(QResizeEvent*)
{
    child_->setGeometry(rect());
}

void BenefitPulse::onLive(bool live)
{
    if (live == lastLive_)
        return;
    lastLive_ = live;
    startTimer_.reset();
    repeatTimer_.reset();
    if (!live)
        return;
    QPointer<BenefitPulse> self(this);
    startTimer_ = motionTimers(this)(kFirstDelay + kStagger * index_, [self] {
        if (self)
            self->fire();
    });
}

void BenefitPulse::fire()
{
    QPointer<BenefitPulse> self(this);
    repeatTimer_ = motionTimers(this)(kRepeat, [self] {
        if (self)
            self->fire();
    });
    if (!isVisible() || !pulse_ || !live_->isLive() || reduceMotion(this))
        return;
    run_->start();
}

void BenefitPulse::paintEvent(QPaintEvent*)
{
    const double v = run_->value();
    if (v <= 0 || v >= 1)
        return;
    const double s = v < 0.45 ? std::sin(std::numbers::pi * v / 0.45) : 0.0;
    // The badge's own pixels only: a grab would lay the window's background
    // under them, a square of the page's colour around a round badge.
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(child_->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    child_->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    p.translate(centre.x(), centre.y() - 2.5 * s);
    p.scale(1 + 0.1 * s, 1 + 0.1 * s);
    p.translate(-centre.x(), -centre.y());

    // The sweep lies over the badge's own pixels only.
    QPixmap lit = picture;
    {
        QPainter over(&lit);
        over.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        const double c = 1.6 * QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(v) - 0.3;
        const double w = lit.width() / lit.devicePixelRatio();
        QLinearGradient sweep(0, 0, w, 0);
        sweep.setColorAt(std::clamp(c - 0.22, 0.0, 1.0), QColor(255, 255, 255, 0));
        sweep.setColorAt(std::clamp(c, 0.0, 1.0), QColor(255, 255, 255, 153));
        sweep.setColorAt(std::clamp(c + 0.22, 0.0, 1.0), QColor(255, 255, 255, 0));
        over.fillRect(QRectF(0, 0, w, lit.height() / lit.devicePixelRatio()), sweep);
    }
    p.drawPixmap(0, 0, lit);
}
