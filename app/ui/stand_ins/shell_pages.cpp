#include "ui/stand_ins/shell_pages.h"

#include "ui/theme.h"

#include <QPainter>

StandInPage::StandInPage(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
}

void StandInPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::of(this).pageBackground);
}

StandInTab::StandInTab(const QString& name, AppController&, bool takesVisible)
    : StandInPage(name), takesVisible_(takesVisible)
{
}
