#include "ui/widgets/broadcast_view.h"

#include "ui/design_variants.h"
#include "ui/icons.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/notices_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/dialog_wait.h"

#include <QResizeEvent>
#include <QTimer>

namespace {

constexpr IconGlyph kOfferGlyph = Lucide::badgePercent;
constexpr IconGlyph kBroadcastGlyph = Lucide::megaphone;

const StatusColors& statusOf(const AppThemeData& theme)
{
    return theme.brightness == Brightness::dark ? StatusColors::dark() : StatusColors::light();
}

QColor mutedText(const AppThemeData& theme)
{
    return DesignVariants::muted(theme);
}

}  // namespace

NoticeTone broadcastBannerTone(BroadcastTone tone)
{
    switch (tone) {
    case BroadcastTone::info: return NoticeTone::info;
    case BroadcastTone::warn: return NoticeTone::warn;
    case BroadcastTone::danger: return NoticeTone::danger;
    case BroadcastTone::good: return NoticeTone::neutral;
    }
    return NoticeTone::info;
}

G3Tone broadcastDialogTone(BroadcastTone tone)
{
    switch (tone) {
    case BroadcastTone::info: return G3Tone::brand;
    case BroadcastTone::warn: return G3Tone::warn;
    case BroadcastTone::danger: return G3Tone::error;
    case BroadcastTone::good: return G3Tone::success;
    }
    return G3Tone::brand;
}

IconGlyph broadcastIcon(const BroadcastNotice& notice)
{
    return notice.button && notice.button->action == BroadcastAction::offer ? kOfferGlyph : kBroadcastGlyph;
}

QColor broadcastSpanColor(const AppThemeData& theme, BroadcastSpanTone tone, const QColor& neutral)
{
    const StatusColors& status = statusOf(theme);
    switch (tone) {
    case BroadcastSpanTone::neutral: return neutral;
    case BroadcastSpanTone::accent: return theme.scheme.primary;
    case BroadcastSpanTone::good: return status.success;
    case BroadcastSpanTone::warn: return status.warn;
    case BroadcastSpanTone::danger: return status.error;
    case BroadcastSpanTone::muted:
        if (neutral == theme.scheme.onSurface)
            return theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
        return theme.scheme.outline.isValid() ? theme.scheme.outline : theme.scheme.onSurface;
    }
    return neutral;
}

StyledText broadcastTextSpan(const AppThemeData& theme, const BroadcastNotice& notice, const QColor& neutral)
{
    StyledText text;
    for (const BroadcastSpan& span : notice.spans)
        text.runs << StyledRun{span.text, broadcastSpanColor(theme, span.tone, neutral), span.bold};
    return text;
}

// ---- the banner ----------------------------------------------------------------------------------------

BroadcastBanner::BroadcastBanner(AppController& controller, QWidget* parent)
    : QWidget(parent),
      notices_(facadeOf<NoticesFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller))
{
    setObjectName(QStringLiteral("home_broadcast"));
    // The banner follows the broadcast to show and its button; the clock ends
    // a broadcast that expires while it is up.
    notices_.connectHomeBroadcastChanged(this, [this] { refresh(); });
    screen_.connectMinuteTick(this, [this] { refresh(); });
    refresh();
}

void BroadcastBanner::refresh()
{
    std::optional<BroadcastNotice> next = notices_.homeBroadcast();
    if (next && notice_ && next->sameAs(*notice_) && banner_ &&
        banner_->hasAction() == notices_.broadcastButtonUsable(*next))
        return;
    notice_ = std::move(next);
    if (banner_) {
        banner_->hide();
        banner_->setParent(nullptr);
        banner_->deleteLater();
        banner_ = nullptr;
    }
    if (!notice_) {
        updateGeometry();
        return;
    }
    if (notice_->id != lastId_) {
        lastId_ = notice_->id;
        QPointer<BroadcastBanner> self(this);
        const BroadcastNotice shown = *notice_;
        QTimer::singleShot(0, this, [self, shown] {
            if (self && self->isVisible())
                self->notices_.noteBroadcastBannerShown(shown);
        });
    }
    const AppThemeData& theme = AppTheme::of(this);
    const Strings strings = screen_.strings();
    const BroadcastNotice notice = *notice_;
    NoticesFacade* notices = &notices_;
    NoticeBanner::Options o;
    o.title = notice.title;
    o.text = notice.plainText();
    o.richText = broadcastTextSpan(theme, notice, mutedText(theme));
    o.tone = broadcastBannerTone(notice.tone);
    if (notice.tone == BroadcastTone::good)
        o.accent = StatusColors::of(this).success;
    o.icon = broadcastIcon(notice);
    if (notice.button && notices_.broadcastButtonUsable(notice)) {
        o.actionLabel = notice.button->label;
        o.onAction = [notices, notice] { notices->runBroadcastAction(notice, QStringLiteral("home")); };
    }
    o.dismissTooltip = strings.get(QStringLiteral("broadcast_hide"));
    o.onDismiss = [notices, notice] { notices->hideBroadcastBanner(notice); };
    banner_ = new NoticeBanner(std::move(o), this);
    banner_->setGeometry(rect());
    banner_->show();
    updateGeometry();
}

