// Adding sites through the add-site dialog, and the site presets.
#include "ui/screens/whitelist_screen.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/screens/whitelist_parts.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/split_tunnel_facade.h"
#include "ui/ui_scale.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/kit_text_area.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>

using namespace whitelist_parts;

inline namespace screens_whitelist_sites {

const QString kScreen = QStringLiteral("whitelist");

SplitTunnelRules withSites(const SplitTunnelRules& rules, const QStringList& sites)
{
    SplitTunnelRules::Changes changes;
    changes.sites = sites;
    return rules.copyWith(changes);
}

SplitTunnelRules withLists(const SplitTunnelRules& rules, const QStringList& apps, const QStringList& sites)
{
    SplitTunnelRules::Changes changes;
    changes.apps = apps;
    changes.sites = sites;
    return rules.copyWith(changes);
}

QStringList without(const QStringList& list, const QStringList& drop)
{
    QStringList kept;
    for (const QString& value : list)
        if (!drop.contains(value))
            kept << value;
    return kept;
}

// The add-site dialog's state: the field, its error and the busy flag.
class SiteDialog : public QObject {
public:
    SiteDialog(QWidget* context, const Strings& strings,
               std::function<QCoro::Task<std::optional<QString>>(QString)> addSites)
        : strings_(strings), addSites_(std::move(addSites))
    {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(int(lpx(content, 6)));
        // The kit's field with the globe in front; its notes stand under it.
        box_ = new KitTextArea(decoration(std::nullopt), 1, 4);
        box_->setObjectName(QStringLiteral("wl_site_box"));
        field_ = box_->edit();
        field_->setObjectName(QStringLiteral("wl_site_field"));
        field_->setTabChangesFocus(true);
        // The hint is only an example: the field is named by what the dialog is for.
        field_->setAccessibleName(strings_.get(QStringLiteral("wl_add_site_title")));
        field_->setAccessibleDescription(strings_.get(QStringLiteral("wl_site_field_help")));
        QObject::connect(field_, &QPlainTextEdit::textChanged, this, [this] { setError(std::nullopt); });
        column->addWidget(box_);
        help_ = mutedLabel(content, strings_.get(QStringLiteral("wl_site_field_help")), true);
        help_->setMaxLines(4);
        column->addWidget(help_);
        TextStyle errorStyle = AppTheme::of(content).text.bodySmall;
        errorStyle.color = AppTheme::of(content).scheme.error;
        error_ = new TextLabel(QString(), errorStyle);
        error_->setObjectName(QStringLiteral("wl_site_error"));
        error_->setMaxLines(3);
        error_->hide();
        column->addWidget(error_);

        add_ = new G3PrimaryButton(strings_.get(QStringLiteral("wl_add")), [this] { submit(); });
        add_->setObjectName(QStringLiteral("wl_site_add"));
        cancel_ = new G3QuietButton(strings_.get(QStringLiteral("cancel")), [this] { dialog_->reject(); });
        cancel_->setObjectName(QStringLiteral("wl_site_cancel"));

        G3Dialog::Options options;
        options.icon = kGlobeGlyph;
        options.tone = G3Tone::brand;
        options.title = strings_.get(QStringLiteral("wl_add_site_title"));
        options.body = g3s(strings_, QStringLiteral("wl_site_lead"));
        options.content = content;
        options.actions = {add_, cancel_};
        options.maxWidth = 480;
        options.contentAlignment = Qt::AlignJustify;
        dialog_ = new G3Dialog(std::move(options), context);
        dialog_->setObjectName(QStringLiteral("wl_site_dialog"));
        setParent(dialog_);
        field_->setFocus();
    }

    G3Dialog* dialog() const { return dialog_; }

private:
    FieldDecoration decoration(const std::optional<QString>& error) const
    {
        G3FieldOptions options;
        options.hint = strings_.get(QStringLiteral("wl_site_field_hint"));
        options.prefixIcon = kGlobeGlyph;
        options.error = error;
        return g3Field(box_ ? static_cast<const QWidget*>(box_) : nullptr, options);
    }

    void setError(std::optional<QString> error)
    {
        if (error.has_value() != box_->decoration().error.has_value())
            box_->setDecoration(decoration(error));
        error_->setText(error.value_or(QString()));
        error_->setVisible(error.has_value());
        help_->setVisible(!error.has_value());
    }

    void setBusy(bool busy)
    {
        busy_ = busy;
        add_->setEnabled(!busy);
        cancel_->setEnabled(!busy);
    }

    void submit()
    {
        if (busy_)
            return;
        setBusy(true);
        QCoro::connect(addSites_(field_->toPlainText()), this, [this](std::optional<QString> error) {
            if (!error) {
                dialog_->accept();
                return;
            }
            setBusy(false);
            setError(*error);
        });
    }

    Strings strings_;
    std::function<QCoro::Task<std::optional<QString>>(QString)> addSites_;
    G3Dialog* dialog_ = nullptr;
    KitTextArea* box_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    TextLabel* help_ = nullptr;
    TextLabel* error_ = nullptr;
    KitButton* add_ = nullptr;
    KitButton* cancel_ = nullptr;
    bool busy_ = false;
};

// The tile's one line: the name and " · " in the body type, then the
// composition in the smaller type on the same baseline, cut with an
// ellipsis where the tile is too narrow.
class PresetLine : public QWidget {
public:
    PresetLine(QString lead, QString composition, QWidget* parent = nullptr)
        : QWidget(parent), lead_(std::move(lead)), composition_(std::move(composition))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    QString text() const { return lead_ + composition_; }

    QSize sizeHint() const override
    {
        const auto [leadFont, smallFont] = fonts();
        const double w = QFontMetricsF(leadFont).horizontalAdvance(lead_) +
                         QFontMetricsF(smallFont).horizontalAdvance(composition_);
        return {int(std::ceil(w)), int(std::ceil(QFontMetricsF(leadFont).height()))};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        const auto [leadFont, smallFont] = fonts();
        const QFontMetricsF leadMetrics(leadFont);
        const QFontMetricsF smallMetrics(smallFont);
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Level with the icon painted in the middle of the tile.
        const double baseline = (height() + leadMetrics.ascent() - leadMetrics.descent()) / 2;
        const QString lead = leadMetrics.elidedText(lead_, Qt::ElideRight, width());
        p.setFont(leadFont);
        p.setPen(theme.text.bodyMedium.color.isValid() ? theme.text.bodyMedium.color : theme.scheme.onSurface);
        p.drawText(QPointF(0, baseline), lead);
        if (lead != lead_)
            return;
        const double left = leadMetrics.horizontalAdvance(lead_);
        const QString rest = smallMetrics.elidedText(composition_, Qt::ElideRight, width() - left);
        p.setFont(smallFont);
        p.setPen(theme.text.bodySmall.color.isValid() ? theme.text.bodySmall.color : DesignVariants::muted(theme));
        p.drawText(QPointF(left, baseline), rest);
    }

private:
    std::pair<QFont, QFont> fonts() const
    {
        const AppThemeData& theme = AppTheme::of(this);
        const double scale = UiScaleBox::scaleOf(this);
        return {theme.text.bodyMedium.font(scale), theme.text.bodySmall.font(scale)};
    }

    QString lead_;
    QString composition_;
};

// One preset tile: the fit's icon and the name · composition line.
class PresetTile : public QWidget {
public:
    PresetTile(const SplitTunnelPreset& preset, PresetFit fit, const Strings& strings, std::function<void()> onTap,
               QWidget* parent = nullptr)
        : QWidget(parent), fit_(fit), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("wl_preset_") + preset.id);
        setCursor(Qt::PointingHandCursor);
        const QString name = strings.language == AppLanguage::en ? preset.enName : preset.ruName;
        const QString composition = strings.presetComposition(preset.apps.size(), preset.sites.size());
        // Named by its own title (its painted line is no label a reader finds).
        makeKitControl(this, {.name = [name] { return name; },
                              .description = [composition] { return composition; },
                              .state = [this] {
                                  QAccessible::State s;
                                  s.checkable = true;
                                  s.checked = fit_ == PresetFit::applied;
                                  return s;
                              },
                              .press = [this] {
                                  if (onTap_)
                                      onTap_();
                              },
                              .ringRadius = 12});
        setFixedHeight(int(lpx(this, 48)));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(int(lpx(this, 44)), 0, int(lpx(this, 12)), 0);
        auto* label = new PresetLine(name + QStringLiteral(" · "), composition);
        label->setObjectName(QStringLiteral("wl_preset_label"));
        row->addWidget(label, 1);
        if (fit == PresetFit::partial)
            setToolTip(strings.get(QStringLiteral("wl_preset_partial")));
    }
    PresetFit fit() const { return fit_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), lpx(this, 12), lpx(this, 12));
        p.fillPath(path, fit_ == PresetFit::none ? theme.card : theme.scheme.secondaryContainer);
        p.setPen(QPen(theme.divider, 1));
        p.drawPath(path);
        const IconGlyph glyph = fit_ == PresetFit::applied ? kCheckGlyph
                                : fit_ == PresetFit::partial ? kHalfGlyph
                                                             : kAddGlyph;
        const double s = lpx(this, 20);
        paintIcon(p, QRectF(lpx(this, 14), (height() - s) / 2, s, s), glyph, theme.scheme.primary);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap_();
    }

