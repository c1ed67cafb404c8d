// The server's bypass list card of the split-tunnel tab.
#include "ui/screens/whitelist_screen.h"

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/screens/whitelist_parts.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/split_tunnel_facade.h"
#include "ui/state/bypass_list_store.h"
#include "ui/ui_scale.h"
#include "ui/widgets/styled_text.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace whitelist_parts;

namespace {

const QString kScreen = QStringLiteral("whitelist");
constexpr double kGroupListHeight = 208;
constexpr double kEdgeFade = 28;

struct Group {
    QStringList apps;
    ServerBypassCategory category = ServerBypassCategory::other;
    bool on = true;
    QStringList sites;
};

IconGlyph categoryGlyph(ServerBypassCategory category)
{
    switch (category) {
    case ServerBypassCategory::bank: return Lucide::landmark;
    case ServerBypassCategory::gov: return Lucide::building2;
    case ServerBypassCategory::payment: return Lucide::creditCard;
    case ServerBypassCategory::service: return Lucide::cloud;
    case ServerBypassCategory::game: return Lucide::gamepad2;
    case ServerBypassCategory::shop: return Lucide::shoppingCart;
    case ServerBypassCategory::telecom: return Lucide::phone;
    case ServerBypassCategory::media: return Lucide::film;
    case ServerBypassCategory::other: return Lucide::shapes;
    }
    return Lucide::shapes;
}

QList<Group> groupsOf(const std::optional<ServerBypassList>& list, const SplitTunnelRules& rules)
{
    QList<Group> groups;
    if (!list)
        return groups;
    const auto sitesBy = list->byCategory();
    const auto appsBy = list->appsByCategory();
    for (ServerBypassCategory category : allServerBypassCategories()) {
        Group g;
        g.category = category;
        for (const auto& [c, apps] : appsBy)
            if (c == category)
                for (const ServerBypassApp& app : apps)
                    if (app.enabled)
                        g.apps << app.name;
        for (const auto& [c, sites] : sitesBy)
            if (c == category)
                g.sites = sites;
        if (g.apps.isEmpty() && g.sites.isEmpty())
            continue;
        g.on = rules.categoryEnabled(category);
        groups << g;
    }
    return groups;
}

// The group list: at most 208 high, scrolling inside the card, its edges
// fading while more lies beyond them.
class ServerGroupList : public QWidget {
public:
    explicit ServerGroupList(QWidget* rows, QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("wl_server_groups"));
        scroll_ = new QScrollArea(this);
        leaveTabsToContent(scroll_);
        scroll_->setObjectName(QStringLiteral("wl_server_groups_scroll"));
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setWidget(rows);
        // The card shows through under the rows: the palette's window fill
        // would lay a band of another colour across the card.
        scroll_->viewport()->setAutoFillBackground(false);
        rows->setAutoFillBackground(false);
        overlay_ = new Overlay(this);
        QScrollBar* bar = scroll_->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, [this] { updateFlags(); });
        connect(bar, &QScrollBar::rangeChanged, this, [this] { updateFlags(); });
        setProperty("moreAbove", false);
        setProperty("moreBelow", false);
    }

    QSize sizeHint() const override
    {
        const int rows = scroll_->widget() ? scroll_->widget()->sizeHint().height() : 0;
        return QSize(QWidget::sizeHint().width(), std::min(rows, int(lpx(this, kGroupListHeight))));
    }
    QScrollArea* scroll() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        scroll_->setGeometry(rect());
        overlay_->setGeometry(QRect(0, 0, width() - scroll_->verticalScrollBar()->sizeHint().width(), height()));
        overlay_->raise();
        updateFlags();
    }

