// Opens a notice bar's details as a user does: a tap on the bar. The details
// dialog is laid into the bar's window, so it is looked up there.
#pragma once

#include "support/fill_recorder.h"
#include "ui/design_variants.h"
#include "ui/theme.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/text_label.h"

#include <QCoreApplication>
#include <QList>
#include <QMouseEvent>

#include <optional>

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

// The tone a banner shows. Told first by the colour its icon is drawn in (the
// compact form's glyph, the badge of a tile or a bar): the error and warning
// colours, the primary colour of info, the muted ink of neutral. An icon in
// an accent of its own leaves the box the compact form and the bar fill in
// the tone's light colour (a tile's box is the card's). None when neither shows one.
inline std::optional<NoticeTone> shownNoticeTone(NoticeBanner* banner)
{
    const AppThemeData& theme = AppTheme::of(banner);
    const StatusColors& status = StatusColors::of(banner);
    QColor primaryWash = theme.scheme.primary;
    primaryWash.setAlphaF(0.10);
    struct Look {
        NoticeTone tone;
        QColor ink;
        QColor fill;
    };
    const Look looks[] = {
        {NoticeTone::danger, status.error, status.errorBg},
        {NoticeTone::warn, status.warn, status.warnBg},
        {NoticeTone::info, theme.scheme.primary, primaryWash},
        {NoticeTone::neutral, theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface),
         theme.scheme.surfaceContainer.isValid() ? theme.scheme.surfaceContainer : theme.scheme.surface},
    };
    QWidget* icon = banner->findChild<QWidget*>(QStringLiteral("notice_badge"));
    if (!icon)
        icon = banner->findChild<QWidget*>(QStringLiteral("notice_banner_icon"));
    const QList<QColor> inks = icon ? paintedColours(icon).inks : QList<QColor>();
    for (const Look& look : looks)
        if (!inks.isEmpty() && inks.last() == look.ink)
            return look.tone;
    if (banner->objectName() == QLatin1String("notice_tile"))
        return std::nullopt;
    FillRecorder box(banner->size());
    banner->render(&box, QPoint(), QRegion(), QWidget::RenderFlags());
    for (const Look& look : looks)
        if (!box.fills().isEmpty() && box.fills().first() == look.fill)
            return look.tone;
    return std::nullopt;
}

// The kit tone a notice dialog shows: the one whose colours its icon badge is
// painted in; none without a badge or in colours of no tone.
inline std::optional<G3Tone> shownDialogTone(NoticeDialog* dialog)
{
    auto* badge = dialog->findChild<G3Badge*>();
    if (!badge)
        return std::nullopt;
    const PaintedColours painted = paintedColours(badge);
    if (painted.fills.isEmpty() || painted.inks.isEmpty())
        return std::nullopt;
    for (G3Tone tone : {G3Tone::brand, G3Tone::success, G3Tone::warn, G3Tone::error, G3Tone::neutral}) {
        const ToneColors colors = g3ToneColors(badge, tone);
        if (painted.fills.first() == colors.background && painted.inks.last() == colors.foreground)
            return tone;
    }
    return std::nullopt;
}
