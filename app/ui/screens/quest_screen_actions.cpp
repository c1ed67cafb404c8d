// The action half of the quest tab: starting the quest, the report form
// with one input per server-defined field, the local check of the answers
// before anything is sent, and the lines that say what went wrong.
#include "ui/screens/quest_screen.h"

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/kit_text_area.h"
#include "ui/widgets/text_label.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The kit's field look for an answer: the neutral surface on the form's
// card, the theme's outline, the focus and error borders.
FieldDecoration answerDecoration(const QWidget* context, const QString& hint, const std::optional<QString>& error)
{
    G3FieldOptions options;
    options.hint = hint;
    options.error = error;
    FieldDecoration decoration = g3Field(context, options);
    decoration.fill = g2ToneColors(context, G2Tone::neutral).background;
    return decoration;
}

}  // namespace

// ---- one answer input ---------------------------------------------------------------------------

QuestAnswerInput::QuestAnswerInput(const QuestField& field, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 4));
    if (field.kind == QuestFieldKind::multiline) {
        // 3 to 5 visible lines.
        auto* box = new KitTextArea(FieldDecoration{}, 3, 5);
        multi_ = box->edit();
        multi_->setTabChangesFocus(true);
        multi_->setInputMethodHints(Qt::ImhMultiLine);
        connect(multi_, &QPlainTextEdit::textChanged, this, [this] {
            enforceLimit();
            emit edited();
        });
        multiBox_ = box;
        multiBox_->setObjectName(QStringLiteral("quest_field_box"));
        layout->addWidget(multiBox_);
        TextStyle counterStyle = theme.text.bodySmall;
        counterStyle.color = DesignVariants::muted(theme);
        counter_ = new TextLabel(QString(), counterStyle);
        counter_->setAlignment(Qt::AlignRight | Qt::AlignTop);
        counter_->setObjectName(QStringLiteral("quest_field_counter"));
        layout->addWidget(counter_);
        TextStyle errorStyle = theme.text.bodySmall;
        errorStyle.color = theme.scheme.error;
        multiError_ = new TextLabel(QString(), errorStyle);
        multiError_->setObjectName(QStringLiteral("quest_field_error"));
        multiError_->setContentsMargins(ipx(this, 16), 0, ipx(this, 16), 0);
        multiError_->hide();
        layout->addWidget(multiError_);
    } else {
        line_ = new KitTextField(FieldDecoration{});
        line_->setObjectName(QStringLiteral("quest_field_box"));
        if (field.kind == QuestFieldKind::url)
            line_->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText |
                                               Qt::ImhNoAutoUppercase);
        layout->addWidget(line_);
        connect(line_->edit(), &QLineEdit::textChanged, this, &QuestAnswerInput::edited);
    }
    apply(field);
}

void QuestAnswerInput::apply(const QuestField& field)
{
    field_ = field;
    maxLen_ = field.maxLen;
    hint_ = field.placeholder.value_or(QString());
    setObjectName(QStringLiteral("quest_field_") + field.key);
    if (line_)
        line_->edit()->setMaxLength(field.maxLen);
    if (multi_)
        enforceLimit();
    decorate();
}

void QuestAnswerInput::decorate()
{
    // Read from the theme each time: the input outlives the page it was
    // first shown on, and the theme may have changed since.
    const FieldDecoration decoration = answerDecoration(this, hint_, error_);
    if (line_)
        line_->setDecoration(decoration);
    if (multiBox_) {
        static_cast<KitTextArea*>(multiBox_)->setDecoration(decoration);
        const AppThemeData& theme = AppTheme::of(this);
        TextStyle errorStyle = theme.text.bodySmall;
        errorStyle.color = decoration.errorColor;
        multiError_->setStyle(errorStyle);
        multiError_->setText(error_.value_or(QString()));
        multiError_->setVisible(error_.has_value());
        TextStyle counterStyle = theme.text.bodySmall;
        counterStyle.color = DesignVariants::muted(theme);
        counter_->setStyle(counterStyle);
    }
}

QString QuestAnswerInput::text() const
{
    return line_ ? line_->edit()->text() : multi_->toPlainText();
}

void QuestAnswerInput::enforceLimit()
{
    if (!multi_)
        return;
    const QString text = multi_->toPlainText();
    if (text.size() > maxLen_) {
        // Never keep half of a surrogate pair at the cut.
        qsizetype cut = maxLen_;
        if (cut > 0 && text.at(cut - 1).isHighSurrogate())
            --cut;
        const QSignalBlocker block(multi_);
        multi_->setPlainText(text.left(cut));
        QTextCursor cursor = multi_->textCursor();
        cursor.movePosition(QTextCursor::End);
        multi_->setTextCursor(cursor);
    }
    counter_->setText(QString::number(multi_->toPlainText().size()) + QLatin1Char('/') + QString::number(maxLen_));
}

void QuestAnswerInput::setError(const std::optional<QString>& error)
{
    if (error_ == error)
        return;
    error_ = error;
    decorate();
}

// ---- the form -----------------------------------------------------------------------------------

