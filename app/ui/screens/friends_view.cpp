#include "ui/screens/friends_view.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>

QString referralClaimText(const Strings& strings, const ReferralClaimResult& result, bool afterRegister,
                          const std::optional<QString>& tabTitle)
{
    if (!result.error && !result.unavailable)
        return strings.get(QStringLiteral("referral_bind_ok"));
    if (result.unavailable) {
        if (!afterRegister)
            return strings.get(QStringLiteral("referral_err_network"));
        if (!tabTitle)
            return strings.get(QStringLiteral("referral_err_network_short"));
        return strings.fill(QStringLiteral("referral_err_network_later"), QStringLiteral("tab"), *tabTitle);
    }
    const QString code = result.error->code();
    if (code == QLatin1String("bad_code") || code == QLatin1String("validation"))
        return strings.get(QStringLiteral("referral_err_bad_code"));
    if (code == QLatin1String("code_not_found"))
        return strings.get(QStringLiteral("referral_err_not_found"));
    if (code == QLatin1String("self_invite"))
        return strings.get(QStringLiteral("referral_err_self"));
    if (code == QLatin1String("already_bound"))
        return strings.get(QStringLiteral("referral_err_already_bound"));
    if (code == QLatin1String("bind_window_closed"))
        return strings.get(QStringLiteral("referral_err_window"));
    if (code == QLatin1String("rate_limited") || result.error->http() == 429)
        return strings.get(QStringLiteral("referral_err_rate"));
    return strings.get(QStringLiteral("referral_err_generic"));
}

QString questComparisonKey(const QString& text)
{
    static const QRegularExpression kOther(QStringLiteral("[^0-9a-zа-яё]+"));
    return text.toLower().remove(kOther);
}

std::optional<QString> friendsRewardLine(const QuestCampaign& campaign, const QString& tabTitle)
{
    const QSet<QString> known = {questComparisonKey(tabTitle), questComparisonKey(campaign.title)};
    const QString reward = campaign.reward.trimmed();
    if (!reward.isEmpty() && !known.contains(questComparisonKey(reward)))
        return reward;
    static const QRegularExpression kNumbered(QStringLiteral("^\\d+[.)]"));
    static const QRegularExpression kAddress(QStringLiteral("https?://"));
    const QString intro = stripQuestRich(campaign.introRich.value_or(campaign.intro));
    for (const QString& raw : intro.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.endsWith(QLatin1Char(':')) || kNumbered.match(line).hasMatch() ||
            kAddress.match(line).hasMatch())
            continue;
        if (!known.contains(questComparisonKey(line)))
            return line;
    }
    return std::nullopt;
}

// ---- the view -----------------------------------------------------------------------------