private:
    class Overlay : public QWidget {
    public:
        explicit Overlay(ServerGroupList* list) : QWidget(list), list_(list)
        {
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            const double fade = std::clamp(lpx(this, kEdgeFade), 0.0, height() * 0.5);
            QPainter p(this);
            const QColor card = AppTheme::of(this).card;
            QColor clear = card;
            clear.setAlpha(0);
            if (list_->property("moreAbove").toBool()) {
                QLinearGradient g(0, 0, 0, fade);
                g.setColorAt(0, card);
                g.setColorAt(1, clear);
                p.fillRect(QRectF(0, 0, width(), fade), g);
            }
            if (list_->property("moreBelow").toBool()) {
                QLinearGradient g(0, height() - fade, 0, height());
                g.setColorAt(0, clear);
                g.setColorAt(1, card);
                p.fillRect(QRectF(0, height() - fade, width(), fade), g);
            }
        }

    private:
        ServerGroupList* list_;
    };

    void updateFlags()
    {
        QScrollBar* bar = scroll_->verticalScrollBar();
        const bool above = bar->value() > 0.5;
        const bool below = bar->maximum() - bar->value() > 0.5;
        if (above == property("moreAbove").toBool() && below == property("moreBelow").toBool())
            return;
        setProperty("moreAbove", above);
        setProperty("moreBelow", below);
        overlay_->update();
    }

    QScrollArea* scroll_;
    Overlay* overlay_;
};

QWidget* groupRow(const Group& g, const Strings& s)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("wl_group_") + wire(g.category));
    const AppThemeData& theme = AppTheme::of(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(int(lpx(row, 16)), int(lpx(row, 10)), int(lpx(row, 16)), int(lpx(row, 10)));
    layout->setSpacing(int(lpx(row, 12)));
    auto* tile = new G3Badge(categoryGlyph(g.category), G3Tone::brand, 32, 18, false);
    layout->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(int(lpx(row, 2)));
    auto* top = new QHBoxLayout;
    TextStyle nameStyle = theme.text.bodyLarge;
    nameStyle.weight = 600;
    auto* name = new TextLabel(s.bypassCategory(wire(g.category)), nameStyle);
    name->setObjectName(QStringLiteral("wl_group_name"));
    top->addWidget(name, 1);
    auto* count = mutedLabel(row, s.bypassGroupCount(g.apps.size(), g.sites.size()), true);
    count->setObjectName(QStringLiteral("wl_group_count"));
    top->addWidget(count);
    texts->addLayout(top);
    QString detail;
    if (g.on) {
        QStringList parts;
        if (!g.sites.isEmpty())
            parts << g.sites.join(QStringLiteral(", "));
        if (!g.apps.isEmpty())
            parts << g.apps.join(QStringLiteral(", "));
        detail = parts.join(QStringLiteral(" · "));
    } else {
        detail = s.get(QStringLiteral("wl_cat_off"));
    }
    auto* line = mutedLabel(row, detail, true);
    line->setObjectName(QStringLiteral("wl_group_detail"));
    texts->addWidget(line);
    layout->addLayout(texts, 1);
    return row;
}

// "<title>: <examples>", the title and its colon in bold, the examples plain.
QWidget* examplesLine(const QWidget* context, const QString& key, const QString& title, const QString& examples)
{
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle style = theme.text.bodySmall;
    style.color = DesignVariants::muted(theme);
    StyledText text;
    text.runs << StyledRun{title + QStringLiteral(": "), QColor(), true} << StyledRun{examples, QColor(), false};
    auto* label = new StyledTextLabel(std::move(text), style);
    label->setObjectName(key);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(int(lpx(context, 16)), 0, int(lpx(context, 16)), 0);
    layout->addWidget(label, 1);
    return row;
}

QWidget* divider()
{
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::of(line).divider.name(QColor::HexArgb)));
    return line;
}

}  // namespace

