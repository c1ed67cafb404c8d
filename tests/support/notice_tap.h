// Opens a notice bar's details as a user does: a tap on the bar. The details
// dialog is laid into the bar's window, so it is looked up there.
#pragma once

#include "ui/design_variants.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/text_label.h"

#include <QCoreApplication>
#include <QList>
#include <QMouseEvent>

// The details dialog the tap opened, or null when the bar opened none.
inline NoticeDialog* tapForDetails(NoticeBanner* bar)
{
    const QPointF at = QRectF(bar->rect()).center();
    const QPointF global = bar->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    QCoreApplication::sendEvent(bar, &release);
    NoticeDialog* opened = nullptr;
    for (NoticeDialog* d : bar->window()->findChildren<NoticeDialog*>(QStringLiteral("notice_bar_details")))
        if (!d->isHidden())
            opened = d;
    return opened;
}

// A notice dialog's buttons as drawn: the action, when it has one, then close.
inline QList<KitButton*> noticeDialogButtons(const NoticeDialog* dialog)
{
    QList<KitButton*> buttons;
    for (const char* name : {"notice_dialog_action", "notice_dialog_close"})
        if (auto* button = dialog->findChild<KitButton*>(QLatin1String(name)))
            buttons << button;
    return buttons;
}

// The text a banner draws below its title (styled text is told by its spoken label).
inline QString noticeBannerText(const NoticeBanner* banner)
{
    QWidget* view = banner->findChild<QWidget*>(QStringLiteral("notice_banner_text"));
    if (!view)
        return {};
    if (auto* plain = qobject_cast<TextLabel*>(view))
        return plain->text();
    return view->accessibleName();
}
