#include "ui/screens/server_doc_screen.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/layout.h"
#include "ui/content/content_key.h"
#include "ui/screens/content_tabs.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/text_label.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr IconGlyph kDevicesGlyph = Lucide::monitorSmartphone;
constexpr IconGlyph kGlobeGlyph = Lucide::globe;
constexpr IconGlyph kLinkGlyph = Lucide::link;
constexpr IconGlyph kZapGlyph = Lucide::zap;

TextStyle smallMuted(const QWidget* context)
{
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle style = theme.text.bodySmall;
    style.color = DesignVariants::muted(theme);
    return style;
}

// The brand mark of the landing page: a rounded square in the brand's
// indigo-to-violet gradient with a white bolt.
class BrandMark : public QWidget {
public:
    explicit BrandMark(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("server_doc_brand"));
        setFixedSize(ipx(this, 64), ipx(this, 64));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, QColor(0x4F, 0x46, 0xE5));
        fill.setColorAt(1, QColor(0x7C, 0x3A, 0xED));
        QPainterPath path;
        const double r = UiScaleBox::px(this, 18);
        path.addRoundedRect(box, r, r);
        p.fillPath(path, fill);
        const double icon = box.width() * 0.5;
        paintIcon(p, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon), kZapGlyph,
                  Qt::white);
    }
};

struct Sorted {
    std::optional<QString> lead;
    QList<ContentBlockPtr> body;      // neither lead nor button blocks
    QList<const ContentButtonBlock*> buttons;
    QList<ContentBlockPtr> withoutLeads;
};

Sorted sortBlocks(const ContentDoc& doc)
{
    Sorted out;
    for (const ContentBlockPtr& block : doc.blocks) {
        if (const auto* lead = block->as<ContentLeadBlock>()) {
            if (!out.lead)
                out.lead = lead->text;
            continue;
        }
        out.withoutLeads << block;
        if (const auto* button = block->as<ContentButtonBlock>())
            out.buttons << button;
        else
            out.body << block;
    }
    return out;
}

}  // namespace

