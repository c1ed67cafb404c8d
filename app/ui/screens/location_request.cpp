// The request form for a location the catalogue lacks, and the
// confirmation shown after a request went through.
#include "ui/screens/location_picker_views.h"

#include "ui/state/app_controller.h"
#include "core/shared_task.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/widgets/location_flag.h"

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
    }

    QSize sizeHint() const override
    {
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        return {int(std::ceil(QFontMetricsF(f).horizontalAdvance(text()))) + 2 * 14, 34};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = AppTheme::of(this);
        const bool on = isChecked();
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setPen(on ? QPen(theme.scheme.primary, 1.5) : QPen(theme.scheme.outlineVariant, 1));
        p.setBrush(on ? AppChoice::selectedFill(theme.scheme) : theme.card);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        QFont f = font();
        f.setWeight(on ? QFont::DemiBold : QFont::Medium);
        p.setFont(f);
        p.setPen(on ? theme.scheme.primary : theme.scheme.onSurface);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

RequestView::RequestView(AppController& controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    const Strings strings = controller_.strings();
    auto* header = new PickerHeader(Lucide::send, strings.get(QStringLiteral("loc_request_title")),
                                    strings.get(QStringLiteral("loc_request_lead")),
                                    strings.get(QStringLiteral("loc_close")), this);
    connect(header, &PickerHeader::closeRequested, this, &RequestView::closeRequested);
    const PickerFrame frame = buildPickerFrame(this, header, 8, 8);
    QVBoxLayout* outer = frame.outer;
    QWidget* content = frame.content;
    QVBoxLayout* column = frame.column;

    column->addWidget(new QLabel(strings.get(QStringLiteral("loc_request_country")), content));
    auto* fieldRow = new QHBoxLayout;
    flagSlot_ = new LocationFlag(QString(), 20, content);
    fieldRow->addWidget(flagSlot_);
    countryField_ = new QLineEdit(content);
    countryField_->setObjectName(QStringLiteral("loc_request_country"));
    countryField_->setPlaceholderText(strings.get(QStringLiteral("loc_request_country_hint")));
    countryField_->setMaxLength(kMaxCountryChars);
    fieldRow->addWidget(countryField_, 1);
    column->addLayout(fieldRow);
    suggestions_ = new QListWidget(content);
    suggestions_->setObjectName(QStringLiteral("loc_request_suggestions"));
    suggestions_->setMaximumSize(480, 240);
    suggestions_->setIconSize(QSize(20, 20));
    suggestions_->hide();
    column->addWidget(suggestions_);
    exists_ = new QLabel(content);
    exists_->setObjectName(QStringLiteral("loc_request_exists"));
    exists_->setWordWrap(true);
    exists_->hide();
    column->addWidget(exists_);

    column->addWidget(new QLabel(strings.get(QStringLiteral("loc_request_reason")), content));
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

    reasonText_ = new QPlainTextEdit(content);
    reasonText_->setObjectName(QStringLiteral("loc_request_reason_text"));
    reasonText_->setMaximumHeight(110);
    column->addWidget(reasonText_);
    // The explanation's counter, against its 500-character limit.
    auto* counter = new QLabel(QStringLiteral("0/%1").arg(kMaxReasonChars), content);
    counter->setObjectName(QStringLiteral("loc_request_reason_counter"));
    counter->setAlignment(Qt::AlignRight);
    column->addWidget(counter);
    reasonCounter_ = counter;
    error_ = new QLabel(content);
    error_->setObjectName(QStringLiteral("loc_request_error"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    column->addStretch(1);

    send_ = new QPushButton(strings.get(QStringLiteral("loc_request_send")), this);
    send_->setObjectName(QStringLiteral("loc_request_send"));
    back_ = new QPushButton(strings.get(QStringLiteral("loc_request_back")), this);
    back_->setObjectName(QStringLiteral("loc_request_back"));
    back_->setFlat(true);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(24, 8, 24, 24);
    buttons->addWidget(send_);
    buttons->addWidget(back_);
    outer->addLayout(buttons);

    connect(countryField_, &QLineEdit::textEdited, this, &RequestView::onCountryEdited);
    connect(suggestions_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        form_.chooseSuggestion(item->data(Qt::UserRole).toString(), controller_.language() == AppLanguage::en);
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
    connect(send_, &QPushButton::clicked, this, [this] {
        startDetached(send(), controller_.logSink(), QStringLiteral("location request"));
    });
    connect(back_, &QPushButton::clicked, this, &RequestView::back);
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
    const bool english = controller_.language() == AppLanguage::en;
    suggestions_->clear();
    for (const QString& code : countrySuggestions(form_.country)) {
        auto* item = new QListWidgetItem(countryTableName(code, english).value_or(code), suggestions_);
        // Each row leads with the country's 20 px flag.
        LocationFlag flag(code, 20);
        flag.resize(20, 20);
        item->setIcon(QIcon(flag.grab()));
        item->setData(Qt::UserRole, code);
        item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("loc_option_") + code);
    }
    suggestions_->setVisible(suggestions_->count() > 0);
}

void RequestView::refresh()
{
    const Strings strings = controller_.strings();
    const bool english = controller_.language() == AppLanguage::en;
    const LocationsCatalog& catalog = controller_.locationsCatalog();
    const StatusColors& palette = StatusColors::of(this);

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
        exists_->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::of(this).scheme.primary.name()));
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
        error_->setStyleSheet(QStringLiteral("color: %1").arg(palette.error.name()));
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
    send_->setEnabled(form_.sendAllowed(catalog));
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
    if (input.problem() || form_.existing(controller_.locationsCatalog()) || form_.busy)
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
    const Strings strings = controller_.strings();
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
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(12);
    column->addWidget(new G3Badge(Lucide::check, G3Tone::success, 52, 24, true, this), 0, Qt::AlignHCenter);
    auto* title = new QLabel(strings.get(QStringLiteral("loc_request_done_title")), this);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* text = new QLabel(strings.fill(QStringLiteral("loc_request_done_text"), QStringLiteral("name"), country), this);
    text->setObjectName(QStringLiteral("loc_request_done_text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* button = new QPushButton(strings.get(QStringLiteral("loc_request_done")), this);
    button->setObjectName(QStringLiteral("loc_request_done_button"));
    column->addWidget(button, 0, Qt::AlignRight);
    connect(button, &QPushButton::clicked, this, &DoneView::closeRequested);
}