QSize BroadcastBanner::sizeHint() const
{
    return banner_ ? banner_->sizeHint() : QSize(0, 0);
}

void BroadcastBanner::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (banner_)
        banner_->setGeometry(rect());
}

// ---- the dialog ----------------------------------------------------------------------------------------

G3Dialog::Options BroadcastDialog::frameOf(const BroadcastNotice& notice, const Strings& strings, bool showButton,
                                           const std::shared_ptr<BroadcastDialogOutcome>& outcome,
                                           const std::shared_ptr<QPointer<BroadcastDialog>>& self,
                                           const QWidget* context)
{
    const AppThemeData& theme = AppTheme::of(context);
    G3Dialog::Options f;
    f.icon = broadcastIcon(notice);
    f.tone = broadcastDialogTone(notice.tone);
    f.title = notice.title;
    f.titleKey = QStringLiteral("broadcast_modal_title");
    f.maxWidth = 480;
    f.outsideCloses = true;
    TextStyle style = theme.text.bodyLarge;
    style.color = mutedText(theme);
    style.height = 1.5;
    auto* text = new StyledTextLabel(broadcastTextSpan(theme, notice, mutedText(theme)), style);
    text->setObjectName(QStringLiteral("broadcast_modal_text"));
    text->setAccessibleName(notice.plainText());
    text->setAlignment(Qt::AlignHCenter);
    f.content = text;
    f.contentAlignment = Qt::AlignJustify;
    const QString closeLabel = strings.get(QStringLiteral("broadcast_close"));
    f.closeLabel = closeLabel;
    f.onClose = [self] {
        if (*self)
            (*self)->reject();
    };
    if (showButton && notice.button) {
        auto* act = new KitButton(KitButtonKind::filled, notice.button->label, [self, outcome] {
            outcome->acted = true;
            if (*self)
                (*self)->accept();
        });
        act->setObjectName(QStringLiteral("broadcast_action"));
        f.actions << act;
    } else {
        auto* close = new KitButton(KitButtonKind::filled, closeLabel, [self] {
            if (*self)
                (*self)->reject();
        });
        close->setObjectName(QStringLiteral("broadcast_close"));
        f.actions << close;
    }
    if (notice.repeat != BroadcastRepeat::once) {
        auto* box = new KitCheckBox(strings.get(QStringLiteral("broadcast_never_again")));
        box->setObjectName(QStringLiteral("broadcast_never_again"));
        f.footer = box;
    }
    return f;
}

BroadcastDialog::BroadcastDialog(BroadcastNotice notice, Strings strings, bool showButton,
                                 std::shared_ptr<BroadcastDialogOutcome> outcome, QWidget* parent)
    : BroadcastDialog(std::move(notice), std::move(strings), showButton, std::move(outcome), parent,
                      std::make_shared<QPointer<BroadcastDialog>>())
{
}

BroadcastDialog::BroadcastDialog(BroadcastNotice notice, Strings strings, bool showButton,
                                 std::shared_ptr<BroadcastDialogOutcome> outcome, QWidget* parent,
                                 std::shared_ptr<QPointer<BroadcastDialog>> self)
    : BroadcastDialog(outcome, self, frameOf(notice, strings, showButton, outcome, self, parent), parent)
{
}

BroadcastDialog::BroadcastDialog(std::shared_ptr<BroadcastDialogOutcome> outcome,
                                 std::shared_ptr<QPointer<BroadcastDialog>> self, G3Dialog::Options frame,
                                 QWidget* parent)
    : G3Dialog(std::move(frame), parent), outcome_(std::move(outcome))
{
    *self = this;
    setObjectName(QStringLiteral("broadcast_modal"));
    box_ = findChild<KitCheckBox*>(QStringLiteral("broadcast_never_again"));
    if (box_) {
        connect(box_, &QAbstractButton::toggled, this, [this](bool checked) { setNeverAgain(checked); });
    }
}

void BroadcastDialog::setNeverAgain(bool value)
{
    // Every change reaches the outcome at once: a close by any means keeps it.
    outcome_->neverAgain = value;
    if (box_ && box_->isChecked() != value)
        box_->setChecked(value);
}

QCoro::Task<BroadcastDialogOutcome> showBroadcastDialog(QWidget* context, bool showButton, BroadcastNotice notice,
                                                        Strings strings)
{
    auto outcome = std::make_shared<BroadcastDialogOutcome>();
    QPointer<QDialog> dialog = new BroadcastDialog(std::move(notice), std::move(strings), showButton, outcome, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    co_await openDialog(dialog);
    const BroadcastDialogOutcome result = *outcome;
    co_return result;
}
