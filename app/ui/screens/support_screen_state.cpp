// The support tab's state: its life cycle, the poll cadence, fetching and
// merging the feed, the read marks and the reset when the session changes.
#include "ui/screens/support_screen_state.h"
#include "ui/screens/support_file_dialog.h"

#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/lifecycle_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/support_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"
#include "ui/state/support_contacts_store.h"
#include "ui/state/value_notifier.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

inline namespace screens_support_screen_state {

void sortById(QList<ChatMessage>& messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const ChatMessage& a, const ChatMessage& b) { return a.id < b.id; });
}

std::optional<AppLifecycleState> qtLifecycle()
{
    if (!qGuiApp)
        return std::nullopt;
    return lifecycleStateOf(qGuiApp->applicationState());
}

}  // namespace screens_support_screen_state

SupportScreenState::SupportScreenState(AppController& controller, SupportFileSaver fileSaver, SupportScreenView* view,
                                       SupportScreenEnv env, QObject* parent)
    : QObject(parent),
      controllerAlive_(controllerObject(controller)),
      support_(facadeOf<SupportFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      telemetry_(facadeOf<TelemetryFacade>(controller)),
      lifecycle_(facadeOf<LifecycleFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      fileSaver_(std::move(fileSaver)),
      view_(view),
      env_(std::move(env)),
      api_(services_.apiHttp(), services_.apiHttpBytes(), support_.apiBase(), env_.timers)
{
    if (!env_.openFile) {
        QPointer<QObject> guard(controllerObject(controller));
        ScreenFacade* screen = &screen_;
        env_.openFile = supportAttachDialog(
            [guard, screen] { return guard ? screen->strings().language : AppLanguage::en; }, {}, screen_.logSink());
    }
    if (!env_.lifecycle) {
        env_.lifecycle = qtLifecycle;
        if (qGuiApp)
            connections_ << connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                    [this] { onWindowMaybeShown(); });
    }
    if (!env_.runChatAction) {
        SupportFacade* runner = &support_;
        env_.runChatAction = [runner](ChatAction action) { return runner->runChatAction(std::move(action)); };
    }
    connections_ << connect(&signals_.supportMessageSignal(), &ValueNotifier::changed, this,
                            [this] { onSupportReply(); });
    connections_ << connect(&signals_.windowFocusSignal(), &ValueNotifier::changed, this,
                            [this] { onWindowMaybeShown(); });
    syncPolling();
}

SupportScreenState::~SupportScreenState()
{
    dispose();
}

void SupportScreenState::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    if (controllerAlive_ && telemetry_.supportScreenVisible())
        telemetry_.setSupportScreenVisible(false);
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    tick_.reset();
    backgroundTick_.reset();
    snackTimer_.reset();
}

void SupportScreenState::log(const QString& text)
{
    screen_.logUi(text);
}

// ---- cadence --------------------------------------------------------------------------

std::optional<bool> SupportScreenState::lifecycleShown() const
{
    return supportChatWindowShown(env_.lifecycle ? env_.lifecycle() : std::nullopt);
}

bool SupportScreenState::tickWanted() const
{
    return visible_ && lifecycleShown() != std::optional<bool>(false);
}

void SupportScreenState::armTick()
{
    tick_ = env_.timers(kTickPeriod, [this] {
        armTick();   // periodic: the next tick one period after this one
        startDetached(poll(), [this](const QString& l) { log(l); }, QStringLiteral("support poll"));
    });
}

void SupportScreenState::armBackgroundTick()
{
    backgroundTick_ = env_.timers(kBackgroundPeriod, [this] {
        armBackgroundTick();
        startDetached(pollBackground(), [this](const QString& l) { log(l); }, QStringLiteral("support poll"));
    });
}

void SupportScreenState::syncPolling()
{
    if (disposed_)
        return;
    if (tickWanted()) {
        if (!tick_)
            armTick();
    } else {
        tick_.reset();
    }
    if (!visible_) {
        if (!backgroundTick_)
            armBackgroundTick();
    } else {
        backgroundTick_.reset();
    }
}

void SupportScreenState::startPoll()
{
    startDetached(poll(), [this](const QString& l) { log(l); }, QStringLiteral("support poll"));
}

void SupportScreenState::pollSoon()
{
    if (polling_)
        pollAgain_ = true;
    else
        startPoll();
}

void SupportScreenState::onWindowMaybeShown()
{
    if (disposed_)
        return;
    const bool hadTick = tick_ != nullptr;
    syncPolling();
    if (tick_ && (!hadTick || windowHidden_))
        pollSoon();
}

void SupportScreenState::onSupportReply()
{
    if (disposed_ || !tickWanted())
        return;
    const auto last = support_.supportLastMessageId();
    if (last && lastId_ < *last)
        pollSoon();
}

void SupportScreenState::build(bool visible)
{
    if (disposed_)
        return;
    // The controller calls go to the next turn of the loop: they may notify
    // the controller's listeners, and this build runs inside such a notification.
    QPointer<SupportScreenState> self(this);
    QTimer::singleShot(0, this, [self, visible] {
        if (self && !self->disposed_)
            self->telemetry_.setSupportScreenVisible(visible);
    });
    const bool justShown = visible && !visible_;
    visible_ = visible;
    syncPolling();
    if (!justShown)
        return;
    QTimer::singleShot(0, this, [self] {
        if (self && !self->disposed_)
            self->afterBecomingVisible();
    });
}

