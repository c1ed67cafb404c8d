// The request form for a location the catalogue lacks, and the
// confirmation shown after a request went through.
#include "ui/screens/location_picker_views.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/widgets/location_flag.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kMaxCountryChars = 64;
constexpr int kMaxReasonChars = 500;
constexpr LocationReasonKind kReasons[] = {LocationReasonKind::games, LocationReasonKind::service,
                                           LocationReasonKind::speed, LocationReasonKind::work,
                                           LocationReasonKind::other};

// A reason to choose: a stadium chip; the chosen one has a primary border,
// the selected fill and a semi-bold primary label.
class ReasonPill : public QPushButton {
public:
    ReasonPill(const QString& text, QWidget* parent) : QPushButton(text, parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.ringRadius = FocusRing::kStadium});
    }

    QSize sizeHint() const override
    {
        return {int(std::ceil(QFontMetricsF(labelFont(true)).horizontalAdvance(text()))) + 2 * 14, 36};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = AppTheme::of(this);
        const bool on = isChecked();
        const double line = on ? 1.5 : 1;
        const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
        p.setPen(on ? QPen(theme.scheme.primary, line) : QPen(theme.scheme.outlineVariant, line));
        p.setBrush(theme.card);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        if (on) {
            // The selected fill over the card, inside the border.
            p.setPen(Qt::NoPen);
            p.setBrush(AppChoice::selectedFill(theme.scheme));
            p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        }
        p.setFont(labelFont(on));
        p.setPen(on ? theme.scheme.primary : theme.scheme.onSurface);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QFont labelFont(bool selected) const
    {
        TextStyle style = AppTheme::of(this).text.bodyMedium;
        style.weight = selected ? 600 : 500;
        return style.font();
    }
};

// The rounded box of a field: the card colour with a thin outline, a
// primary one while the editor inside has the focus.
class FieldBox : public QWidget {
public:
    explicit FieldBox(QWidget* parent) : QWidget(parent) {}

    void watch(QWidget* editor)
    {
        editor_ = editor;
        editor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const FieldDecoration d = g3Field(this);
        const bool focused = editor_ && editor_->hasFocus();
        const double line = focused ? d.focusedBorderWidth : d.enabledBorderWidth;
        const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
        p.setPen(QPen(focused ? d.focusedBorder : d.enabledBorder, line));
        p.setBrush(d.fill);
        p.drawRoundedRect(box, d.radius, d.radius);
    }

private:
    QPointer<QWidget> editor_;
};

// An editor drawn on the box around it: no frame, no fill of its own.
void clearEditor(QWidget* editor)
{
    QPalette pal = editor->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(pal);
    editor->setAutoFillBackground(false);
}

QFont bodyFont(const QWidget* context, int weight = 400)
{
    TextStyle style = AppTheme::of(context).text.bodyMedium;
    style.weight = weight;
    return style.font();
}

}  // namespace

