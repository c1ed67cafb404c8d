// The friends part of the quest tab, and the one table that turns a referral
// code claim into the line a screen shows (the sign-in screen after a new
// account was verified, the friends view under its code input).
//
// `FriendsView` shows the user's invite link and code with copy buttons, the
// referral figures, how the programme works and a form that binds a friend's
// code. The quest tab keeps one view while the referral state stays loaded
// and hands it each new state, so what the user typed, the copied looks and
// the outcome of a bind survive the controller's refreshes.
#pragma once

#include "core/quest_api.h"
#include "core/referral_api.h"
#include "core/timers.h"
#include "ui/strings.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class AppController;
class QuestsFacade;
class ScreenFacade;
class SettingsFacade;
template <class W>
class KeyedWidgets;
class KitButton;
class KitTextField;
struct FieldDecoration;

// The text for a claim's outcome. `afterRegister`: the claim followed a
// registration on the sign-in screen, whose offline text may point at the
// tab named `tabTitle` where the code can be entered later.
QString referralClaimText(const Strings& strings, const ReferralClaimResult& result, bool afterRegister = false,
                          const std::optional<QString>& tabTitle = std::nullopt);

// What two texts are compared by when one must not repeat the other: lower
// case, with everything but digits, Latin a-z and Cyrillic а-я and ё removed.
QString questComparisonKey(const QString& text);

// The reward line of the friends page while no referral state is loaded: the
// campaign's reward unless it only repeats the tab or campaign title, else
// the first plain line of the intro that is not a heading, a numbered step or
// an address and does not repeat a title either.
std::optional<QString> friendsRewardLine(const QuestCampaign& campaign, const QString& tabTitle);

class G2Stats;

class FriendsView : public QWidget {
    Q_OBJECT
public:
    FriendsView(AppController& controller, QuestCampaign campaign, ReferralState state,
                TimerFactory timers = defaultTimerFactory(), QWidget* parent = nullptr);
    ~FriendsView() override;

    // Draws a newer campaign or state; everything the view holds stays.
    void setState(QuestCampaign campaign, ReferralState state);

private:
    // Draws the current state again (the controller's flags may have moved).
    void rebuild();
    QCoro::Task<> bind();
    QWidget* bindBlock(const Strings& s);
    QWidget* fieldRow(const Strings& s);
    FieldDecoration rowFieldDecoration(const Strings& s) const;
    void refresh();
    QWidget* refreshButton(const Strings& s);
    // Shows the spinner or the refresh button in the figures card's slot.
    void showRefreshLoading(bool loading);
    QCoro::Task<bool> copy(QString value, QString click, QString word);
    QCoro::Task<> copyShared();
    QCoro::Task<> copyCode();
    QString sharedText() const;
    void startBind();

    QuestsFacade& quests_;
    SettingsFacade& settings_;
    ScreenFacade& screen_;
    QuestCampaign campaign_;
    ReferralState state_;
    TimerFactory timers_;
    QWidget* content_ = nullptr;
    std::unique_ptr<KeyedWidgets<QWidget>> parts_;
    QString shownBindKey_;
    KitTextField* codeInput_ = nullptr;
    QPointer<KitButton> bindButton_;
    // The figures card's refresh controls and figures: a fetch switches and
    // dims them in place, so the card stays and its fade runs.
    QPointer<KitButton> refreshSpinner_;
    QPointer<KitButton> refreshButton_;
    QPointer<G2Stats> stats_;
    bool linkCopied_ = false;
    std::unique_ptr<OneShotTimer> linkCopiedTimer_;
    bool codeCopied_ = false;
    std::unique_ptr<OneShotTimer> codeCopiedTimer_;
    std::optional<QString> copyError_;
    bool binding_ = false;
    std::optional<QString> bindError_;
    bool bound_ = false;
    std::optional<QString> bindClosedNote_;
};