namespace {

constexpr IconGlyph kFriendsGlyph = Lucide::users;
constexpr IconGlyph kCopyGlyph = Lucide::copy;
constexpr IconGlyph kCheckGlyph = Lucide::check;
constexpr IconGlyph kRefreshGlyph = Lucide::refreshCw;
constexpr IconGlyph kDoneGlyph = Lucide::circleCheck;
constexpr IconGlyph kInfoGlyph = Lucide::info;
constexpr Millis kCopiedLook{2'000};

TextLabel* coloredText(const QString& text, TextStyle style, const QColor& color, const QString& key)
{
    style.color = color;
    auto* label = new TextLabel(text, style);
    label->setObjectName(key);
    return label;
}

}  // namespace

FriendsView::FriendsView(AppController& controller, QuestCampaign campaign, ReferralState state, TimerFactory timers,
                         QWidget* parent)
    : QWidget(parent),
      quests_(facadeOf<QuestsFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      campaign_(std::move(campaign)),
      state_(std::move(state)),
      timers_(std::move(timers))
{
    setObjectName(QStringLiteral("FriendsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    codeInput_ = new KitTextField(FieldDecoration{}, this);
    codeInput_->hide();
    QLineEdit* edit = codeInput_->edit();
    edit->setMaxLength(200);
    edit->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(edit, &QLineEdit::textEdited, this, [this] {
        if (bindError_) {
            bindError_.reset();
            rebuild();
        } else if (bindButton_) {
            bindButton_->setEnabled(!binding_ && !codeInput_->edit()->text().trimmed().isEmpty());
        }
    });
    connect(edit, &QLineEdit::returnPressed, this, [this] { startBind(); });
    rebuild();
}

FriendsView::~FriendsView()
{
    if (linkCopiedTimer_)
        linkCopiedTimer_->cancel();
    if (codeCopiedTimer_)
        codeCopiedTimer_->cancel();
}

void FriendsView::setState(QuestCampaign campaign, ReferralState state)
{
    campaign_ = std::move(campaign);
    state_ = std::move(state);
    rebuild();
}

QString FriendsView::sharedText() const
{
    if (state_.inviteUrl)
        return state_.inviteUrl->toString();
    return state_.code.value_or(QString());
}

void FriendsView::rebuild()
{
    const Strings s(settings_.language());
    const AppThemeData& theme = AppTheme::of(this);
    const StatusColors& status = StatusColors::of(this);
    const QColor muted = DesignVariants::muted(theme);
    QPointer<FriendsView> self(this);

    // Each part of the page is made again only when what it shows changes;
    // the others stay the same widgets, with their press, hover and focus.
    struct Part {
        QString key;
        std::function<QWidget*()> make;
    };
    QList<Part> parts;
    auto keyOf = [&](const char* name, BuildKey inputs) {
        inputs << theme.brightness << settings_.language();
        return QString::fromLatin1(name) + u'#' + inputs.key();
    };

    const QString tabTitle = quests_.questTabTitle().value_or(s.get(QStringLiteral("quest_title")));
    const QString campaignTitle = campaign_.title.trimmed();
    const QString title = !campaignTitle.isEmpty() && campaignTitle.compare(tabTitle.trimmed(), Qt::CaseInsensitive) != 0
                              ? campaignTitle
                              : tabTitle;
    const int inviterDays = state_.inviterDays.value_or(0);
    parts << Part{keyOf("heading", BuildKey() << title << inviterDays), [this, s, title, inviterDays] {
                      G2Heading::Options heading;
                      heading.lead = s.get(QStringLiteral("g2_ref_lead"));
                      heading.titleKey = QStringLiteral("friends_title");
                      heading.leadKey = QStringLiteral("friends_reward");
                      if (inviterDays > 0) {
                          auto* pill = new G2Pill(s.fill(QStringLiteral("g2_ref_reward"), QStringLiteral("days"),
                                                         s.daysLabel(inviterDays)),
                                                  std::nullopt, G2Tone::success);
                          pill->setObjectName(QStringLiteral("friends_reward_pill"));
                          // The heading adds nothing between its lead and the pill.
                          auto* pills = new QWidget;
                          auto* pillsLayout = new QVBoxLayout(pills);
                          pillsLayout->setContentsMargins(0, ipx(this, 12), 0, 0);
                          pillsLayout->addWidget(new CentredWrap({pill}, 8, 8));
                          heading.below << pills;
                      }
                      return new G2Heading(title, new G2Glyph(kFriendsGlyph, 56, G2Tone::accent), heading);
                  }};

    // The link card.
    parts << Part{keyOf("link", BuildKey() << sharedText() << state_.inviteUrl.has_value() << state_.code << linkCopied_
                                           << codeCopied_ << copyError_),
                  [this, s, self, &theme, status, muted] {
        QList<QWidget*> card;
        card << new G2Caption(s.get(state_.inviteUrl ? QStringLiteral("referral_link_title")
                                                     : QStringLiteral("referral_code_title")));
        card << new G2CopyField(
            sharedText(), s.get(QStringLiteral("referral_copy")), s.get(QStringLiteral("referral_copied")),
            linkCopied_,
            [self] {
                if (self)
                    startDetached(self->copyShared(), self->screen_.logSink(), QStringLiteral("referral copy"));
            },
            QStringLiteral("friends_link_field"), QStringLiteral("friends_copy_link"));
        if (copyError_)
            card << coloredText(*copyError_, theme.text.bodySmall, theme.scheme.error, QStringLiteral("friends_copy_error"));
        if (state_.inviteUrl && state_.code) {
            auto* row = new QWidget;
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(ipx(this, 10));
            // The caption, the larger code and its button stand on one middle line.
            rowLayout->addWidget(coloredText(s.get(QStringLiteral("referral_code_title")), theme.text.bodyMedium, muted,
                                             QStringLiteral("friends_code_title")),
                                 0, Qt::AlignVCenter);
            auto* code = new QLabel(*state_.code);
            code->setObjectName(QStringLiteral("friends_code"));
            code->setTextFormat(Qt::PlainText);
            code->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QFont font = theme.text.titleMedium.font(UiScaleBox::scaleOf(this));
            font.setWeight(QFont::DemiBold);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
            code->setFont(font);
            rowLayout->addWidget(code, 1, Qt::AlignVCenter);
            auto* copyCodeButton = new KitButton(KitButtonKind::text, QString(), [self] {
                if (self)
                    startDetached(self->copyCode(), self->screen_.logSink(), QStringLiteral("referral copy"));
            });
            copyCodeButton->setGlyph(codeCopied_ ? kCheckGlyph : kCopyGlyph, 18);
            copyCodeButton->setOwnStyle(ButtonStyle{std::nullopt, codeCopied_ ? status.success : muted, std::nullopt});
            copyCodeButton->setToolTip(s.get(codeCopied_ ? QStringLiteral("referral_copied")
                                                         : QStringLiteral("referral_copy_code")));
            copyCodeButton->setMinimumLogical({36, 36});
            copyCodeButton->setPaddingH(6);
            copyCodeButton->setObjectName(QStringLiteral("friends_copy_code"));
            rowLayout->addWidget(copyCodeButton, 0, Qt::AlignVCenter);
            card << row;
        }
        auto* linkCard = new G2Card(stack(card, 12, this), QMarginsF(20, 20, 20, 20));
        linkCard->setObjectName(QStringLiteral("friends_link_card"));
        return linkCard;
    }};

    // The figures card. A fetch only dims the figures and turns the refresh
    // button into a spinner, in place: the card stays, so the dimming fades.
    const bool loading = quests_.referralLoading();
    parts << Part{keyOf("stats", BuildKey() << state_.invited << state_.qualified << state_.daysEarned),
                  [this, s, &theme, muted, loading] {
        QList<QWidget*> card;
        stats_ = nullptr;
        card << new G2Caption(s.get(QStringLiteral("referral_stats_title")), refreshButton(s));
        if (state_.invited && *state_.invited == 0 && state_.daysEarned.value_or(0) == 0) {
            card << coloredText(s.get(QStringLiteral("g2_ref_empty")), theme.text.bodyMedium, muted,
                                QStringLiteral("friends_stats_empty"));
        } else {
            const auto number = [](const std::optional<int>& n) {
                return n ? QString::number(*n) : QStringLiteral("—");
            };
            QList<G2Stat> stats;
            stats << G2Stat{QStringLiteral("friends_stat_invited"), s.get(QStringLiteral("referral_stat_invited")),
                            number(state_.invited)};
            if (state_.qualified)
                stats << G2Stat{QStringLiteral("friends_stat_qualified"),
                                s.get(QStringLiteral("g2_ref_stat_qualified")), number(state_.qualified)};
            stats << G2Stat{QStringLiteral("friends_stat_days"), s.get(QStringLiteral("referral_stat_days")),
                            number(state_.daysEarned)};
            auto* figures = new G2Stats(stats, loading);
            stats_ = figures;
            card << figures;
        }
        auto* statsCard = new G2Card(stack(card, 12, this), QMarginsF(20, 20, 20, 20));
        statsCard->setObjectName(QStringLiteral("friends_stats"));
        return statsCard;
    }};

    if (quests_.referralFetchFailed() && !loading) {
        parts << Part{keyOf("failed", {}), [s, &theme] {
                          auto* failed = new G2Fine(s.get(QStringLiteral("referral_refresh_failed")), theme.scheme.error);
                          failed->setObjectName(QStringLiteral("friends_refresh_failed"));
                          return static_cast<QWidget*>(failed);
                      }};
    }

    parts << Part{keyOf("how", {}), [s, &theme, muted] {
                      TextStyle howStyle = theme.text.bodyMedium;
                      howStyle.weight = 600;
                      howStyle.color = muted;
                      auto* how = new TextLabel(s.get(QStringLiteral("referral_how_title")), howStyle);
                      how->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
                      how->setObjectName(QStringLiteral("friends_how_title"));
                      return static_cast<QWidget*>(how);
                  }};
    parts << Part{keyOf("steps", {}), [s] {
                      auto* steps = new G2StepsRow({s.get(QStringLiteral("referral_step_1")),
                                                    s.get(QStringLiteral("referral_step_2")),
                                                    s.get(QStringLiteral("referral_step_3"))},
                                                   false, true);
                      steps->setObjectName(QStringLiteral("friends_steps"));
                      return static_cast<QWidget*>(steps);
                  }};

    const bool showsBind = state_.canBind || bound_ || bindClosedNote_;
    if (showsBind) {
        // The form keeps its card while a claim runs; the field and the button
        // are brought up to date below.
        const int kind = bound_ ? 0 : (bindClosedNote_ && !state_.canBind) ? 1 : 2;
        parts << Part{keyOf("bind", BuildKey() << kind << (kind == 1 ? bindClosedNote_ : std::nullopt) << bindError_),
                      [this, s] { return bindBlock(s); }};
    }

    // The code input lives in the form's card; a form that is made again or
    // goes must not take it along.
    const QString bindKey = showsBind ? parts.last().key : QString();
    const bool typing = codeInput_->edit()->hasFocus();
    if (bindKey != shownBindKey_ && codeInput_->parentWidget() != this) {
        codeInput_->hide();
        codeInput_->setParent(this);
    }
    shownBindKey_ = bindKey;

    if (!content_) {
        content_ = new QWidget(this);
        auto* column = new QVBoxLayout(content_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(ipx(this, 20));
        layout()->addWidget(content_);
        parts_ = std::make_unique<KeyedWidgets<QWidget>>(column);
    }
    parts_->sync(
        parts, [](const Part& p) { return p.key; }, [](const Part& p) { return p.make(); }, [](QWidget*, const Part&) {});
    showRefreshLoading(loading);
    if (stats_)
        stats_->setLoading(loading);

    if (bindButton_) {
        bindButton_->setBusy(binding_);
        bindButton_->setEnabled(!binding_ && !codeInput_->edit()->text().trimmed().isEmpty());
    }
    codeInput_->setEnabled(!binding_);
    if (typing && codeInput_->isVisibleTo(this) && !codeInput_->edit()->hasFocus())
        codeInput_->edit()->setFocus();
}

QWidget* FriendsView::refreshButton(const Strings& s)
{
    auto* slot = new QWidget;
    slot->setFixedSize(ipx(this, 40), ipx(this, 40));
    auto* layout = new QHBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    // The slot holds both the spinner and the button and shows one of them:
    // a fetch starts inside the button's own click, so the button must outlive
    // the update that the start brings.
    auto* spinner = new KitButton(KitButtonKind::text, QString(), nullptr);
    spinner->setBusy(true);
    spinner->setMinimumLogical({24, 24});
    spinner->setObjectName(QStringLiteral("friends_refresh_busy"));
    layout->addWidget(spinner);
    QPointer<FriendsView> self(this);
    auto* button = new KitButton(KitButtonKind::text, QString(), [self] {
        if (self)
            self->refresh();
    });
    button->setGlyph(kRefreshGlyph, 18);
    button->setToolTip(s.get(QStringLiteral("referral_refresh")));
    button->setMinimumLogical({40, 40});
    button->setPaddingH(4);
    button->setObjectName(QStringLiteral("friends_refresh"));
    layout->addWidget(button);
    refreshSpinner_ = spinner;
    refreshButton_ = button;
    showRefreshLoading(quests_.referralLoading());
    return slot;
}

void FriendsView::showRefreshLoading(bool loading)
{
    if (!refreshSpinner_ || !refreshButton_)
        return;
    // A hidden button hands its focus on to the next control, the code field
    // far down the page, and the page would scroll there: the slot keeps the
    // focus while the spinner turns and gives it back to the button.
    QWidget* slot = refreshButton_->parentWidget();
    if (loading && refreshButton_->hasFocus())
        slot->setFocus(Qt::OtherFocusReason);
    refreshSpinner_->setVisible(loading);
    refreshButton_->setVisible(!loading);
    if (!loading && slot->hasFocus())
        refreshButton_->setFocus(Qt::OtherFocusReason);
}

void FriendsView::refresh()
{
    quests_.noteQuestClick(QStringLiteral("referral_refresh"));
    startDetached(quests_.refreshReferral(QStringLiteral("кнопка"), true), screen_.logSink(),
                  QStringLiteral("referral refresh"));
}

QWidget* FriendsView::bindBlock(const Strings& s)
{
    const AppThemeData& theme = AppTheme::of(this);
    if (bound_) {
        auto* done = new G2StatusCard(kDoneGlyph, s.get(QStringLiteral("referral_bind_ok")), std::nullopt,
                                      G2Tone::success);
        done->setObjectName(QStringLiteral("friends_bind_done"));
        return done;
    }
    if (bindClosedNote_ && !state_.canBind) {
        auto* closed = new G2StatusCard(kInfoGlyph, *bindClosedNote_, std::nullopt, G2Tone::neutral);
        closed->setObjectName(QStringLiteral("friends_bind_closed"));
        return closed;
    }
    QList<QWidget*> card;
    TextStyle titleStyle = theme.text.titleMedium;
    titleStyle.weight = 600;
    card << coloredText(s.get(QStringLiteral("referral_bind_title")), titleStyle, theme.scheme.onSurface,
                        QStringLiteral("friends_bind_title"));
    card << coloredText(s.get(QStringLiteral("referral_bind_hint")), theme.text.bodyMedium,
                        DesignVariants::muted(theme), QStringLiteral("friends_bind_hint"));
    card << fieldRow(s);
    if (bindError_)
        card << coloredText(*bindError_, theme.text.bodySmall, theme.scheme.error, QStringLiteral("friends_bind_error"));
    auto* bindCard = new G2Card(stack(card, 10, this), QMarginsF(20, 20, 20, 20));
    bindCard->setObjectName(QStringLiteral("friends_bind_card"));
    return bindCard;
}

FieldDecoration FriendsView::rowFieldDecoration(const Strings& s) const
{
    G3FieldOptions options;
    options.hint = s.get(QStringLiteral("referral_bind_field"));
    FieldDecoration decoration = g3Field(this, options);
    decoration.dense = true;
    return decoration;
}

QWidget* FriendsView::fieldRow(const Strings& s)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 10));
    codeInput_->setDecoration(rowFieldDecoration(s));
    codeInput_->setObjectName(QStringLiteral("friends_bind_field"));
    codeInput_->setEnabled(!binding_);
    layout->addWidget(codeInput_, 1);
    codeInput_->show();
    QPointer<FriendsView> self(this);
    auto* button = new KitButton(KitButtonKind::outlined, s.get(QStringLiteral("referral_bind_action")), [self] {
        if (self)
            self->startBind();
    });
    button->setMinimumLogical({64, 40});
    button->setBusy(binding_);
    button->setEnabled(!binding_ && !codeInput_->edit()->text().trimmed().isEmpty());
    button->setObjectName(QStringLiteral("friends_bind"));
    bindButton_ = button;
    layout->addWidget(button, 0, Qt::AlignTop);
    codeInput_->alignButton(button);
    return row;
}

void FriendsView::startBind()
{
    startDetached(bind(), screen_.logSink(), QStringLiteral("referral bind"));
}

QCoro::Task<> FriendsView::bind()
{
    if (binding_)
        co_return;
    const Strings s(settings_.language());
    const InviteCodeInput input = InviteCodeInput::parse(codeInput_->edit()->text());
    const std::optional<QString> own = state_.code ? std::optional<QString>(state_.code->toUpper()) : std::nullopt;
    if (!input.code) {
        quests_.noteQuestClick(QStringLiteral("referral_bind"), std::nullopt, QStringLiteral("invalid"));
        bindError_ = s.get(QStringLiteral("referral_err_bad_code"));
        rebuild();
        co_return;
    }
    if (own && *input.code == *own) {
        quests_.noteQuestClick(QStringLiteral("referral_bind"), std::nullopt, QStringLiteral("self_invite"));
        bindError_ = s.get(QStringLiteral("referral_err_self"));
        rebuild();
        co_return;
    }
    codeInput_->edit()->setText(*input.code);
    binding_ = true;
    bindError_.reset();
    rebuild();

    // The controller outlives the view; the click is recorded even when the view went.
    QuestsFacade* quests = &quests_;
    QPointer<FriendsView> self(this);
    QCoro::Task<ReferralClaimResult> claiming = quests->claimReferralCode(*input.code);
    const ReferralClaimResult result = co_await std::move(claiming);
    quests->noteQuestClick(QStringLiteral("referral_bind"), std::nullopt, result.metricWord());
    if (!self)
        co_return;
    binding_ = false;
    const bool ok = !result.unavailable && !result.error;
    bound_ = ok;
    if (ok)
        bindError_.reset();
    else
        bindError_ = referralClaimText(Strings(settings_.language()), result);
    const bool closed = result.error && (result.error->code() == QLatin1String("already_bound") ||
                                         result.error->code() == QLatin1String("bind_window_closed"));
    bindClosedNote_ = closed ? bindError_ : std::nullopt;
    rebuild();
}

QCoro::Task<bool> FriendsView::copy(QString value, QString click, QString word)
{
    quests_.noteQuestClick(click);
    quests_.noteReferralShared();
    QPointer<FriendsView> self(this);
    QCoro::Task<bool> copying = quests_.copyToClipboard(std::move(value), std::move(word));
    const bool ok = co_await std::move(copying);
    if (self) {
        if (ok)
            copyError_.reset();
        else
            copyError_ = Strings(settings_.language()).get(QStringLiteral("referral_copy_failed"));
        rebuild();
    }
    co_return ok;
}

QCoro::Task<> FriendsView::copyShared()
{
    QPointer<FriendsView> self(this);
    const bool withLink = state_.inviteUrl.has_value();
    QCoro::Task<bool> copying = withLink ? copy(sharedText(), QStringLiteral("referral_copy_link"),
                                                QStringLiteral("referral_link"))
                                         : copy(sharedText(), QStringLiteral("referral_copy_code"),
                                                QStringLiteral("referral_code"));
    const bool ok = co_await std::move(copying);
    if (!ok || !self)
        co_return;
    if (linkCopiedTimer_)
        linkCopiedTimer_->cancel();
    linkCopied_ = true;
    linkCopiedTimer_ = timers_(kCopiedLook, [self] {
        if (!self)
            return;
        self->linkCopied_ = false;
        self->rebuild();
    });
    rebuild();
}

QCoro::Task<> FriendsView::copyCode()
{
    if (!state_.code)
        co_return;
    QPointer<FriendsView> self(this);
    QCoro::Task<bool> copying =
        copy(*state_.code, QStringLiteral("referral_copy_code"), QStringLiteral("referral_code"));
    const bool ok = co_await std::move(copying);
    if (!ok || !self)
        co_return;
    if (codeCopiedTimer_)
        codeCopiedTimer_->cancel();
    codeCopied_ = true;
    codeCopiedTimer_ = timers_(kCopiedLook, [self] {
        if (!self)
            return;
        self->codeCopied_ = false;
        self->rebuild();
    });
    rebuild();
}