RequestView::RequestView(AppController& controller, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      locations_(facadeOf<LocationsFacade>(controller))
{
    const Strings strings = screen_.strings();
    const AppThemeData& theme = AppTheme::of(this);
    auto* header = new PickerHeader(Lucide::send, strings.get(QStringLiteral("loc_request_title")),
                                    strings.get(QStringLiteral("loc_request_lead")),
                                    strings.get(QStringLiteral("loc_close")), this);
    connect(header, &PickerHeader::closeRequested, this, &RequestView::closeRequested);
    const PickerFrame frame = buildPickerFrame(this, header, 8, 8);
    QVBoxLayout* outer = frame.outer;
    QWidget* content = frame.content;
    QVBoxLayout* column = frame.column;
    auto label = [&](const QString& key) {
        return plainLabel(strings.get(key), bodyFont(this, 600), theme.scheme.onSurface, content, key + QStringLiteral("_label"));
    };

    column->addWidget(label(QStringLiteral("loc_request_country")));
    // The country field, its flag (or the globe) inside it at the left.
    auto* countryBox = new FieldBox(content);
    countryBox->setObjectName(QStringLiteral("loc_request_country_box"));
    auto* fieldRow = new QHBoxLayout(countryBox);
    fieldRow->setContentsMargins(14, 0, 14, 0);
    fieldRow->setSpacing(10);
    flagSlot_ = new LocationFlag(QString(), 20, countryBox);
    fieldRow->addWidget(flagSlot_);
    countryField_ = new QLineEdit(countryBox);
    countryField_->setObjectName(QStringLiteral("loc_request_country"));
    countryField_->setPlaceholderText(strings.get(QStringLiteral("loc_request_country_hint")));
    countryField_->setMaxLength(kMaxCountryChars);
    countryField_->setFrame(false);
    countryField_->setFont(bodyFont(this));
    clearEditor(countryField_);
    fieldRow->addWidget(countryField_, 1);
    countryBox->watch(countryField_);
    countryBox->setFixedHeight(48);
    column->addWidget(countryBox);
    // The suggestions: as high as their rows (at most 240), at most 480 wide.
    suggestions_ = new QListWidget(content);
    suggestions_->setObjectName(QStringLiteral("loc_request_suggestions"));
    suggestions_->setMaximumWidth(480);
    suggestions_->setIconSize(QSize(20, 20));
    suggestions_->setFrameShape(QFrame::NoFrame);
    suggestions_->setFont(bodyFont(this));
    suggestions_->setSpacing(0);
    suggestions_->setUniformItemSizes(true);
    suggestions_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    suggestions_->hide();
    column->addWidget(suggestions_);
    exists_ = plainLabel(QString(), bodyFont(this, 500), theme.scheme.primary, content, QStringLiteral("loc_request_exists"));
    exists_->setWordWrap(true);
    exists_->hide();
    column->addWidget(exists_);

    column->addSpacing(4);
    column->addWidget(label(QStringLiteral("loc_request_reason")));
    // The pills wrap onto further rows rather than widen the form.
    auto* pillRows = new QWidget(content);
    pillRows->setObjectName(QStringLiteral("loc_request_reasons"));
    auto* pills = new SupportWrapLayout(pillRows, 8);
    for (LocationReasonKind kind : kReasons) {
        const QString key = QStringLiteral("loc_reason_") + wireWord(kind);
        auto* pill = new ReasonPill(strings.get(key), content);
        pill->setObjectName(key);
        connect(pill, &QPushButton::clicked, this, [this, kind] {
            form_.chooseReason(kind);
            refresh();
        });
        pills->addWidget(pill);
        reasonPills_ << pill;
    }
    column->addWidget(pillRows);

    column->addSpacing(4);
    auto* reasonBox = new FieldBox(content);
    reasonBox->setObjectName(QStringLiteral("loc_request_reason_box"));
    auto* reasonRow = new QVBoxLayout(reasonBox);
    reasonRow->setContentsMargins(10, 8, 10, 8);
    reasonText_ = new QPlainTextEdit(reasonBox);
    reasonText_->setObjectName(QStringLiteral("loc_request_reason_text"));
    reasonText_->setFrameShape(QFrame::NoFrame);
    reasonText_->setFont(bodyFont(this));
    clearEditor(reasonText_);
    clearEditor(reasonText_->viewport());
    reasonRow->addWidget(reasonText_);
    reasonBox->watch(reasonText_);
    reasonBox->setFixedHeight(104);
    column->addWidget(reasonBox);
    // The explanation's counter, against its 500-character limit.
    reasonCounter_ = plainLabel(QStringLiteral("0/%1").arg(kMaxReasonChars), theme.text.bodySmall.font(),
                                mutedOf(theme), content, QStringLiteral("loc_request_reason_counter"));
    reasonCounter_->setAlignment(Qt::AlignRight);
    column->addWidget(reasonCounter_);
    error_ = plainLabel(QString(), bodyFont(this, 500), StatusColors::of(this).error, content,
                        QStringLiteral("loc_request_error"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    column->addStretch(1);

    // The send button in the main style, full width, with its busy ring
    // while a request is out; the quiet way back under it.
    auto* send = new KitButton(KitButtonKind::filled, strings.get(QStringLiteral("loc_request_send")), [this] {
        startDetached(this->send(), screen_.logSink(), QStringLiteral("location request"));
    }, this);
    send->setObjectName(QStringLiteral("loc_request_send"));
    send->setMainFrameStyle();
    send->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    send_ = send;
    auto* back = new KitButton(KitButtonKind::text, strings.get(QStringLiteral("loc_request_back")),
                               [this] { emit this->back(); }, this);
    back->setObjectName(QStringLiteral("loc_request_back"));
    back->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    back_ = back;
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(24, 8, 24, 20);
    buttons->setSpacing(4);
    buttons->addWidget(send_);
    buttons->addWidget(back_);
    outer->addLayout(buttons);

    connect(countryField_, &QLineEdit::textEdited, this, &RequestView::onCountryEdited);
    connect(suggestions_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        form_.chooseSuggestion(item->data(Qt::UserRole).toString(), settings_.language() == AppLanguage::en);
        countryField_->setText(form_.country);
        suggestions_->hide();
        refresh();
    });
    connect(reasonText_, &QPlainTextEdit::textChanged, this, [this] {
        QString text = reasonText_->toPlainText();
        if (text.size() > kMaxReasonChars) {
            text.truncate(kMaxReasonChars);
            reasonText_->setPlainText(text);
            reasonText_->moveCursor(QTextCursor::End);
            return;
        }
        form_.onReasonTextChanged(text);
        reasonCounter_->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxReasonChars));
        refresh();
    });
    if (auto* area = findChild<QScrollArea*>(QStringLiteral("loc_picker_scroll")))
        connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, &RequestView::revealError);
    refresh();
}

