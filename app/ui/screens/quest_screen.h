// Tab 7 of the main shell: the one quest campaign the backend offers, with
// its title, reward, deadline and slot marks, a four-step tracker and a body
// by the user's part in it (available, started, submitted, approved,
// rejected). The report form and the start and submit actions live in
// quest_screen_actions.cpp; the friends campaign's referral page, which
// replaces the whole body for a signed-in user, in quest_screen_friends.cpp.
//
// The screen holds no quest data of its own: every build reads the
// controller. Across builds it keeps only its notes, the copy look, the
// action state, the typed answers and the friends branch's flags.
#pragma once

#include "core/quest_api.h"
#include "core/timers.h"
#include "ui/main_shell.h"
#include "ui/screens/friends_view.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/layout.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AccountFacade;
class AppController;
class FriendsView;
class QuestsFacade;
class QuestStyleIssues;
class RefreshCoalescer;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class Strings;
class KitTextField;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;
class TextLabel;
struct TextStyle;

// One answer input of the report form: a single line (text and url fields)
// or 3 to 5 lines with a counter (multiline fields), its length cut to the
// field's limit while typing, and the error line under it.
class QuestAnswerInput : public QWidget {
    Q_OBJECT
public:
    explicit QuestAnswerInput(const QuestField& field, QWidget* parent = nullptr);

    QString text() const;
    void setError(const std::optional<QString>& error);
    // Takes the field's current label, hint and limit, and the look of the
    // window's theme now.
    void apply(const QuestField& field);
    // The field as last applied.
    const QuestField& field() const { return field_; }

signals:
    // The user changed the answer.
    void edited();

private:
    void enforceLimit();
    void decorate();

    QuestField field_;

    int maxLen_ = 500;
    QString hint_;
    std::optional<QString> error_;
    KitTextField* line_ = nullptr;
    QWidget* multiBox_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    TextLabel* counter_ = nullptr;
    TextLabel* multiError_ = nullptr;
};

class QuestScreen : public QWidget, public ShellTab {
    Q_OBJECT
public:
    explicit QuestScreen(AppController& controller, TimerFactory timers = defaultTimerFactory(),
                         WallClock now = defaultWallClock(), QWidget* parent = nullptr);
    ~QuestScreen() override;

    void setTabVisible(bool visible) override;

protected:
    // A theme change builds the page again in the new theme's colours.
    bool event(QEvent* event) override;

private:
    // The start action as the page's button runs it.
    QCoro::Task<> start();
    QuestStyleIssues& styleIssues();
    // Builds the page again from the controller when what it shows changed.
    void rebuild();
    // Validates and sends the answers of `fields`; the submit button runs it.
    QCoro::Task<> submit(QList<QuestField> fields);
    // The page.
    QList<QWidget*> quest(const Strings& s);
    QList<QWidget*> placeholder(const Strings& s, const QString& tabTitle);
    QList<QWidget*> signIn(const Strings& s);
    QCoro::Task<> openAuth();
    QList<QWidget*> retry(const Strings& s, const QString& text);
    QList<QWidget*> stateBody(const Strings& s, const QuestCampaign& campaign,
                              const std::optional<QuestParticipation>& participation);
    QList<QWidget*> available(const Strings& s, const QuestCampaign& campaign, const QuestParticipation& participation);
    QList<QWidget*> started(const Strings& s, const QuestCampaign& campaign);
    QList<QWidget*> submitted(const Strings& s, const QuestCampaign& campaign, const QuestParticipation& participation);
    QList<QWidget*> approved(const Strings& s, const QuestCampaign& campaign, const QuestParticipation& participation);
    QList<QWidget*> rejected(const Strings& s, const QuestCampaign& campaign, const QuestParticipation& participation);
    QWidget* task(const QuestCampaign& campaign);
    QWidget* paragraphs(const QString& text, const QuestPartStyle& style, const QString& partKey);
    QWidget* links(const Strings& s, const QuestCampaign& campaign);
    QCoro::Task<> openLink(QuestLink link, int n);
    QWidget* copyLinks(const Strings& s, const QList<QString>& addresses);
    QCoro::Task<> copyLink(QString address, int n);
    QList<QWidget*> deadlineMarks(const Strings& s, const QuestCampaign& campaign);
    QWidget* mark(IconGlyph icon, const QString& text, bool urgent);
    QString closedReason(const Strings& s, const QuestCampaign& campaign);
    QWidget* cta(const QString& key, const QString& label, std::function<void()> action,
                 const std::optional<QuestCtaStyle>& style);
    std::optional<TextStyle> titleStyle(const QuestCampaign& campaign);
    QWidget* heading(const QString& title, std::optional<QString> lead = std::nullopt,
                     std::optional<TextStyle> style = std::nullopt, QList<QWidget*> below = {},
                     const QString& titleKey = QStringLiteral("quest_title"));
    QWidget* pills(QList<QWidget*> chips);
    QString serverText(const Strings& s, const QuestCampaign& campaign, const QString& key);
    QString when(const QDateTime& time) const;

    // The report form and the actions.
    QWidget* input(const QuestField& field, bool last);
    QuestAnswerInput* inputFor(const QuestField& field);
    QWidget* errorLine();
    std::optional<QString> errorText(const QuestActionResult& result) const;
    QString fieldErrorText(const QString& code) const;
    // An answer that now passes the form's own checks loses its error at once.
    void clearErrorOnceValid(QuestAnswerInput* input);

    // The friends campaign.
    std::optional<QList<QWidget*>> friends(const Strings& s);
    // Whether a build would show the friends view that is shown now.
    bool friendsViewStays() const;
    QList<QWidget*> friendsFallback(const Strings& s, const QuestCampaign& campaign);
    static std::optional<QString> friendsUrlOf(const QuestCampaign& campaign);

    // Everything a build reads, as one text.
    BuildKey pageInputs() const;
    void setPage(QList<QWidget*> children);
    // What names the place the page shows: the campaign and the participation step.
    QString placeKey() const;
    void parkKeptWidgets();
    void startTask(QCoro::Task<> task, const QString& what);

    AppController& controller_;
    QuestsFacade& quests_;
    AccountFacade& account_;
    SettingsFacade& settings_;
    ScreenFacade& screen_;
    SignalsFacade& signals_;
    TimerFactory timers_;
    WallClock now_;
    bool visible_ = false;
    QWidget* page_ = nullptr;
    // The campaign and step the page was built for: its scroll is kept across builds of the same.
    QString builtPlace_;
    // The control just pressed, kept where it stands by the next build.
    QString anchorKey_;
    std::optional<QString> builtFrom_;
    RefreshCoalescer* refresh_ = nullptr;

    std::optional<QString> linkNote_;
    std::optional<QString> copiedUrl_;
    std::optional<QString> copyNote_;
    std::optional<QString> copyNoteUrl_;
    std::unique_ptr<OneShotTimer> copyTimer_;
    bool endsSeenNoted_ = false;
    QuestStyleIssues* styleIssues_ = nullptr;
    struct Fallback {
        std::optional<QString> rewardLine;
        std::optional<QString> link;
    };
    std::optional<Fallback> fallback_;
    std::optional<QString> referralAskedFor_;
    bool referralPending_ = false;
    QPointer<FriendsView> friendsView_;

    bool busy_ = false;
    std::optional<QString> error_;
    QuestTextMap fieldErrors_;
    QHash<QString, QuestAnswerInput*> inputs_;
};
