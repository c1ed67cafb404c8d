#include "ui/screens/tv_screen.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/icons.h"
#include "ui/content/content_store.h"
#include "ui/screens/content_tabs.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kScreen = QStringLiteral("tv");
constexpr IconGlyph kCheckGlyph = Lucide::check;
constexpr IconGlyph kClockGlyph = Lucide::clock;

// A box tinted in the success colour around a check mark and a line.
class SavedBox : public QWidget {
public:
    SavedBox(const QString& text, QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("tv_poll_saved_yes"));
        const ToneColors tone = g2ToneColors(this, G2Tone::success);
        fill_ = tone.background;
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(ipx(this, 14), ipx(this, 12), ipx(this, 14), ipx(this, 12));
        row->setSpacing(ipx(this, 10));
        row->addWidget(new KitGlyph(kCheckGlyph, 18, tone.foreground), 0, Qt::AlignTop);
        TextStyle style = AppTheme::of(this).text.bodyMedium;
        style.weight = 600;
        row->addWidget(new TextLabel(text, style), 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const double r = UiScaleBox::px(this, 12);
        path.addRoundedRect(QRectF(rect()), r, r);
        p.fillPath(path, fill_);
    }

private:
    QColor fill_;
};

}  // namespace

// ---- the poll card ----------------------------------------------------------------------

