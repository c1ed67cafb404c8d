#include "ui/screens/support_screen.h"
#include "ui/screens/support_file_dialog.h"
#include "ui/widgets/page_background.h"

#include "platform/file_save_io.h"
#include "platform/url_opener_io.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/theme_follow.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/ui_scale.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/window_scrim.h"

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>
#include <utility>

namespace {

// Between a snack bar and the composer it stands above, in logical px.

QCoro::Task<> writeFileTask(QString path, QByteArray bytes)
{
    writeSavedFile(path, bytes);
    co_return;
}

}  // namespace

SupportFileSaver SupportFileSaver::platform(std::function<AppLanguage()> language, LogSink log)
{
    return SupportFileSaver{supportSaveDialog(std::move(language), {}, std::move(log)),
                            [](QString path, QByteArray bytes) { return writeFileTask(std::move(path), std::move(bytes)); },
                            [](QString path) { return revealInFolder(std::move(path)); }};
}

SupportScreen::SupportScreen(AppController& controller, SupportFileSaver fileSaver, SupportScreenEnv env,
                             QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      screen_(facadeOf<ScreenFacade>(controller)),
      twentyFourHour_(env.twentyFourHour.value_or(supportSystemUses24Hour()))
{
    setObjectName(QStringLiteral("SupportScreen"));
    env_.openUrl = env.openUrl;
    if (!env_.openUrl)
        env_.openUrl = [](QString url) { return openUrl(std::move(url)); };

    column_ = new QVBoxLayout(this);
    column_->setSpacing(8);

    feedScroll_ = new QScrollArea;
    leaveTabsToContent(feedScroll_);
    feedScroll_->setObjectName(QStringLiteral("support_feed"));
    feedScroll_->setWidgetResizable(true);
    feedScroll_->setFrameShape(QFrame::NoFrame);
    auto* feedInner = new QWidget;
    feedColumn_ = new QVBoxLayout(feedInner);
    feedColumn_->setContentsMargins(0, 0, 0, 8);
    feedColumn_->setSpacing(0);
    feedColumn_->addStretch(1);
    feedScroll_->setWidget(feedInner);
    usePageBackground(feedScroll_);
    // The list's top and bottom edges fade out under the strips and the composer.
    feedArea_ = new G3EdgeFade(feedScroll_, 12, 12);
    feedArea_->setObjectName(QStringLiteral("support_feed_fade"));
    // The bubbles keep their place when the scroll bar comes or goes: its
    // width stays free beside them while it is hidden.
    connect(feedScroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (std::exchange(feedBarShown_, max > 0) != (max > 0))
            applyInsets();
    });

    // A child from the start: shown before it has a place in the column, a
    // widget without a parent would open as a window of its own.
    composer_ = new SupportComposer(screen_.strings(), this);

    state_ = new SupportScreenState(controller, std::move(fileSaver), this, std::move(env), this);
    // Off screen the tab sleeps through the controller's changes (the traffic
    // stream alone brings one a second) and catches up once when shown.
    auto* refresh = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller_, refresh, [refresh] { refresh->request(); });
    connect(state_, &SupportScreenState::changed, this, [this] {
        draw();
        showSnack();
    });
    new ScopeWatch(this, [this] { applyInsets(); });
    draw();
}

void SupportScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyInsets();
}

bool SupportScreen::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == themeChangeEventType()) {
        // Blocks keep colours they were made with (status tints, chip and
        // label inks): every block is made again in the new theme's.
        headerSignature_.clear();
        partsSignature_.clear();
        failedSignature_.clear();
        for (const Row& row : std::as_const(rows_))
            if (row.widget) {
                row.widget->hide();
                row.widget->deleteLater();
            }
        rows_.clear();
        draw();
    }
    return handled;
}

