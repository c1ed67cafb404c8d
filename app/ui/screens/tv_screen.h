// The TV view of the add-device tab: the server's "tv" document (Russian
// interface only) or a coming-soon row, and under it a one-question poll on
// whether the user wants a TV app.
#pragma once

#include "core/poll_api.h"
#include "ui/content/content_model.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppController;
class ContentFacade;
class QuestsFacade;
class RefreshCoalescer;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SignalsFacade;

// The poll "tv_update": read on each opening, answered without waiting.
class TvPollCard : public QWidget {
    Q_OBJECT
public:
    TvPollCard(AppController& controller, bool active, QWidget* parent = nullptr);

    void setActive(bool active);

    // Hidden without a status, and for a closed poll nobody answered.
    bool drawsSomething() const { return body_ != nullptr; }

private:
    // The answer the card shows: its own vote, else the server's when answered.
    std::optional<QString> shownAnswer() const;
    void vote(const QString& answer);
    QCoro::Task<> load();
    void rebuild();

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    QuestsFacade& quests_;
    bool active_;
    std::optional<PollStatus> pollStatus_;
    std::optional<QString> ownAnswer_;
    QPointer<QWidget> body_;
};

class TvScreen : public QWidget {
    Q_OBJECT
public:
    TvScreen(AppController& controller, bool active, std::function<void()> onBack, QWidget* parent = nullptr);

    void setActive(bool active);

private:
    // The "tv" document when the language is Russian; otherwise none.
    std::optional<ContentDoc> tvDoc() const;
    void runAction(ContentAction action);
    void rebuild();

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    ServicesFacade& services_;
    ContentFacade& content_;
    SignalsFacade& signals_;
    bool active_;
    std::function<void()> onBack_;
    QPointer<QWidget> page_;
    QPointer<TvPollCard> poll_;
    RefreshCoalescer* refresh_ = nullptr;
};