QuestAnswerInput* QuestScreen::inputFor(const QuestField& field)
{
    QuestAnswerInput* input = inputs_.value(field.key);
    if (!input) {
        input = new QuestAnswerInput(field, this);
        connect(input, &QuestAnswerInput::edited, this, [this, input] { clearErrorOnceValid(input); });
        input->hide();
        inputs_.insert(field.key, input);
    }
    return input;
}

QWidget* QuestScreen::input(const QuestField& field, bool last)
{
    QuestAnswerInput* answer = inputFor(field);
    answer->apply(field);
    const std::optional<QString> code = fieldErrors_.value(field.key);
    answer->setError(code ? std::optional<QString>(fieldErrorText(*code)) : std::nullopt);
    answer->setEnabled(!busy_);
    auto* labeled = new LabeledField(field.label, answer);
    labeled->setObjectName(QStringLiteral("quest_input_") + field.key);
    answer->show();
    if (last)
        return labeled;
    auto* spaced = new QWidget;
    auto* layout = new QVBoxLayout(spaced);
    layout->setContentsMargins(0, 0, 0, ipx(this, 16));
    layout->addWidget(labeled);
    return spaced;
}

QWidget* QuestScreen::errorLine()
{
    if (!error_)
        return nullptr;
    auto* line = new G2Fine(*error_, AppTheme::of(this).scheme.error);
    line->setObjectName(QStringLiteral("quest_error"));
    return line;
}

std::optional<QString> QuestScreen::errorText(const QuestActionResult& result) const
{
    if (!result.error && !result.unavailable)
        return std::nullopt;
    const Strings s(settings_.language());
    if (result.unavailable)
        return s.get(QStringLiteral("quest_err_network"));
    const QuestApiError& error = *result.error;
    if (error.message())
        return *error.message();
    const QString code = error.code();
    if (code == QLatin1String("email_required"))
        return s.get(QStringLiteral("quest_err_email"));
    if (code == QLatin1String("quest_not_found") || code == QLatin1String("quest_not_active"))
        return s.get(QStringLiteral("quest_err_not_active"));
    if (code == QLatin1String("state_conflict"))
        return s.get(QStringLiteral("quest_err_conflict"));
    if (code == QLatin1String("already_rewarded"))
        return s.get(QStringLiteral("quest_err_rewarded"));
    if (code == QLatin1String("validation"))
        return s.get(QStringLiteral("quest_err_validation"));
    if (error.http() == 429)
        return s.get(QStringLiteral("quest_err_rate"));
    return s.get(QStringLiteral("quest_err_generic"));
}

QString QuestScreen::fieldErrorText(const QString& code) const
{
    const Strings s(settings_.language());
    if (code == QLatin1String("required"))
        return s.get(QStringLiteral("quest_field_required"));
    if (code == QLatin1String("invalid_url"))
        return s.get(QStringLiteral("quest_field_url"));
    if (code == QLatin1String("too_long"))
        return s.get(QStringLiteral("quest_field_long"));
    return s.get(QStringLiteral("quest_field_invalid"));
}

void QuestScreen::clearErrorOnceValid(QuestAnswerInput* input)
{
    const QuestField& field = input->field();
    if (!fieldErrors_.contains(field.key))
        return;
    QuestTextMap answer;
    answer.insert(field.key, input->text().trimmed());
    if (!validateQuestReport({field}, answer).isEmpty())
        return;
    QuestTextMap kept;
    for (const auto& [key, code] : fieldErrors_.items())
        if (key != field.key)
            kept.insert(key, code);
    fieldErrors_ = kept;
    input->setError(std::nullopt);
}

// ---- the actions --------------------------------------------------------------------------------

QCoro::Task<> QuestScreen::start()
{
    if (busy_)
        co_return;
    quests_.noteQuestClick(QStringLiteral("quest_cta"));
    busy_ = true;
    error_.reset();
    rebuild();
    QPointer<QuestScreen> self(this);
    QCoro::Task<QuestActionResult> starting = quests_.startQuest();
    const QuestActionResult result = co_await std::move(starting);
    // A result that comes after the tab went is dropped.
    if (!self)
        co_return;
    busy_ = false;
    error_ = errorText(result);
    rebuild();
}

QCoro::Task<> QuestScreen::submit(QList<QuestField> fields)
{
    if (busy_)
        co_return;
    quests_.noteQuestClick(QStringLiteral("quest_cta"));
    // The send button was pressed: the page made again keeps it where it stands.
    anchorKey_ = QStringLiteral("quest_submit");
    QuestTextMap answers;
    for (const QuestField& field : std::as_const(fields))
        answers.insert(field.key, inputFor(field)->text().trimmed());
    const QuestTextMap local = validateQuestReport(fields, answers);
    if (!local.isEmpty()) {
        fieldErrors_ = local;
        error_.reset();
        rebuild();
        co_return;
    }
    busy_ = true;
    fieldErrors_ = {};
    error_.reset();
    rebuild();
    QPointer<QuestScreen> self(this);
    QCoro::Task<QuestActionResult> submitting = quests_.submitQuest(answers);
    const QuestActionResult result = co_await std::move(submitting);
    if (!self)
        co_return;
    busy_ = false;
    fieldErrors_ = result.error ? result.error->fields() : QuestTextMap();
    error_ = errorText(result);
    rebuild();
}