ServerDocScreen::ServerDocScreen(AppController& controller, QString slot, bool active, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      content_(facadeOf<ContentFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      slot_(std::move(slot)),
      active_(active)
{
    setObjectName(QStringLiteral("ServerDocScreen_") + slot_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller, this, [this] { refresh_->request(); });
    rebuild();
    if (active_)
        content_.noteServerDocOpened(slot_);
}

void ServerDocScreen::setTabVisible(bool visible)
{
    const bool opening = visible && !active_;
    active_ = visible;
    if (opening)
        content_.noteServerDocOpened(slot_);
}

QString ServerDocScreen::fallbackTitle(const Strings& strings, const QString& slot)
{
    if (slot == QLatin1String("device2"))
        return strings.get(QStringLiteral("nav_device2"));
    if (slot == QLatin1String("site"))
        return strings.get(QStringLiteral("nav_site"));
    return slot;
}

ServerDocScreen::Layout ServerDocScreen::layoutFor(const QString& slot, bool hasDoc)
{
    if (slot == QLatin1String("site"))
        return Layout::landing;
    if (slot == QLatin1String("device2") && hasDoc)
        return Layout::g2;
    return Layout::card;
}

void ServerDocScreen::runAction(ContentAction action)
{
    content_.noteServerDocAction(slot_, action);
    if (!openContentTab(action, signals_) && action == ContentAction::openProfile)
        signals_.requestProfileTab();
}

void ServerDocScreen::openLink(const QString& url)
{
    content_.noteServerDocAction(slot_, ContentAction::openUrl);
    startDetached(content_.openContentUrl(url), screen_.logSink(), QStringLiteral("server doc link"));
}

void ServerDocScreen::rebuild()
{
    const Strings s(settings_.language());
    const std::optional<ContentDoc> doc = content_.serverDoc(slot_);
    // A notification that changes neither the document nor the language keeps the page.
    BuildKey inputs;
    // A theme switch makes it again with the other theme's colours.
    inputs << AppTheme::of(this).brightness;
    inputs << settings_.language() << slot_ << doc;
    if (!built_.renew(inputs))
        return;
    QWidget* next = nullptr;
    switch (layoutFor(slot_, doc.has_value())) {
    case Layout::landing:
        next = landingPage(s, doc);
        break;
    case Layout::g2:
        next = g2Page(s, *doc);
        break;
    case Layout::card:
        next = cardPage(s, doc);
        break;
    }
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = next;
    QWidget::layout()->addWidget(next);
}

QWidget* ServerDocScreen::landingPage(const Strings& s, const std::optional<ContentDoc>& doc)
{
    const Sorted sorted = doc ? sortBlocks(*doc) : Sorted{};
    QList<QWidget*> parts;
    G2Heading::Options heading;
    heading.lead = sorted.lead;
    heading.titleKey = QStringLiteral("server_doc_title");
    heading.leadKey = QStringLiteral("server_doc_lead");
    const QString title = doc && doc->title ? *doc->title : fallbackTitle(s, slot_);
    parts << new G2Heading(title, new BrandMark, heading);
    if (!sorted.body.isEmpty()) {
        ContentCallbacks callbacks{[this](ContentAction a) { runAction(a); },
                                   [this](const QString& url) { openLink(url); }};
        auto* body = new ContentBlocksView(sorted.body, callbacks, false, false, QStringLiteral("server_doc_blocks"));
        // The landing column is centred: its running text stands centred in it, under the centred heading.
        for (QWidget* item : body->items())
            if (auto* text = qobject_cast<TextLabel*>(item))
                text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        parts << body;
    }
    QList<QWidget*> buttons;
    for (int i = 0; i < sorted.buttons.size(); ++i) {
        const ContentButtonBlock& block = *sorted.buttons[i];
        std::function<void()> press;
        if (block.url)
            press = [this, url = *block.url] { openLink(url); };
        else if (block.action)
            press = [this, action = *block.action] { runAction(action); };
        else
            press = [] {};
        KitButton* button = nullptr;
        if (i == 0) {
            button = new G3PrimaryButton(block.label, std::move(press),
                                         block.url ? std::optional<IconGlyph>(kLinkGlyph) : std::nullopt, 320);
            button->setObjectName(QStringLiteral("server_doc_primary"));
        } else {
            button = new G3QuietButton(block.label, std::move(press));
            button->setObjectName(QStringLiteral("server_doc_quiet"));
        }
        buttons << button;
    }
    if (!buttons.isEmpty())
        parts << centredUpTo(stack(buttons, 8, this), 320, this);
    if (!sorted.buttons.isEmpty() && sorted.buttons.first()->url) {
        auto* secure = new TextLabel(g3s(s, QStringLiteral("site_secure")), smallMuted(this));
        secure->setAlignment(Qt::AlignHCenter);
        secure->setObjectName(QStringLiteral("site_secure"));
        parts << secure;
    }
    if (!doc) {
        auto* none = new TextLabel(s.get(QStringLiteral("server_doc_none")), smallMuted(this));
        none->setAlignment(Qt::AlignHCenter);
        none->setObjectName(QStringLiteral("server_doc_none"));
        parts << none;
    }
    return new G2Pane({stack(parts, 20, this)}, 440);
}

QWidget* ServerDocScreen::g2Page(const Strings& s, const ContentDoc& doc)
{
    const Sorted sorted = sortBlocks(doc);
    QList<QWidget*> parts;
    G2Heading::Options heading;
    heading.lead = sorted.lead;
    heading.titleKey = QStringLiteral("server_doc_title");
    heading.leadKey = QStringLiteral("server_doc_lead");
    parts << new G2Heading(doc.title.value_or(fallbackTitle(s, slot_)), new G2Glyph(kDevicesGlyph, 56, G2Tone::accent),
                           heading);
    if (!sorted.body.isEmpty()) {
        ContentCallbacks callbacks{[this](ContentAction a) { runAction(a); },
                                   [this](const QString& url) { openLink(url); }};
        auto* card = new G2Card(
            new ContentBlocksView(sorted.body, callbacks, false, false, QStringLiteral("server_doc_blocks")),
            QMarginsF(24, 24, 24, 24));
        card->setObjectName(QStringLiteral("server_doc_card"));
        parts << card;
    }
    QList<QWidget*> buttons;
    bool primaryTaken = false;
    for (const ContentButtonBlock* block : sorted.buttons) {
        std::function<void()> press;
        // A URL with another action runs the action on this page.
        if (block->url && (!block->action || *block->action == ContentAction::openUrl))
            press = [this, url = *block->url] { openLink(url); };
        else if (block->action)
            press = [this, action = *block->action] { runAction(action); };
        else
            press = [] {};
        if (block->primary && !primaryTaken) {
            primaryTaken = true;
            buttons << new G2PrimaryButton(block->label, std::move(press), QStringLiteral("server_doc_primary"));
        } else {
            buttons << new G2SecondaryButton(block->label, std::move(press), QStringLiteral("server_doc_secondary"));
        }
    }
    QWidget* column = stack(parts, 16, this);
    if (!buttons.isEmpty()) {
        auto* outer = stack({column, stack(buttons, 8, this)}, 24, this);
        column = outer;
    }
    return new G2Pane({column}, 640);
}

QWidget* ServerDocScreen::cardPage(const Strings& s, const std::optional<ContentDoc>& doc)
{
    const std::optional<QString> lead = doc ? sortBlocks(*doc).lead : std::nullopt;
    const QString title = doc && doc->title ? *doc->title : fallbackTitle(s, slot_);
    auto* header = new BentoHeader(slot_ == QLatin1String("site") ? kGlobeGlyph : kDevicesGlyph, title, lead);
    header->setObjectName(QStringLiteral("server_doc_header"));
    QWidget* inner = nullptr;
    if (!doc) {
        TextStyle style = AppTheme::of(this).text.bodyMedium;
        style.color = DesignVariants::muted(AppTheme::of(this));
        auto* none = new TextLabel(s.get(QStringLiteral("server_doc_none")), style);
        none->setObjectName(QStringLiteral("server_doc_none"));
        inner = none;
    } else {
        ContentCallbacks callbacks{[this](ContentAction a) { runAction(a); },
                                   [this](const QString& url) { openLink(url); }};
        inner = new ContentBlocksView(sortBlocks(*doc).withoutLeads, callbacks, false, true,
                                      QStringLiteral("server_doc_blocks"));
    }
    auto* card = new G3Card(inner, QMarginsF(20, 20, 20, 20));
    card->setObjectName(QStringLiteral("server_doc_card"));
    card->setMaximumWidth(ipx(this, 640));
    return new BentoPage({header, card}, QStringLiteral("server_doc_page"));
}