TvPollCard::TvPollCard(AppController& controller, bool active, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      quests_(facadeOf<QuestsFacade>(controller)),
      active_(active)
{
    setObjectName(QStringLiteral("tv_poll_card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    if (active_)
        startDetached(load(), screen_.logSink(), QStringLiteral("tv poll read"));
}

void TvPollCard::setActive(bool active)
{
    const bool opening = active && !active_;
    active_ = active;
    if (opening)
        startDetached(load(), screen_.logSink(), QStringLiteral("tv poll read"));
}

std::optional<QString> TvPollCard::shownAnswer() const
{
    if (ownAnswer_)
        return ownAnswer_;
    if (pollStatus_ && pollStatus_->answered)
        return pollStatus_->answer;
    return std::nullopt;
}

QCoro::Task<> TvPollCard::load()
{
    QPointer<TvPollCard> self(this);
    QCoro::Task<std::optional<PollStatus>> reading = quests_.fetchPoll();
    const std::optional<PollStatus> status = co_await std::move(reading);
    // A failed or signed-out read keeps what the card had.
    if (!self || !status)
        co_return;
    pollStatus_ = status;
    rebuild();
}

void TvPollCard::vote(const QString& answer)
{
    screen_.noteUiClick(answer == QLatin1String("yes") ? QStringLiteral("tv_poll_yes") : QStringLiteral("tv_poll_no"),
                        kScreen);
    ownAnswer_ = answer;
    rebuild();
    startDetached(quests_.answerPoll(answer), screen_.logSink(), QStringLiteral("tv poll answer"));
}

void TvPollCard::rebuild()
{
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = nullptr;
    const std::optional<QString> shown = shownAnswer();
    if (!pollStatus_ || (!shown && !pollStatus_->open)) {
        hide();
        return;
    }
    const Strings s(settings_.language());
    const AppThemeData& theme = AppTheme::of(this);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, ipx(this, 16), 0, 0);
    column->setSpacing(ipx(this, 12));
    if (!shown) {
        auto* pitch = new TextLabel(s.get(QStringLiteral("tv_poll_pitch")), theme.text.bodyMedium);
        pitch->setObjectName(QStringLiteral("tv_poll_pitch"));
        column->addWidget(pitch);
        auto* row = new QHBoxLayout;
        row->setSpacing(ipx(this, 8));
        auto* yes = new KitButton(KitButtonKind::filled, s.get(QStringLiteral("tv_poll_cta_yes")),
                                  [this] { vote(QStringLiteral("yes")); });
        yes->setObjectName(QStringLiteral("tv_poll_cta_yes"));
        auto* no = new KitButton(KitButtonKind::text, s.get(QStringLiteral("tv_poll_cta_no")),
                                 [this] { vote(QStringLiteral("no")); });
        no->setObjectName(QStringLiteral("tv_poll_cta_no"));
        row->addWidget(yes);
        row->addWidget(no);
        row->addStretch(1);
        column->addLayout(row);
    } else if (*shown == QLatin1String("yes")) {
        column->addWidget(new SavedBox(s.get(QStringLiteral("tv_poll_saved_yes"))));
        auto* change = new KitButton(KitButtonKind::text, s.get(QStringLiteral("tv_poll_change_no")),
                                     [this] { vote(QStringLiteral("no")); });
        change->setObjectName(QStringLiteral("tv_poll_change_no"));
        change->setLabelStyle(theme.text.bodySmall);
        column->addWidget(change, 0, Qt::AlignLeft);
    } else {
        TextStyle muted = theme.text.bodyMedium;
        muted.color = DesignVariants::muted(theme);
        auto* saved = new TextLabel(s.get(QStringLiteral("tv_poll_saved_no")), muted);
        saved->setObjectName(QStringLiteral("tv_poll_saved_no"));
        column->addWidget(saved);
        auto* yes = new KitButton(KitButtonKind::outlined, s.get(QStringLiteral("tv_poll_cta_yes")),
                                  [this] { vote(QStringLiteral("yes")); });
        yes->setObjectName(QStringLiteral("tv_poll_cta_yes"));
        column->addWidget(yes, 0, Qt::AlignLeft);
    }
    body_ = body;
    layout()->addWidget(body);
    show();
}

// ---- the page ---------------------------------------------------------------------------

TvScreen::TvScreen(AppController& controller, bool active, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      content_(facadeOf<ContentFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      active_(active),
      onBack_(std::move(onBack))
{
    setObjectName(QStringLiteral("TvScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    poll_ = new TvPollCard(controller, active_, this);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller, this, [this] { refresh_->request(); });
    rebuild();
    if (active_)
        services_.content().onSlotOpened();
}

void TvScreen::setActive(bool active)
{
    const bool opening = active && !active_;
    active_ = active;
    if (poll_)
        poll_->setActive(active);
    if (opening)
        services_.content().onSlotOpened();
}

std::optional<ContentDoc> TvScreen::tvDoc() const
{
    if (settings_.language() != AppLanguage::ru)
        return std::nullopt;
    return services_.content().doc(QStringLiteral("tv"));
}

void TvScreen::runAction(ContentAction action)
{
    // The profile, the key, the Telegram proxy and a link-less URL do nothing here.
    openContentTab(action, signals_);
}

void TvScreen::rebuild()
{
    const Strings s(settings_.language());
    const std::optional<ContentDoc> doc = tvDoc();
    const AppThemeData& theme = AppTheme::of(this);

    G2Heading::Options heading;
    if (!doc)
        heading.lead = s.get(QStringLiteral("tv_wip"));
    heading.titleKey = QStringLiteral("tv_title");
    heading.leadKey = QStringLiteral("tv_wip");
    auto* title = new G2Heading(s.get(QStringLiteral("install_part_tv")), new G2DeviceIcon(G2Device::tv, 56), heading);

    // The poll card lives across rebuilds: take it out of the old page first.
    poll_->setParent(this);
    poll_->hide();

    auto* inside = new QWidget;
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (doc) {
        const ContentCallbacks callbacks{[this](ContentAction a) { runAction(a); },
                                         [this](const QString& url) {
                                             startDetached(content_.openContentUrl(url), screen_.logSink(),
                                                           QStringLiteral("tv link"));
                                         }};
        column->addWidget(new ContentBlocksView(doc->blocks, callbacks, false, false, QStringLiteral("tv_doc")));
    } else {
        auto* wait = new QWidget;
        wait->setObjectName(QStringLiteral("tv_wait"));
        auto* row = new QHBoxLayout(wait);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(ipx(this, 14));
        auto* glyph = new G2Glyph(kClockGlyph, 40, G2Tone::neutral);
        row->addWidget(glyph, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(ipx(this, 4));
        TextStyle titleStyle = theme.text.bodyLarge;
        titleStyle.weight = 600;
        texts->addWidget(new TextLabel(s.get(QStringLiteral("tv_wait_title")), titleStyle));
        TextStyle sub = theme.text.bodyMedium;
        sub.color = DesignVariants::muted(theme);
        texts->addWidget(new TextLabel(s.get(QStringLiteral("tv_wait_sub")), sub));
        row->addLayout(texts, 1);
        column->addWidget(wait);
    }
    column->addWidget(poll_);
    poll_->setVisible(poll_->drawsSomething());

    auto* card = new G2Card(inside, QMarginsF(24, 24, 24, 24));
    card->setObjectName(QStringLiteral("tv_card"));
    auto* content = new QWidget;
    auto* stackLayout = new QVBoxLayout(content);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(ipx(this, 24));
    stackLayout->addWidget(title);
    stackLayout->addWidget(card);

    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = new G2Pane({content}, 640, [this] {
        if (onBack_)
            onBack_();
    }, s.get(QStringLiteral("back")));
    layout()->addWidget(page_);
}
