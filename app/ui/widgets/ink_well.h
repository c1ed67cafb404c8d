// A tap target that shows the press and hover highlight of the kits: the
// on-surface colour over the content's background, clipped to the rounded
// corners, fading in and out over 200 ms.
#pragma once

#include <QWidget>

#include <functional>

class AnimationValue;

class InkWell : public QWidget {
    Q_OBJECT
public:
    InkWell(QWidget* child, double radius, std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The highlight's opacity now (0 when resting).
    double highlight() const;
    double target() const;
    void retarget();

    double radius_;
    std::function<void()> onTap_;
    AnimationValue* fade_;
    bool pressed_ = false;
    bool hovered_ = false;
    double from_ = 0;
    double to_ = 0;
};