void RequestView::onCountryEdited(const QString& text)
{
    form_.onCountryChanged(text);
    showSuggestions();
    refresh();
}

void RequestView::showSuggestions()
{
    const bool english = settings_.language() == AppLanguage::en;
    suggestions_->clear();
    for (const QString& code : countrySuggestions(form_.country)) {
        auto* item = new QListWidgetItem(countryTableName(code, english).value_or(code), suggestions_);
        item->setSizeHint(QSize(0, 36));
        // Each row leads with the country's 20 px flag.
        LocationFlag flag(code, 20);
        flag.resize(20, 20);
        item->setIcon(QIcon(flag.grab()));
        item->setData(Qt::UserRole, code);
        item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("loc_option_") + code);
    }
    // A card under the field in the window's theme, its rows tinted under the pointer.
    const AppThemeData& theme = AppTheme::of(this);
    suggestions_->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; border: 1px solid %2; border-radius: 12px; padding: 4px; "
                       "outline: none; color: %3; }"
                       "QListWidget::item { border-radius: 8px; padding-left: 8px; }"
                       "QListWidget::item:hover { background: %4; }"
                       "QListWidget::item:selected { background: %5; color: %3; }")
            .arg(theme.card.name(), theme.scheme.outlineVariant.name(), theme.scheme.onSurface.name(),
                 DesignVariants::neutralSurface(theme.brightness).name(),
                 AppChoice::selectedFill(theme.scheme).name(QColor::HexArgb)));
    const int rows = suggestions_->count();
    if (rows > 0) {
        // As high as its rows, up to 240 px; past that it scrolls.
        const int rowHeight = std::max(suggestions_->sizeHintForRow(0), 20);
        suggestions_->setFixedHeight(std::min(240, rows * rowHeight + 2 * 4 + 2));
    }
    suggestions_->setVisible(rows > 0);
}