void SupportScreen::applyInsets()
{
    const double scale = UiScaleBox::scaleOf(this);
    column_->setSpacing(qRound(8 * scale));
    const int gutter = feedBarShown_ ? 0 : feedScroll_->verticalScrollBar()->sizeHint().width();
    feedColumn_->setContentsMargins(0, 0, gutter, qRound(8 * scale));
    const double available = width() / scale;
    const double side = g3SideInset(this, width() > 0 ? available : std::numeric_limits<double>::infinity(),
                                    kColumnWidth);
    // The header stands where every page's title stands: 24 px down, or 12
    // px under a back pill, keeping clear of the pill beside it.
    const bool pill = DetailBackScope::maybeOf(this) != nullptr;
    const double top = pill ? 12 : 24;
    const int s = qRound(side * scale);
    column_->setContentsMargins(s, qRound(top * scale), s, qRound(12 * scale));
    if (header_ && header_->layout()) {
        const QMargins inset = pill ? BackPill::rowInset(this) : QMargins();
        header_->layout()->setContentsMargins(inset.left(), 0, inset.right(), qRound(8 * scale));
    }
}

SupportScreen::~SupportScreen()
{
    state_->dispose();
}

void SupportScreen::setTabVisible(bool visible)
{
    // The shell says it again on each of its refreshes: only a change is news
    // (the controller's changes reach a shown tab through its own refresh).
    if (visible == visible_)
        return;
    visible_ = visible;
    rebuild();
}

void SupportScreen::rebuild()
{
    state_->build(visible_);
    draw();
}

std::optional<double> SupportScreen::feedDistanceToEnd() const
{
    if (!feedScroll_->isVisible())
        return std::nullopt;
    const QScrollBar* bar = feedScroll_->verticalScrollBar();
    return double(bar->maximum() - bar->value());
}

void SupportScreen::scrollFeedToEnd()
{
    // After the next frame, when the new rows are laid out: a 200 ms ease-out glide to the end.
    QPointer<QScrollArea> scroll(feedScroll_);
    QTimer::singleShot(0, this, [scroll] {
        if (!scroll)
            return;
        QScrollBar* bar = scroll->verticalScrollBar();
        auto* glide = new QPropertyAnimation(bar, "value", bar);
        glide->setDuration(200);
        glide->setEasingCurve(QEasingCurve::OutCubic);
        glide->setStartValue(bar->value());
        glide->setEndValue(bar->maximum());
        glide->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

QString SupportScreen::composerText() const
{
    return composer_->field()->toPlainText();
}

void SupportScreen::setComposerText(const QString& text)
{
    SupportMessageField* field = composer_->field();
    field->setText(text);
    QTextCursor cursor = field->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->setTextCursor(cursor);
}

void SupportScreen::focusComposer()
{
    composer_->field()->setFocus();
}

bool SupportScreen::hasSnackHost() const
{
    return MessageHost::of(this) != nullptr;
}

void SupportScreen::showSnack()
{
    const std::optional<SupportScreenState::Snack>& snack = state_->snack();
    MessageHost* host = MessageHost::of(this);
    if (!snack) {
        // Its six seconds are over (the host's own timer may already have taken it).
        if (shownSnack_ && host && snackView_ && host->current() == snackView_)
            host->hideCurrent();
        shownSnack_ = 0;
        return;
    }
    if (snack->serial == shownSnack_ || !host)
        return;
    shownSnack_ = snack->serial;
    const SupportScreenState::Snack shown = *snack;
    QPointer<SupportScreenState> state(state_);
    // The window's one bar, above the composer at the page's foot, which the
    // user may be typing in.
    keepSnackBarsClearOf(composer_);
    SnackBar bar;
    bar.text = shown.text;
    bar.key = shown.id;
    bar.textKey = QStringLiteral("support_snack_text");
    bar.duration = SupportScreenState::kSnackDuration;
    if (shown.revealPath) {
        bar.actionLabel = shown.actionLabel;
        bar.actionKey = QStringLiteral("support_snack_action");
        bar.onAction = [state, path = *shown.revealPath] {
            if (state)
                startDetached(state->revealSaved(path), {}, QStringLiteral("support reveal"));
        };
    }
    showSnackBar(this, std::move(bar));
    snackView_ = host->current();
}

void SupportScreen::fillQuickQuestion(const QString& text)
{
    const QString typed = composerText();
    setComposerText(typed.isEmpty() ? text : text + QStringLiteral("\n\n") + typed);
    focusComposer();
}
