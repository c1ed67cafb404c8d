#include "ui/widgets/animation_value.h"

#include <QVariantAnimation>

#include <algorithm>

AnimationValue::AnimationValue(Millis duration, QEasingCurve curve, bool repeatReverse, QObject* parent)
    : QObject(parent), duration_(duration), curve_(std::move(curve)), repeatReverse_(repeatReverse)
{
}

void AnimationValue::start()
{
    if (timed_) {
        timed_->stop();
        timed_->deleteLater();
    }
    running_ = true;
    land(0);
    auto* animation = new QVariantAnimation(this);
    timed_ = animation;
    animation->setDuration(static_cast<int>(duration_.count()));
    animation->setStartValue(0.0);
    animation->setKeyValueAt(repeatReverse_ ? 0.5 : 1.0, 1.0);
    if (repeatReverse_) {
        // Forth and back in one loop, each half with the curve.
        animation->setDuration(static_cast<int>(2 * duration_.count()));
        animation->setEndValue(0.0);
        animation->setLoopCount(-1);
    }
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        land(curve_.valueForProgress(v.toDouble()));
    });
    connect(animation, &QVariantAnimation::finished, this, [this] { setValue(1); });
    animation->start();
}

void AnimationValue::stop()
{
    if (timed_)
        timed_->stop();
    running_ = false;
}

void AnimationValue::setValue(double value)
{
    land(std::clamp(value, 0.0, 1.0));
    if (!repeatReverse_ && value_ >= 1 && running_) {
        running_ = false;
        emit finished();
    }
}

void AnimationValue::land(double value)
{
    if (value == value_)
        return;
    value_ = value;
    emit valueChanged(value_);
}