QWidget* WhitelistScreen::buildServerCard(const SplitTunnelRules& rules)
{
    const Strings s = strings();
    const std::optional<ServerBypassList>& list = services_.bypass().list();
    const bool on = rules.serverEnabled;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, int(lpx(box, 12)));
    column->setSpacing(int(lpx(box, 6)));

    QString summary;
    if (!list) {
        summary = s.get(QStringLiteral("wl_server_none"));
    } else if (!list->entries().isEmpty() || !list->apps().isEmpty()) {
        qint64 enabledApps = 0;
        for (const ServerBypassApp& app : list->apps())
            enabledApps += app.enabled ? 1 : 0;
        summary = s.serverListSummary(enabledApps, list->entries().size());
    } else {
        summary = s.get(QStringLiteral("wl_server_empty"));
    }
    auto* subtitle = new QWidget;
    auto* lines = new QVBoxLayout(subtitle);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* summaryLabel = mutedLabel(box, summary, true);
    summaryLabel->setObjectName(QStringLiteral("wl_server_summary"));
    lines->addWidget(summaryLabel);
    if (list && list->updatedAt()) {
        auto* updated = mutedLabel(box, s.bypassListUpdated(list->updatedAt()->toLocalTime(),
                                                            QDateTime::currentDateTime()), true);
        updated->setObjectName(QStringLiteral("wl_server_updated"));
        lines->addWidget(updated);
    }
    // What the server list is belongs to its own row, under its figures: as
    // a line of its own after the game switch it read as the games' text.
    auto* how = mutedLabel(box, s.get(QStringLiteral("wl_server_how")), true);
    how->setObjectName(QStringLiteral("wl_server_how"));
    how->setContentsMargins(0, int(lpx(box, 6)), 0, 0);
    lines->addWidget(how);
    QPointer<WhitelistScreen> self(this);
    column->addWidget(switchRow(
        s.get(QStringLiteral("wl_server_title")), subtitle, on,
        [self](bool value) {
            if (!self)
                return;
            self->screen_.noteUiClick(QStringLiteral("wl_server_toggle"), kScreen);
            SplitTunnelRules::Changes changes;
            changes.serverEnabled = value;
            self->saveDetached(self->splitTunnel_.splitTunnel().copyWith(changes));
        },
        QStringLiteral("wl_server_toggle")));
    if (!on) {
        TextStyle bold = AppTheme::of(box).text.bodySmall;
        bold.weight = 700;
        auto* off = new TextLabel(s.get(QStringLiteral("wl_server_off")), bold);
        off->setObjectName(QStringLiteral("wl_server_off"));
        off->setContentsMargins(int(lpx(box, 16)), 0, int(lpx(box, 16)), 0);
        column->addWidget(off);
    }
    if (on) {
        const ServerBypassCategory game = ServerBypassCategory::game;
        const QString wireName = wire(game);
        column->addWidget(switchRow(
            s.get(QStringLiteral("wl_") + wireName + QStringLiteral("_title")),
            mutedLabel(box, s.get(QStringLiteral("wl_") + wireName + QStringLiteral("_how")), true),
            rules.categoryEnabled(game),
            [self, game](bool value) {
                if (!self)
                    return;
                self->screen_.noteUiClick(QStringLiteral("wl_game_toggle"), kScreen);
                self->saveDetached(self->splitTunnel_.splitTunnel().withCategory(game, value));
            },
            QStringLiteral("wl_game_toggle")));
    }
    if (on) {
        const QList<Group> groups = groupsOf(list, rules);
        if (!groups.isEmpty()) {
            column->addWidget(divider());
            QList<QWidget*> rows;
            for (const Group& g : groups)
                rows << groupRow(g, s);
            auto* rowsBox = new QWidget;
            auto* rowsColumn = new QVBoxLayout(rowsBox);
            rowsColumn->setContentsMargins(0, 0, 0, 0);
            rowsColumn->setSpacing(0);
            for (int i = 0; i < rows.size(); ++i) {
                if (i > 0) {
                    auto* d = divider();
                    d->setContentsMargins(0, 0, 0, 0);
                    auto* indent = new QWidget;
                    auto* h = new QHBoxLayout(indent);
                    h->setContentsMargins(int(lpx(box, 60)), 0, int(lpx(box, 16)), 0);
                    h->addWidget(d);
                    rowsColumn->addWidget(indent);
                }
                rowsColumn->addWidget(rows[i]);
            }
            column->addWidget(new ServerGroupList(rowsBox));
        }
        QStringList appsOff, keep;
        if (list) {
            for (const ServerBypassApp& app : list->apps())
                if (!app.enabled)
                    appsOff << app.name;
            for (const ServerBypassEntry& entry : list->keep())
                keep << entry.domain;
        }
        if (!appsOff.isEmpty() || !keep.isEmpty()) {
            if (!groups.isEmpty())
                column->addWidget(divider());
            if (!appsOff.isEmpty())
                column->addWidget(examplesLine(box, QStringLiteral("wl_server_apps_off"),
                                               s.get(QStringLiteral("wl_server_apps_off")),
                                               s.bypassExamples(appsOff)));
            if (!keep.isEmpty())
                column->addWidget(examplesLine(box, QStringLiteral("wl_keep_title"),
                                               s.get(QStringLiteral("wl_keep_title")), s.bypassExamples(keep)));
        }
    }
    auto* card = new G3Card(box);
    card->setObjectName(QStringLiteral("wl_server_card"));
    return card;
}
