#include "ui/screens/legal_screen.h"

#include "ui/content/content_store.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/legal/legal_text.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/retire_widget.h"
#include "ui/widgets/scroll_controller.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTime>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kMaxWidth = 660;
constexpr IconGlyph kCalendarGlyph = Lucide::calendar;

// What the page shows: the server's document when it has blocks, else the built-in copy.
struct LegalPage {
    QString title;
    QList<ContentBlockPtr> blocks;
    bool fromServer = false;
    std::optional<QDate> effectiveFrom;
    // What the page is made from: the built-in copy is the same for a language.
    BuildKey key;

    static LegalPage of(ContentService& content, const Strings& strings, AppLanguage language, LegalKind kind)
    {
        const std::optional<ContentDoc> doc = content.doc(legalContentSlot(kind));
        if (doc && !doc->blocks.isEmpty()) {
            const QString fallback = strings.get(
                kind == LegalKind::offer ? QStringLiteral("legal_offer_title") : QStringLiteral("legal_privacy_title"));
            LegalPage page{doc->title.value_or(fallback), doc->blocks, true, doc->effectiveFrom, {}};
            page.key << kind << language << page.title << doc->stateKey() << page.effectiveFrom;
            for (const ContentBlockPtr& block : doc->blocks)
                page.key << static_cast<const void*>(block.get());
            return page;
        }
        const LegalDocument& local = builtInLegalDocument(kind, language);
        LegalPage page{local.title, local.toBlocks(), false, std::nullopt, {}};
        page.key << kind << language << "built-in";
        return page;
    }
};

}  // namespace

QString legalContentSlot(LegalKind kind)
{
    return kind == LegalKind::offer ? QStringLiteral("legal_offer") : QStringLiteral("legal_privacy");
}

QString textOf(LegalKind kind)
{
    return kind == LegalKind::offer ? QStringLiteral("offer") : QStringLiteral("privacy");
}

LegalScreen::LegalScreen(AppController& controller, LegalKind kind, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      kind_(kind),
      scroll_(new ScrollController(this))
{
    setObjectName(QStringLiteral("LegalScreen_") + legalContentSlot(kind));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller, this, [this] { refresh_->request(); });
    QPointer<LegalScreen> self(this);
    contentListener_ = services_.content().addListener([self] {
        if (self)
            self->refresh_->request();
    });
    services_.content().onSlotOpened();
    // The page is made before it is pushed: once it sits under the route's back
    // pill, the title takes the top row and the switch moves below it, clear of the pill.
    new ScopeWatch(this, [self] {
        if (self)
            self->refresh_->request();
    });
    rebuild();
}

LegalScreen::~LegalScreen()
{
    services_.content().removeListener(contentListener_);
}

void LegalScreen::setKind(LegalKind kind)
{
    if (kind == kind_)
        return;
    kind_ = kind;
    scroll_->jumpTo(0);
    rebuild();
    scroll_->jumpTo(0);
}

void LegalScreen::rebuild()
{
    const Strings s = screen_.strings();
    const LegalPage shown = LegalPage::of(services_.content(), s, settings_.language(), kind_);
    // A notification that changes nothing here keeps the page (its scroll, a selection).
    if (!built_.renew(BuildKey(shown.key) << AppTheme::of(this).brightness
                                          << (DetailBackScope::maybeOf(this) != nullptr)
                                          << services_.content().body().has_value()))
        return;
    const AppThemeData& theme = AppTheme::of(this);

    QPointer<LegalScreen> self(this);
    auto* segmented = makeG3Segmented<LegalKind>(
        {{LegalKind::offer, s.get(QStringLiteral("legal_offer_title"))},
         {LegalKind::privacy, s.get(QStringLiteral("legal_privacy_title"))}},
        kind_,
        [self](LegalKind kind) {
            if (self)
                self->setKind(kind);
        },
        QStringLiteral("g3_legal"));
    segmented->setObjectName(QStringLiteral("g3_legal"));

    QList<QWidget*> children;
    if (shown.effectiveFrom) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        // The date stands apart from the document's first heading below it.
        line->setContentsMargins(0, 0, 0, int(std::lround(UiScaleBox::px(this, 16))));
        auto* pill = new G3Pill(s.fill(QStringLiteral("legal_effective_from"), QStringLiteral("date"),
                                       s.date(QDateTime(*shown.effectiveFrom, QTime(0, 0)))),
                                G3Tone::neutral, kCalendarGlyph, row);
        pill->setObjectName(QStringLiteral("g3_legal_effective_from"));
        line->addWidget(pill, 0, Qt::AlignHCenter);
        children << row;
    }
    // Legal texts read as long documents: the large body style, lines 1.6 apart.
    TextStyle body = theme.text.bodyLarge;
    body.height = 1.6;
    auto* blocks = new ContentBlocksView(shown.blocks, ContentCallbacks{}, false, false, QStringLiteral("legal_blocks"),
                                         nullptr, body);
    children << blocks;
    if (!shown.fromServer) {
        TextStyle small = theme.text.bodySmall;
        small.color = DesignVariants::muted(theme);
        // A server that answered without this document is reachable: the note
        // says the server has no document rather than that it cannot be reached.
        const bool serverAnswered = services_.content().body().has_value();
        auto* note = new TextLabel(
            s.get(serverAnswered ? QStringLiteral("legal_local_copy_no_doc") : QStringLiteral("legal_local_copy")), small);
        note->setObjectName(QStringLiteral("legal_local_copy"));
        // Apart from the document's last lines, which it is not part of.
        note->setContentsMargins(0, int(std::lround(UiScaleBox::px(this, 16))), 0, 0);
        children << note;
    }

    const int offset = scroll_->offset();
    G3Page::Options options;
    options.segmented = segmented;
    options.maxWidth = kMaxWidth;
    options.listKey = QStringLiteral("legal_list");
    options.scrollController = scroll_;
    auto* page = new G3Page(shown.title, children, options, this);
    retireWidget(page_);
    page_ = page;
    layout()->addWidget(page_);
    scroll_->jumpTo(offset);
}
