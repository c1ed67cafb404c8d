#include "ui/stand_ins/main_shell.h"

#include "ui/theme.h"

#include <QPainter>

MainShell::MainShell(AppController& controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("main_shell"));
}

void MainShell::applyModel()
{
    update();
}

void MainShell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::of(this).pageBackground);
}