private:
    PresetFit fit_;
    std::function<void()> onTap_;
};

// Two columns from 560 logical pixels, else one.
class PresetStrip : public QWidget {
public:
    explicit PresetStrip(QList<QWidget*> tiles, QWidget* parent = nullptr) : QWidget(parent), tiles_(std::move(tiles))
    {
        setObjectName(QStringLiteral("wl_presets"));
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setSpacing(int(lpx(this, 8)));
        arrange(2);
    }
    int columns() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const int wanted = width() / UiScaleBox::scaleOf(this) >= 560 ? 2 : 1;
        if (wanted != columns_)
            arrange(wanted);
    }

private:
    void arrange(int columns)
    {
        columns_ = columns;
        for (QWidget* tile : tiles_)
            grid_->removeWidget(tile);
        for (int i = 0; i < tiles_.size(); ++i)
            grid_->addWidget(tiles_[i], i / columns, i % columns);
    }
    QList<QWidget*> tiles_;
    QGridLayout* grid_;
    int columns_ = 0;
};

}  // namespace screens_whitelist_sites

const QList<SplitTunnelPreset>& splitTunnelPresets()
{
    static const QList<SplitTunnelPreset> presets{
        {QStringLiteral("ru_banks"), QStringLiteral("Банки РФ"), QStringLiteral("Russian banks"), {},
         {QStringLiteral("sberbank.ru"), QStringLiteral("online.sberbank.ru"), QStringLiteral("vtb.ru"),
          QStringLiteral("online.vtb.ru"), QStringLiteral("tbank.ru"), QStringLiteral("tinkoff.ru"),
          QStringLiteral("alfabank.ru"), QStringLiteral("gazprombank.ru"), QStringLiteral("raiffeisen.ru"),
          QStringLiteral("open.ru"), QStringLiteral("psbank.ru"), QStringLiteral("rshb.ru"),
          QStringLiteral("sovcombank.ru")}},
        {QStringLiteral("ru_gov"), QStringLiteral("Госуслуги и ведомства"), QStringLiteral("Government services"), {},
         {QStringLiteral("gosuslugi.ru"), QStringLiteral("esia.gosuslugi.ru"), QStringLiteral("nalog.gov.ru"),
          QStringLiteral("lkfl2.nalog.ru"), QStringLiteral("mos.ru"), QStringLiteral("sfr.gov.ru"),
          QStringLiteral("es.pfrf.ru"), QStringLiteral("fssp.gov.ru"), QStringLiteral("mvd.ru"),
          QStringLiteral("gibdd.ru"), QStringLiteral("rosreestr.gov.ru")}},
        {QStringLiteral("ru_shops"), QStringLiteral("Магазины и маркетплейсы"),
         QStringLiteral("Marketplaces and shops"), {},
         {QStringLiteral("ozon.ru"), QStringLiteral("wildberries.ru"), QStringLiteral("market.yandex.ru"),
          QStringLiteral("megamarket.ru"), QStringLiteral("avito.ru"), QStringLiteral("dns-shop.ru"),
          QStringLiteral("mvideo.ru"), QStringLiteral("eldorado.ru"), QStringLiteral("lamoda.ru")}},
        {QStringLiteral("ru_media"), QStringLiteral("Российские сервисы"), QStringLiteral("Russian services"), {},
         {QStringLiteral("yandex.ru"), QStringLiteral("mail.ru"), QStringLiteral("vk.com"), QStringLiteral("ok.ru"),
          QStringLiteral("rutube.ru"), QStringLiteral("kinopoisk.ru"), QStringLiteral("ivi.ru"),
          QStringLiteral("2gis.ru"), QStringLiteral("dzen.ru"), QStringLiteral("hh.ru"),
          QStringLiteral("cloud.mail.ru"), QStringLiteral("music.yandex.ru")}},
    };
    return presets;
}

