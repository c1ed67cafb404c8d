#include "ui/screens/tg_proxy_screen.h"

#include "core/shared_task.h"
#include "platform/telegram_socks_io.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/split_tunnel_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/layout.h"
#include "ui/content/content_key.h"
#include "ui/content/content_store.h"
#include "ui/screens/content_tabs.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr IconGlyph kCheckGlyph = Lucide::check;
constexpr IconGlyph kWarnGlyph = Lucide::triangleAlert;
constexpr IconGlyph kCrossGlyph = Lucide::x;

// Telegram's mark as we draw it: a paper plane in Telegram's blue, lighter
// at the top, on a white disc of 0.9 of the tile.
class TelegramLogo : public QWidget {
public:
    explicit TelegramLogo(double size, QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("tg_logo"));
        setFixedSize(ipx(this, size), ipx(this, size));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        const double d = box.width() * 0.9;
        const QRectF disc(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
        p.setPen(Qt::NoPen);
        QLinearGradient blue(box.topLeft(), box.bottomLeft());
        blue.setColorAt(0, QColor(0x2A, 0xAB, 0xEE));
        blue.setColorAt(1, QColor(0x22, 0x9E, 0xD9));
        p.setBrush(blue);
        p.drawEllipse(box);
        p.setBrush(Qt::white);
        p.drawEllipse(disc);
        // The plane: a wide dart pointing up and right, with its fold.
        const double w = box.width();
        QPainterPath plane;
        plane.moveTo(w * 0.22, w * 0.50);
        plane.lineTo(w * 0.76, w * 0.28);
        plane.lineTo(w * 0.66, w * 0.74);
        plane.lineTo(w * 0.50, w * 0.62);
        plane.lineTo(w * 0.42, w * 0.72);
        plane.lineTo(w * 0.40, w * 0.57);
        plane.closeSubpath();
        p.setBrush(blue);
        p.drawPath(plane);
    }
};

}  // namespace