void RequestView::refresh()
{
    const Strings strings = screen_.strings();
    const bool english = settings_.language() == AppLanguage::en;
    const LocationsCatalog& catalog = locations_.locationsCatalog();
    // The field's flag follows the recognised code.
    auto* flag = static_cast<LocationFlag*>(flagSlot_);
    if (flag->code() != form_.code.value_or(QString())) {
        auto* fresh = new LocationFlag(form_.code.value_or(QString()), 20, flagSlot_->parentWidget());
        fresh->setObjectName(QStringLiteral("loc_request_flag"));
        if (auto* row = flagSlot_->parentWidget()->layout())
            row->replaceWidget(flagSlot_, fresh);
        flagSlot_->deleteLater();
        flagSlot_ = fresh;
    }
    if (const std::optional<ServerLocation> existing = form_.existing(catalog)) {
        exists_->setText(strings.fill(QStringLiteral("loc_request_exists"), QStringLiteral("name"),
                                      locationDisplayName(*existing, english)));
        exists_->show();
    } else {
        exists_->hide();
    }
    for (int i = 0; i < reasonPills_.size(); ++i)
        reasonPills_[i]->setChecked(form_.reason == kReasons[i]);
    reasonText_->setPlaceholderText(strings.get(form_.reason == LocationReasonKind::other
                                                    ? QStringLiteral("loc_request_details_required")
                                                    : QStringLiteral("loc_request_details")));
    if (form_.error) {
        const bool appeared = error_->isHidden() || error_->text() != *form_.error;
        error_->setText(*form_.error);
        error_->show();
        // A new error line is brought into sight wherever the form was
        // scrolled, once the form has made room for it.
        if (appeared) {
            revealError_ = true;
            QMetaObject::invokeMethod(this, &RequestView::revealError, Qt::QueuedConnection);
        }
    } else {
        error_->hide();
    }
    auto* send = static_cast<KitButton*>(send_);
    send->setBusy(form_.busy);
    send->setEnabled(form_.sendAllowed(catalog));
    back_->setEnabled(!form_.busy);
}

void RequestView::revealError()
{
    auto* area = findChild<QScrollArea*>(QStringLiteral("loc_picker_scroll"));
    if (!revealError_ || !area || !error_->isVisible())
        return;
    area->ensureWidgetVisible(error_, 0, 8);

    const QRect seen(QPoint(0, 0), area->viewport()->size());
    const QRect line(error_->mapTo(area->viewport(), QPoint(0, 0)), error_->size());
    // Until then, each change of the scroll range tries again.
    if (seen.contains(line))
        revealError_ = false;
}

QCoro::Task<> RequestView::send()
{
    const LocationRequestInput input = form_.input();
    if (input.problem() || form_.existing(locations_.locationsCatalog()) || form_.busy)
        co_return;
    form_.busy = true;
    form_.error.reset();
    refresh();
    std::shared_ptr<bool> alive = alive_;
    QCoro::Task<LocationRequestOutcome> request = request_(input);
    const LocationRequestOutcome outcome = co_await std::move(request);
    if (!*alive)
        co_return;
    form_.busy = false;
    const Strings strings = screen_.strings();
    switch (outcome) {
    case LocationRequestOutcome::ok:
        refresh();
        emit done(input.countryTrimmed());
        co_return;
    case LocationRequestOutcome::rateLimited:
        form_.error = strings.get(QStringLiteral("loc_request_rate_limited"));
        break;
    case LocationRequestOutcome::rejected:
        form_.error = strings.get(QStringLiteral("loc_request_rejected"));
        break;
    case LocationRequestOutcome::unavailable:
        form_.error = strings.get(QStringLiteral("loc_request_unavailable"));
        break;
    }
    refresh();
}

DoneView::DoneView(const Strings& strings, const QString& country, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loc_request_done"));
    const AppThemeData& theme = AppTheme::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(12);
    // The success badge: the check in the success colour on its tint.
    auto* badge = new G3Badge(Lucide::check, G3Tone::success, 52, 24, true, this);
    badge->setObjectName(QStringLiteral("loc_request_done_badge"));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto* title = plainLabel(strings.get(QStringLiteral("loc_request_done_title")), theme.text.titleLarge.font(),
                             theme.scheme.onSurface, this, QStringLiteral("loc_request_done_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    auto* text = plainLabel(strings.fill(QStringLiteral("loc_request_done_text"), QStringLiteral("name"), country),
                            theme.text.bodyMedium.font(), mutedOf(theme), this, QStringLiteral("loc_request_done_text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addSpacing(8);
    auto* button = new KitButton(KitButtonKind::filled, strings.get(QStringLiteral("loc_request_done")),
                                 [this] { emit closeRequested(); }, this);
    button->setObjectName(QStringLiteral("loc_request_done_button"));
    button->setMainFrameStyle();
    column->addWidget(button, 0, Qt::AlignRight);
}