PresetFit presetFit(const SplitTunnelPreset& preset, const SplitTunnelRules& rules)
{
    const qsizetype total = preset.apps.size() + preset.sites.size();
    if (total == 0)
        return PresetFit::none;
    qsizetype present = 0;
    for (const QString& app : preset.apps)
        present += rules.apps.contains(app) ? 1 : 0;
    for (const QString& site : preset.sites)
        present += rules.sites.contains(site) ? 1 : 0;
    if (present == 0)
        return PresetFit::none;
    return present == total ? PresetFit::applied : PresetFit::partial;
}

QWidget* WhitelistScreen::buildPresetStrip(const SplitTunnelRules& rules)
{
    const Strings s = strings();
    QList<QWidget*> tiles;
    QPointer<WhitelistScreen> self(this);
    for (const SplitTunnelPreset& preset : splitTunnelPresets())
        tiles << new PresetTile(preset, presetFit(preset, rules), s, [self, preset] {
            if (self)
                self->detach(self->togglePreset(preset), QStringLiteral("split tunnel preset"));
        });
    return new PresetStrip(tiles);
}

QCoro::Task<> WhitelistScreen::openSiteDialog()
{
    screen_.noteUiClick(QStringLiteral("wl_add_site"), kScreen);
    QPointer<WhitelistScreen> self(this);
    auto* sheet = new SiteDialog(this, strings(), [self](QString text) -> QCoro::Task<std::optional<QString>> {
        if (!self)
            return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
        return self->addSites(std::move(text));
    });
    QPointer<QDialog> dialog(sheet->dialog());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto wait = openDialog(dialog);
    const int closed = co_await std::move(wait);
    (void)closed;
}