TgProxyScreen::TgProxyScreen(AppController& controller, bool active, QWidget* parent)
    : QWidget(parent),
      account_(facadeOf<AccountFacade>(controller)),
      connection_(facadeOf<ConnectionFacade>(controller)),
      content_(facadeOf<ContentFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      splitTunnel_(facadeOf<SplitTunnelFacade>(controller)),
      active_(active)
{
    setObjectName(QStringLiteral("TgProxyScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller, this, [this] { refresh_->request(); });
    rebuild();
    if (active_)
        content_.noteTgScreenOpened();
}

void TgProxyScreen::setTabVisible(bool visible)
{
    const bool opening = visible && !active_;
    active_ = visible;
    if (opening)
        content_.noteTgScreenOpened();
}

QList<ContentBlockPtr> TgProxyScreen::visibleBlocks(const QList<ContentBlockPtr>& blocks, bool noticeVisible)
{
    if (noticeVisible)
        return blocks;
    QList<ContentBlockPtr> out;
    for (const ContentBlockPtr& block : blocks) {
        if (block->as<ContentCalloutBlock>() && block->id == QLatin1String("fix"))
            continue;
        out << block;
    }
    return out;
}

QCoro::Task<> TgProxyScreen::add()
{
    if (adding_)
        co_return;
    adding_ = true;
    lastOutcome_.reset();
    rebuild();
    QPointer<TgProxyScreen> self(this);
    QCoro::Task<TelegramProxyAddOutcome> adding = splitTunnel_.addTelegramProxy();
    const TelegramProxyAddOutcome outcome = co_await std::move(adding);
    if (!self)
        co_return;
    adding_ = false;
    lastOutcome_ = outcome;
    rebuild();
}

void TgProxyScreen::runAction(ContentAction action)
{
    if (openContentTab(action, signals_))
        return;
    // The profile, the key and a link-less URL do nothing here.
    if (action == ContentAction::tgAddProxy)
        startDetached(add(), screen_.logSink(), QStringLiteral("telegram proxy add"));
}

QString TgProxyScreen::statusBody(const Strings& s, const TelegramProxyAddOutcome& outcome) const
{
    QStringList lines;
    // Only a connect the add ran can be said to have failed: without Telegram,
    // without the local listener, or while a sign-in stands in the way, the
    // add opens nothing or opens Telegram without trying the VPN at all.
    if (!outcome.vpnConnected && outcome.connectTried) {
        const QString reason = account_.signInNotice().value_or(connection_.connectFailureText());
        lines << s.fill(QStringLiteral("tg_add_vpn_failed"), QStringLiteral("reason"), asSentence(reason));
    }
    if (outcome.result == TelegramProxyAddResult::opened)
        lines << s.get(QStringLiteral("tg_add_settings_on"));
    if (outcome.autostartFailed)
        lines << s.get(QStringLiteral("tg_add_autostart_failed"));
    if (outcome.port > 0) {
        // The proxy asks for its login, so the manual entry needs it too; it is shown here only.
        const std::optional<SocksCredentials> login = splitTunnel_.telegramSocksCredentials();
        lines << s.fillAll(QStringLiteral("tg_add_manual"),
                           {{QStringLiteral("port"), outcome.port},
                            {QStringLiteral("user"), login ? login->username : QString()},
                            {QStringLiteral("pass"), login ? login->password : QString()}});
    }
    return lines.join(u'\n');
}

QWidget* TgProxyScreen::statusCard(const Strings& s)
{
    if (adding_) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("tg_add_busy"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(ipx(this, 10));
        auto* spinner = new KitButton(KitButtonKind::text, QString(), nullptr);
        spinner->setBusy(true);
        layout->addStretch(1);
        layout->addWidget(spinner);
        const AppThemeData& theme = AppTheme::of(this);
        TextStyle style = theme.text.bodyMedium;
        style.color = DesignVariants::muted(theme);
        auto* text = new TextLabel(s.get(splitTunnel_.tgProxyConnecting() ? QStringLiteral("tg_add_connecting")
                                                                         : QStringLiteral("tg_add_opening")),
                                   style);
        text->setObjectName(QStringLiteral("tg_add_busy_text"));
        layout->addWidget(text);
        layout->addStretch(1);
        return row;
    }
    if (!lastOutcome_ || lastOutcome_->droppedForPaywall)
        return nullptr;
    const TelegramProxyAddOutcome& o = *lastOutcome_;
    QString title;
    G2Tone tone = G2Tone::neutral;
    IconGlyph icon = kWarnGlyph;
    switch (o.result) {
    case TelegramProxyAddResult::opened:
        title = s.get(o.vpnConnected ? QStringLiteral("tg_add_done") : QStringLiteral("tg_add_done_no_vpn"));
        if (o.vpnConnected) {
            tone = G2Tone::success;
            icon = kCheckGlyph;
        }
        break;
    case TelegramProxyAddResult::noTelegram:
        title = s.get(QStringLiteral("tg_add_no_telegram"));
        break;
    case TelegramProxyAddResult::openFailed:
        title = s.get(QStringLiteral("tg_add_open_failed"));
        break;
    case TelegramProxyAddResult::listenerDown:
        title = s.get(QStringLiteral("tg_add_listener_down"));
        tone = G2Tone::danger;
        icon = kCrossGlyph;
        break;
    }
    const QString body = statusBody(s, o);
    auto* card = new G2StatusCard(icon, title, body, tone);
    card->setObjectName(QStringLiteral("tg_status_card"));
    card->setProperty("title", title);
    card->setProperty("body", body);
    card->setProperty("tone", textOf(tone));
    return card;
}

void TgProxyScreen::rebuild()
{
    const Strings s(settings_.language());
    const QString title = content_.tgTabTitle().value_or(s.get(QStringLiteral("tg_title")));
    const std::optional<ContentDoc> doc = services_.content().doc(QStringLiteral("tg"));
    // Made again only when something it shows changed: a press on the add
    // button survives the notifications of a connected session.
    BuildKey inputs;
    // A theme switch makes it again with the other theme's colours.
    inputs << AppTheme::of(this).brightness;
    inputs << settings_.language() << title << doc << splitTunnel_.telegramProxyNoticeVisible() << adding_
           << (adding_ && splitTunnel_.tgProxyConnecting());
    if (lastOutcome_)
        inputs << lastOutcome_->result << lastOutcome_->droppedForPaywall << lastOutcome_->vpnConnected
               << statusBody(s, *lastOutcome_);
    if (!built_.renew(inputs))
        return;
    QList<QWidget*> parts;
    G2Heading::Options heading;
    heading.titleKey = QStringLiteral("tg_title");
    heading.leadKey = QStringLiteral("tg_lead");
    const ContentCallbacks callbacks{[this](ContentAction a) { runAction(a); },
                                     [this](const QString& url) {
                                         startDetached(content_.openContentUrl(url), screen_.logSink(),
                                                       QStringLiteral("telegram tab link"));
                                     }};
    if (!doc) {
        heading.lead = s.get(QStringLiteral("tg_none"));
        parts << new G2Heading(title, new TelegramLogo(64), heading);
    } else {
        const QList<ContentBlockPtr> visible = visibleBlocks(doc->blocks, splitTunnel_.telegramProxyNoticeVisible());
        QList<ContentBlockPtr> body;
        for (const ContentBlockPtr& block : visible) {
            if (const auto* lead = block->as<ContentLeadBlock>()) {
                if (!heading.lead)
                    heading.lead = lead->text;
                continue;
            }
            body << block;
        }
        int addAt = -1;
        for (int i = 0; i < body.size() && addAt < 0; ++i) {
            const auto* button = body[i]->as<ContentButtonBlock>();
            if (button && button->action == ContentAction::tgAddProxy)
                addAt = i;
        }
        int introAt = -1;
        for (int i = 0; i < addAt && introAt < 0; ++i) {
            if (body[i]->as<ContentTextBlock>() || body[i]->as<ContentTitleBlock>())
                introAt = i;
        }
        int stepsAt = -1;
        QList<ContentBlockPtr> callouts;
        QList<ContentBlockPtr> rest;
        for (int i = 0; i < body.size(); ++i) {
            if (body[i]->as<ContentStepsBlock>() && stepsAt < 0) {
                stepsAt = i;
                continue;
            }
            if (body[i]->as<ContentCalloutBlock>()) {
                callouts << body[i];
                continue;
            }
            if (i != addAt && i != introAt)
                rest << body[i];
        }

        parts << new G2Heading(title, new TelegramLogo(64), heading);
        if (introAt >= 0) {
            const ContentBlock& intro = *body[introAt];
            const QString text = intro.as<ContentTextBlock>() ? intro.as<ContentTextBlock>()->text
                                                              : intro.as<ContentTitleBlock>()->text;
            auto* paragraph = new G2BalancedText(text, std::nullopt, 520);
            paragraph->setObjectName(QStringLiteral("tg_intro"));
            parts << paragraph;
        }
        if (addAt >= 0) {
            const auto* button = body[addAt]->as<ContentButtonBlock>();
            std::function<void()> press;
            if (!adding_)
                press = [this] { startDetached(add(), screen_.logSink(), QStringLiteral("telegram proxy add")); };
            parts << new G2PrimaryButton(button->label, std::move(press), QStringLiteral("tg_add_button"));
        }
        if (QWidget* card = statusCard(s))
            parts << card;
        if (!callouts.isEmpty())
            parts << new ContentBlocksView(callouts, callbacks, false, false, QStringLiteral("tg_callouts"));
        if (stepsAt >= 0) {
            const QStringList items = body[stepsAt]->as<ContentStepsBlock>()->items;
            if (!items.isEmpty()) {
                auto* card = new G2Card(new G2Steps(items, false), QMarginsF(24, 24, 24, 24));
                card->setObjectName(QStringLiteral("tg_steps"));
                parts << card;
            }
        }
        // The rest in runs: a text block alone as fine print, other kinds together.
        QList<ContentBlockPtr> run;
        const auto flush = [&] {
            if (run.isEmpty())
                return;
            auto* view = new ContentBlocksView(run, callbacks, false, true, QStringLiteral("tg_rest"));
            // The rows of buttons stand centred in the page's centred column:
            // the headings over them stand there too, not at its start edge.
            for (QLabel* label : view->findChildren<QLabel*>())
                if (label->property("contentKind").toString() == QLatin1String("title"))
                    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            parts << view;
            run.clear();
        };
        for (const ContentBlockPtr& block : rest) {
            if (const auto* text = block->as<ContentTextBlock>()) {
                flush();
                auto* fine = new G2Fine(text->text);
                fine->setObjectName(QStringLiteral("tg_fine"));
                parts << fine;
            } else {
                run << block;
            }
        }
        flush();
    }
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = new G2Pane({stack(parts, 20, this)}, 640);
    layout()->addWidget(page_);
}
