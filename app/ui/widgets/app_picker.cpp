#include "ui/widgets/app_picker.h"

#include "core/split_tunnel.h"
#include "platform/installed_apps.h"
#include "platform/installed_apps_io.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

inline namespace widgets_app_picker {

constexpr IconGlyph kSearchGlyph = Lucide::search;
constexpr IconGlyph kAddGlyph = Lucide::plus;
constexpr IconGlyph kAppsGlyph = Lucide::layoutGrid;
constexpr IconGlyph kTickGlyph = Lucide::check;
// A section shows at most this many rows; a search narrows the rest.
constexpr int kSectionRows = 30;

double lpx(const QWidget* w, double logical)
{
    return UiScaleBox::px(w, logical);
}

// An app's tile: its icon or its letter (`paintAppTile`).
class AppTile : public QWidget {
public:
    AppTile(const QImage& icon, const QString& name, double size, QWidget* parent = nullptr)
        : QWidget(parent), icon_(icon), letter_(icon.isNull() ? appGlyphLetter(name) : QString())
    {
        setFixedSize(int(lpx(this, size)), int(lpx(this, size)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintAppTile(p, this, QRectF(rect()), icon_, letter_);
    }

private:
    QImage icon_;
    QString letter_;
};

// The round tick mark of a row.
class TickMark : public QWidget {
public:
    explicit TickMark(bool on, QWidget* parent = nullptr) : QWidget(parent), on_(on)
    {
        setObjectName(on ? QStringLiteral("picker_tick_on") : QStringLiteral("picker_tick_off"));
        setFixedSize(int(lpx(this, 22)), int(lpx(this, 22)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (on_) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme.scheme.primary);
            p.drawEllipse(box);
            paintIcon(p, box.adjusted(3, 3, -3, -3), kTickGlyph, theme.scheme.onPrimary);
        } else {
            p.setPen(QPen(theme.scheme.outline, lpx(this, 1.6)));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(box);
        }
    }

private:
    bool on_;
};

// One row: the icon or glyph, the name over the path (or key), and at the
// end the "already added" pill or the tick mark.
class PickerRow : public QWidget {
public:
    PickerRow(const InstalledApp& app, QWidget* trailing, std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("picker-") + app.key);
        const AppThemeData& theme = AppTheme::of(this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(int(lpx(this, 12)), int(lpx(this, 6)), int(lpx(this, 12)), int(lpx(this, 6)));
        row->setSpacing(int(lpx(this, 12)));
        QImage image;
        if (app.icon)
            image.loadFromData(*app.icon, "PNG");
        auto* tile = new AppTile(image, app.name, 32);
        tile->setObjectName(QStringLiteral("picker_app_tile"));
        row->addWidget(tile);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(int(lpx(this, 2)));
        auto* title = new TextLabel(app.name, theme.text.bodyLarge);
        title->setMaxLines(1);
        texts->addWidget(title);
        // Under the name, the program the list will go by: the key it stores.
        // A file path (a desktop entry's, say) tells the user nothing they
        // choose by, and would cost the row a line of machine text.
        TextStyle small = theme.text.bodySmall;
        small.color = DesignVariants::muted(theme);
        auto* second = new TextLabel(app.key, small);
        second->setObjectName(QStringLiteral("picker_row_key"));
        second->setMaxLines(1);
        texts->addWidget(second);
        row->addLayout(texts, 1);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
        if (onTap_)
            setCursor(Qt::PointingHandCursor);
        if (onTap_)
            makeKitControl(this, {.press = [this] { onTap_(); }, .ringRadius = 8});
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

// The list asks for this much height and takes what the dialog leaves, but
// never less than about one row.
constexpr double kListHeight = 280;
constexpr double kListLeastHeight = 64;

class PickerList : public QScrollArea {
public:
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), int(lpx(this, kListHeight))}; }
};

bool matches(const InstalledApp& app, const QString& query)
{
    return query.isEmpty() || app.key.contains(query) || app.name.toLower().contains(query);
}

// The sheet's state and its widgets; owned by the dialog it builds.
class AppPickerSheet : public QObject {
public:
    AppPickerSheet(QWidget* context, QSet<QString> already, int remaining, Strings strings)
        : already_(std::move(already)), remaining_(remaining), strings_(strings)
    {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(int(lpx(content, 12)));

        search_ = new KitTextField(
            g3Field(content, {.hint = strings_.get(QStringLiteral("wl_picker_search")), .prefixIcon = kSearchGlyph}));
        search_->setObjectName(QStringLiteral("picker_search"));
        QObject::connect(search_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
            query_ = text.trimmed().toLower();
            rebuildList();
        });
        column->addWidget(search_);

        list_ = new PickerList;
        leaveTabsToContent(list_);
        list_->setObjectName(QStringLiteral("picker_list"));
        list_->setWidgetResizable(true);
        list_->setFrameShape(QFrame::NoFrame);
        // The dialog's own surface shows through: the system palette's light
        // fill would stand out in the dark theme.
        list_->viewport()->setAutoFillBackground(false);
        list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // A low window gives the dialog less height than the list would
        // like: the list gives up rows (it scrolls) down to one, rather
        // than the manual field being laid over it.
        list_->setMinimumHeight(int(lpx(content, kListLeastHeight)));
        column->addWidget(list_, 1);

        auto* manualRow = new QHBoxLayout;
        manual_ = new KitTextField(g3Field(content, {.hint = g3s(strings_, QStringLiteral("wl_picker_manual"))}));
        manual_->setObjectName(QStringLiteral("picker_manual"));
        QObject::connect(manual_->edit(), &QLineEdit::returnPressed, this, [this] { addManual(); });
        manualRow->addWidget(manual_, 1);
        auto* add = new G3QuietButton(QString(), [this] { addManual(); }, kAddGlyph);
        add->setObjectName(QStringLiteral("picker_manual_add"));
        add->setToolTip(strings_.get(QStringLiteral("wl_picker_manual_label")));
        manualRow->addWidget(add, 0, Qt::AlignTop);
        column->addLayout(manualRow);

        TextStyle noteStyle = AppTheme::of(content).text.bodySmall;
        noteStyle.color = DesignVariants::muted(AppTheme::of(content));
        limitNote_ = new TextLabel(QString(), noteStyle);
        limitNote_->setObjectName(QStringLiteral("picker_limit_note"));
        limitNote_->hide();
        column->addWidget(limitNote_);

        confirm_ = new G3PrimaryButton(g3s(strings_, QStringLiteral("wl_picker_pick")), [this] { confirm(); });
        confirm_->setObjectName(QStringLiteral("picker_confirm"));
        auto* cancel = new G3QuietButton(strings_.get(QStringLiteral("cancel")), [this] { close(); });
        cancel->setObjectName(QStringLiteral("picker_cancel"));

        G3Dialog::Options options;
        options.icon = kAppsGlyph;
        options.tone = G3Tone::brand;
        options.title = strings_.get(QStringLiteral("wl_picker_title"));
        options.body = g3s(strings_, QStringLiteral("wl_picker_lead"));
        options.content = content;
        options.actions = {confirm_, cancel};
        options.maxWidth = 560;
        options.closeLabel = strings_.get(QStringLiteral("wl_picker_close"));
        options.onClose = [this] { close(); };
        options.contentAlignment = Qt::AlignJustify;
        dialog_ = new G3Dialog(std::move(options), context);
        dialog_->setObjectName(QStringLiteral("app_picker"));
        setParent(dialog_);
        updateConfirm();
        rebuildList();
        startListing();
        search_->edit()->setFocus();
    }

    G3Dialog* dialog() const { return dialog_; }
    // The ticked keys once confirmed; nothing otherwise. Outlives the sheet.
    std::shared_ptr<std::optional<QStringList>> result() const { return result_; }

private:
    // One listing for the life of the sheet.
    void startListing()
    {
        auto task = listInstalledApps();
        QCoro::connect(std::move(task), this, [this](QList<InstalledApp> apps) {
            apps_ = std::move(apps);
            listed_ = true;
            rebuildList();
        });
    }

    QWidget* trailingFor(const QString& key)
    {
        if (already_.contains(key))
            return new G3Pill(strings_.get(QStringLiteral("wl_picker_added")), G3Tone::neutral);
        return new TickMark(selected_.contains(key));
    }

    void rebuildList()
    {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, int(lpx(body, 8)), 0);
        column->setSpacing(0);
        const AppThemeData& theme = AppTheme::of(list_);
        auto centred = [&](const QString& key) {
            auto* label = new TextLabel(strings_.get(key), theme.text.bodyMedium);
            label->setObjectName(key);
            label->setAlignment(Qt::AlignCenter);
            column->addStretch(1);
            column->addWidget(label);
            column->addStretch(1);
        };
        if (!listed_) {
            centred(QStringLiteral("wl_picker_loading"));
        } else if (apps_.isEmpty() && manualKeys_.isEmpty()) {
            centred(QStringLiteral("wl_picker_empty"));
        } else {
            QSet<QString> listedKeys;
            for (const InstalledApp& app : apps_)
                listedKeys.insert(app.key);
            QList<InstalledApp> manual, installed, running;
            for (const QString& key : manualKeys_) {
                if (listedKeys.contains(key))
                    continue;
                InstalledApp app = InstalledApp::fromKey(key);
                app.name = appDisplayName(key);
                if (matches(app, query_))
                    manual << app;
            }
            for (const InstalledApp& app : apps_) {
                if (!matches(app, query_))
                    continue;
                (app.installedPath ? installed : running) << app;
            }
            const std::pair<const char*, const QList<InstalledApp>*> sections[] = {
                {"wl_picker_manual_section", &manual},
                {"wl_picker_installed", &installed},
                {"wl_picker_running", &running},
            };
            bool any = false;
            for (const auto& [label, apps] : sections) {
                if (apps->isEmpty())
                    continue;
                auto* caption = new G3Label(strings_.get(QString::fromLatin1(label)), any ? 12 : 0);
                any = true;
                caption->setObjectName(QStringLiteral("picker_section_") + QString::fromLatin1(label));
                column->addWidget(caption);
                const qsizetype shown = std::min<qsizetype>(apps->size(), kSectionRows);
                QList<QWidget*> rows;
                for (qsizetype i = 0; i < shown; ++i) {
                    const QString key = apps->at(i).key;
                    std::function<void()> tap;
                    if (!already_.contains(key))
                        tap = [this, key] { toggleAndRebuild(key); };
                    rows << new PickerRow(apps->at(i), trailingFor(key), tap);
                }
                column->addWidget(G3Card::rows(rows));
                if (apps->size() > kSectionRows) {
                    const qint64 more = apps->size() - kSectionRows;
                    TextStyle small = theme.text.bodySmall;
                    small.color = DesignVariants::muted(theme);
                    auto* line = new TextLabel(
                        strings_.fill(strings_.pluralKey(more, QStringLiteral("wl_picker_more")), QStringLiteral("n"),
                                      more),
                        small);
                    line->setObjectName(QStringLiteral("picker_more"));
                    column->addWidget(line);
                }
            }
            if (!any)
                centred(QStringLiteral("wl_picker_nothing_found"));
            else
                column->addStretch(1);
        }
        // Where the list comes from closes the list: under the rows it takes
        // none of the height the rows need in a low window.
        TextStyle sourceStyle = theme.text.bodySmall;
        sourceStyle.color = DesignVariants::muted(theme);
        auto* source = new TextLabel(strings_.get(QStringLiteral("wl_picker_source")), sourceStyle);
        source->setObjectName(QStringLiteral("wl_picker_source"));
        source->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        source->setContentsMargins(0, int(lpx(body, 12)), 0, int(lpx(body, 4)));
        column->addWidget(source);
        // A tap on a row rebuilds the list: the old rows go only after the tap's event.
        const int scrolled = list_->verticalScrollBar()->value();
        if (QWidget* old = list_->takeWidget())
            old->deleteLater();
        list_->setWidget(body);
        // setWidget gives the body the palette's fill; the dialog's surface shows instead.
        body->setAutoFillBackground(false);
        list_->verticalScrollBar()->setValue(scrolled);
    }

    // Ticks or unticks `key`; false when the limit stopped a tick.
    bool toggle(const QString& key)
    {
        if (selected_.contains(key)) {
            selected_.removeAll(key);
            setLimitNote(std::nullopt);
            return true;
        }
        if (selected_.size() >= remaining_) {
            setLimitNote(strings_.fill(QStringLiteral("wl_picker_limit"), QStringLiteral("n"), qint64(remaining_)));
            return false;
        }
        selected_.append(key);
        setLimitNote(std::nullopt);
        return true;
    }

    void toggleAndRebuild(const QString& key)
    {
        toggle(key);
        updateConfirm();
        rebuildList();
    }

    void addManual()
    {
        QString text = manual_->edit()->text().trimmed();
        if (!text.isEmpty() && !text.endsWith(QLatin1String(".app"), Qt::CaseInsensitive) &&
            !text.contains(QLatin1Char('/')))
            text += QStringLiteral(".app");
        const std::optional<QString> key = SplitTunnelRules::normalizeApp(text);
        if (!key) {
            setManualError(strings_.get(QStringLiteral("wl_picker_manual_invalid")));
            return;
        }
        if (already_.contains(*key) || selected_.contains(*key)) {
            manual_->edit()->clear();
            setManualError(std::nullopt);
            return;
        }
        const bool ticked = toggle(*key);
        if (ticked) {
            manual_->edit()->clear();
            setManualError(std::nullopt);
            manualKeys_.append(*key);
        }
        updateConfirm();
        rebuildList();
    }

    void setManualError(std::optional<QString> error)
    {
        FieldDecoration decoration = manual_->decoration();
        decoration.error = std::move(error);
        manual_->setDecoration(decoration);
    }

    void setLimitNote(std::optional<QString> note)
    {
        limitNote_->setText(note.value_or(QString()));
        limitNote_->setVisible(note.has_value());
    }

    void updateConfirm()
    {
        confirm_->setLabel(selected_.isEmpty()
                               ? g3s(strings_, QStringLiteral("wl_picker_pick"))
                               : g3f(strings_, QStringLiteral("wl_picker_add_n"),
                                     {{QStringLiteral("n"), qint64(selected_.size())}}));
        confirm_->setEnabled(!selected_.isEmpty());
    }

    void confirm()
    {
        if (selected_.isEmpty())
            return;
        *result_ = selected_;
        dialog_->accept();
    }

    void close() { dialog_->reject(); }

    QSet<QString> already_;
    int remaining_;
    Strings strings_;
    G3Dialog* dialog_ = nullptr;
    KitTextField* search_ = nullptr;
    KitTextField* manual_ = nullptr;
    QScrollArea* list_ = nullptr;
    TextLabel* limitNote_ = nullptr;
    KitButton* confirm_ = nullptr;
    QString query_;
    QStringList selected_;
    QStringList manualKeys_;
    QList<InstalledApp> apps_;
    bool listed_ = false;
    std::shared_ptr<std::optional<QStringList>> result_ = std::make_shared<std::optional<QStringList>>();
};

}  // namespace widgets_app_picker