QCoro::Task<std::optional<QString>> WhitelistScreen::addSites(QString text)
{
    QPointer<WhitelistScreen> self(this);
    const Strings s = strings();
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    const QStringList pieces = text.split(separators, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        co_return s.get(QStringLiteral("wl_site_empty"));
    const SplitTunnelRules before = splitTunnel_.splitTunnel();
    QStringList sites = before.sites;
    QSet<QString> seen(sites.cbegin(), sites.cend());
    int added = 0, duplicates = 0, overLimit = 0, invalid = 0;
    for (const QString& piece : pieces) {
        const std::optional<QString> host = SplitTunnelRules::normalizeSite(piece);
        if (!host) {
            ++invalid;
        } else if (seen.contains(*host)) {
            ++duplicates;
        } else {
            seen.insert(*host);
            if (sites.size() < SplitTunnelRules::kMaxSites) {
                sites << *host;
                ++added;
            } else {
                ++overLimit;
            }
        }
    }
    if (added == 0) {
        if (overLimit > 0)
            co_return s.fill(QStringLiteral("wl_limit_sites"), QStringLiteral("n"), SplitTunnelRules::kMaxSites);
        if (invalid > 0 && pieces.size() == 1)
            co_return s.get(QStringLiteral("wl_site_invalid"));
        if (invalid > 0)
            co_return s.fill(QStringLiteral("wl_site_none_valid"), QStringLiteral("n"), invalid);
        co_return s.fill(QStringLiteral("wl_skipped_dup"), QStringLiteral("n"), duplicates);
    }
    SplitTunnelRules after = withSites(before, sites);
    const bool autoEnabled = co_await saveAdded(before, std::move(after));
    if (self) {
        self->revealEntry(int(before.apps.size() + before.sites.size()));
        self->snack(self->withAutoEnable(self->summary(added, duplicates, overLimit, invalid), autoEnabled), before);
    }
    co_return std::nullopt;
}

QCoro::Task<> WhitelistScreen::togglePreset(SplitTunnelPreset preset)
{
    QPointer<WhitelistScreen> self(this);
    screen_.noteUiClick(QStringLiteral("wl_preset_toggle"), kScreen);
    anchorKey_ = QStringLiteral("wl_preset_") + preset.id;
    const Strings s = strings();
    const QString name = s.language == AppLanguage::en ? preset.enName : preset.ruName;
    const SplitTunnelRules before = splitTunnel_.splitTunnel();
    if (presetFit(preset, before) == PresetFit::applied) {
        SplitTunnelRules after = withLists(before, without(before.apps, preset.apps), without(before.sites, preset.sites));
        co_await save(std::move(after));
        if (self)
            self->snack(s.fill(QStringLiteral("wl_preset_removed"), QStringLiteral("name"), name), before);
        co_return;
    }
    QStringList apps = before.apps;
    QStringList sites = before.sites;
    int added = 0, overLimit = 0;
    for (const QString& app : preset.apps) {
        if (apps.contains(app))
            continue;
        if (apps.size() < SplitTunnelRules::kMaxApps) {
            apps << app;
            ++added;
        } else {
            ++overLimit;
        }
    }
    for (const QString& site : preset.sites) {
        if (sites.contains(site))
            continue;
        if (sites.size() < SplitTunnelRules::kMaxSites) {
            sites << site;
            ++added;
        } else {
            ++overLimit;
        }
    }
    if (added == 0) {
        if (!preset.apps.isEmpty() && before.apps.size() >= SplitTunnelRules::kMaxApps)
            snack(s.fill(QStringLiteral("wl_limit_apps"), QStringLiteral("n"), SplitTunnelRules::kMaxApps));
        else
            snack(s.fill(QStringLiteral("wl_limit_sites"), QStringLiteral("n"), SplitTunnelRules::kMaxSites));
        co_return;
    }
    SplitTunnelRules after = withLists(before, apps, sites);
    const bool autoEnabled = co_await saveAdded(before, std::move(after));
    if (!self)
        co_return;
    QString text = s.fill(QStringLiteral("wl_preset_added"), QStringLiteral("name"), name);
    if (overLimit > 0)
        text += QStringLiteral(" · ") + s.fill(QStringLiteral("wl_skipped_limit"), QStringLiteral("n"), overLimit);
    self->snack(self->withAutoEnable(text, autoEnabled), before);
}
