// Placeholders of the home screen's blocks that are built later: the
// bell. Each shows its key and a line of text so
// the layout can be seen; they take the arguments the real blocks will take.
#pragma once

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

class BellButton : public HomeStandInBlock {
    Q_OBJECT
public:
    BellButton(const QString& label, bool unread, std::function<void()> onPress, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onPress_;
};