void SupportScreenState::afterBecomingVisible()
{
    support_.clearSupportUnread();
    services_.supportContacts().onScreenOpened();
    if (auto draft = signals_.takeSupportDraft(); draft && !disposed_ && view_) {
        const QString typed = view_->composerText();
        view_->setComposerText(typed.isEmpty() ? *draft : *draft + QStringLiteral("\n\n") + typed);
        view_->focusComposer();
    }
    startPoll();
}

// ---- the passes -----------------------------------------------------------------------

QCoro::Task<> SupportScreenState::poll()
{
    if (disposed_ || polling_ || !tickWanted() || !account_.clientToken())
        co_return;
    const QString token = *account_.clientToken();
    polling_ = true;
    QPointer<SupportScreenState> self(this);
    std::optional<bool> windowVisible;
    bool fetched = false;
    try {
        windowVisible = co_await lifecycle_.isWindowVisible();
        if (!self)
            co_return;
        if (disposed_) {
            polling_ = false;
            co_return;
        }
        windowHidden_ = lifecycleShown() == std::optional<bool>(false) || windowVisible == std::optional<bool>(false);
        if (visible_ && !windowHidden_) {
            fetched = co_await fetch(token);
            if (!self)
                co_return;
        }
    } catch (...) {
        if (self)
            polling_ = false;
        throw;
    }
    polling_ = false;
    if (fetched && visible_ && !disposed_) {
        co_await ackRead(token);
        if (!self)
            co_return;
    }
    if (pollAgain_ && !disposed_) {
        pollAgain_ = false;
        startPoll();
    }
}

QCoro::Task<> SupportScreenState::pollBackground()
{
    if (disposed_ || polling_ || visible_ || telemetry_.supportPulseActive() || !account_.clientToken())
        co_return;
    const QString token = *account_.clientToken();
    polling_ = true;
    QPointer<SupportScreenState> self(this);
    try {
        co_await fetch(token);
    } catch (...) {
    }
    if (self)
        polling_ = false;
}

QCoro::Task<bool> SupportScreenState::fetch(QString token)
{
    if (threadToken_ && *threadToken_ != token)
        resetThread(token);
    else if (!threadToken_)
        threadToken_ = token;
    QPointer<SupportScreenState> self(this);
    const qint64 afterId = lastId_;
    ChatMessagePage page;
    bool ok = true;
    try {
        page = co_await api_.fetchMessages(token, afterId);
    } catch (...) {
        ok = false;
    }
    if (!self || disposed_)
        co_return false;
    if (!ok) {
        if (!offline_) {
            offline_ = true;
            emit changed();
        }
        co_return false;
    }
    if (const auto gate = api_.lastGate())
        support_.applySupportGate(*gate);
    if (!self || disposed_)
        co_return false;
    // Past the reply's highest id, unreadable messages included, so the next
    // poll does not ask for them again.
    if (page.highestId && *page.highestId > lastId_)
        lastId_ = *page.highestId;
    for (const ChatMessage& m : page.messages)
        lastId_ = std::max(lastId_, m.id);
    QList<ChatMessage> fresh;
    for (const ChatMessage& m : page.messages) {
        const std::function known = [&m](const ChatMessage& k) { return k.id == m.id; };
        if (std::none_of(messages_.begin(), messages_.end(), known) && std::none_of(fresh.begin(), fresh.end(), known))
            fresh << m;
    }
    if (!fresh.isEmpty() || offline_ || !loaded_) {
        const bool nearBottom = isNearBottom();
        messages_ << fresh;
        sortById(messages_);
        offline_ = false;
        loaded_ = true;
        emit changed();
        if (!fresh.isEmpty()) {
            const bool fromSupport =
                std::any_of(fresh.begin(), fresh.end(), [](const ChatMessage& m) { return !m.fromUser(); });
            if (!visible_ && fromSupport)
                support_.markSupportUnread();
            if (nearBottom)
                scrollToBottom();
        }
    }
    co_return true;
}

void SupportScreenState::resetThread(const QString& token)
{
    threadToken_ = token;
    messages_.clear();
    lastId_ = 0;
    readId_ = 0;
    loaded_ = false;
    offline_ = false;
    failed_.clear();
    cache_.clear();
    ownPictureNames_.clear();
    loads_.clear();
    failedLoads_.clear();
    for (const Attachment& a : attachments_)
        a->uploaded.reset();
    emit changed();
}

QCoro::Task<> SupportScreenState::ackRead(QString token)
{
    if (marking_ || readUnsupported_ || readId_ >= lastId_)
        co_return;
    marking_ = true;
    QPointer<SupportScreenState> self(this);
    const bool focused = co_await lifecycle_.isWindowFocused();
    if (!self)
        co_return;
    if (!focused || disposed_) {
        marking_ = false;
        co_return;
    }
    const qint64 id = lastId_;
    try {
        const bool kept = co_await api_.markRead(token, id);
        if (!self)
            co_return;
        if (kept)
            readId_ = std::max(readId_, id);
        else
            readUnsupported_ = true;
    } catch (...) {
        // Dropped: the next successful fetch tries again.
    }
    if (self)
        marking_ = false;
}

// ---- scrolling ------------------------------------------------------------------------

bool SupportScreenState::isNearBottom() const
{
    if (!view_)
        return true;
    const auto left = view_->feedDistanceToEnd();
    return !left || *left < kNearBottomPx;
}

void SupportScreenState::scrollToBottom()
{
    if (view_)
        view_->scrollFeedToEnd();
}
