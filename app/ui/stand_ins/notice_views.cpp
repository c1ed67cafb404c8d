#include "ui/stand_ins/notice_views.h"

#include "ui/state/app_controller.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

NoticePath::NoticePath(QString path, QString separator, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), separator_(std::move(separator))
{
    setObjectName(QStringLiteral("notice_path"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(path_, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    row->addWidget(label);
}

NoticeDialog::NoticeDialog(QString title, NoticeTone tone, QWidget* body, QList<Button> buttons, const QString& key,
                           QWidget* parent)
    : QDialog(parent), title_(std::move(title)), tone_(tone), body_(body), buttons_(std::move(buttons))
{
    setObjectName(key);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title_);
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(title_, this);
    heading->setObjectName(QStringLiteral("notice_dialog_title"));
    heading->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    if (body_) {
        body_->setParent(this);
        column->addWidget(body_);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (int i = 0; i < buttons_.size(); ++i) {
        auto* button = new QPushButton(buttons_[i].label, this);
        button->setObjectName(QStringLiteral("notice_dialog_button_%1").arg(i));
        connect(button, &QPushButton::clicked, this, [this, i] { press(i); });
        row->addWidget(button);
    }
    column->addLayout(row);
}

void NoticeDialog::press(int index)
{
    if (index < 0 || index >= buttons_.size())
        return;
    const std::function<void()> onPress = buttons_[index].onPress;
    if (onPress)
        onPress();
    accept();
}

BroadcastBanner::BroadcastBanner(AppController& controller, QWidget* parent)
    : QWidget(parent), notice_(controller.homeBroadcast())
{
    setObjectName(QStringLiteral("home_broadcast"));
}

QSize BroadcastBanner::sizeHint() const
{
    return {320, 40};
}

void BroadcastBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.card);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    p.setPen(theme.scheme.onSurface);
    p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, notice_ ? notice_->title : QString());
}