QString appDisplayName(const QString& key)
{
    if (const std::optional<InstalledApp> known = knownInstalledApp(key)) {
        const QString name = known->name.trimmed();
        if (!name.isEmpty())
            return name;
    }
    QString base = key;
    if (base.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ||
        base.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        base.chop(4);
    static const QRegularExpression separators(QStringLiteral("[_.\\-]+"));
    base = base.replace(separators, QStringLiteral(" ")).trimmed();
    if (base.isEmpty())
        return key;
    QStringList words = base.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words)
        word = word.left(1).toUpper() + word.mid(1);
    return words.join(QLatin1Char(' '));
}

QString appGlyphLetter(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

void paintAppTile(QPainter& p, const QWidget* widget, const QRectF& box, const QImage& icon, const QString& letter)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double radius = box.width() * 10 / 36;
    QPainterPath tile;
    tile.addRoundedRect(box, radius, radius);
    if (!icon.isNull()) {
        p.setClipPath(tile);
        p.drawImage(box, icon);
        p.restore();
        return;
    }
    const AppThemeData& theme = AppTheme::of(widget);
    p.fillPath(tile, theme.scheme.primaryContainer.value_or(theme.scheme.secondaryContainer));
    QFont font = theme.text.titleMedium.font(UiScaleBox::scaleOf(widget));
    font.setBold(true);
    p.setFont(font);
    p.setPen(theme.scheme.onPrimaryContainer);
    p.drawText(box, Qt::AlignCenter, letter);
    p.restore();
}

QCoro::Task<std::optional<QStringList>> showAppPicker(QWidget* context, QSet<QString> already, int remaining,
                                                      Strings strings)
{
    auto* sheet = new AppPickerSheet(context, std::move(already), remaining, strings);
    std::shared_ptr<std::optional<QStringList>> chosen = sheet->result();
    QPointer<QDialog> dialog(sheet->dialog());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto wait = openDialog(dialog);
    const int code = co_await std::move(wait);
    std::optional<QStringList> result;
    if (code == QDialog::Accepted)
        result = *chosen;
    co_return result;
}
