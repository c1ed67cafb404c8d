// The support tab's frame: which blocks fill it in each state, and the feed
// turned into day separators and message groups.
#include "ui/screens/support_screen_blocks.h"

namespace {

QDate localDay(const QDateTime& ts)
{
    return ts.toLocalTime().date();
}

}  // namespace

bool supportSameGroup(const ChatMessage& a, const ChatMessage& b)
{
    return a.fromUser() == b.fromUser() && localDay(a.ts) == localDay(b.ts) && a.ts.secsTo(b.ts) <= 600;
}

QList<SupportFeedEntry> supportFeedEntries(const QList<ChatMessage>& messages)
{
    // Each message's local day once: turning a time into local time reads
    // the zone, and the feed is walked on every redraw of the tab.
    QList<QDate> days;
    days.reserve(messages.size());
    for (const ChatMessage& m : messages)
        days.append(localDay(m.ts));
    const auto same = [&](qsizetype a, qsizetype b) {
        const ChatMessage& x = messages[a];
        const ChatMessage& y = messages[b];
        return x.fromUser() == y.fromUser() && days[a] == days[b] && x.ts.secsTo(y.ts) <= 600;
    };
    QList<SupportFeedEntry> out;
    out.reserve(messages.size() + 8);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i == 0 || days[i - 1] != days[i])
            out.append(SupportFeedEntry{days[i], std::nullopt, false, false});
        const bool starts = i == 0 || !same(i - 1, i);
        const bool ends = i + 1 == messages.size() || !same(i, i + 1);
        out.append(SupportFeedEntry{std::nullopt, messages[i], starts, ends});
    }
    return out;
}

SupportTabPlan supportTabPlan(const SupportTabInputs& in)
{
    using P = SupportTabPlan;
    P plan;
    const bool closed = in.gate && !in.gate->enabled;
    const bool feedOpened = in.closedFeedShown && in.closedFeedRev == in.gateRev;
    if (closed && (!feedOpened || !in.gate->allowRead)) {
        plan.body = P::Body::closedCard;
        plan.showFeedButton = in.messages > 0 && in.gate->allowRead;
        return plan;
    }
    plan.signInNotice = closed ? std::nullopt : in.signInNotice;
    const bool conversation = in.entries > 0 || in.failed > 0;
    const bool skeleton = !conversation && in.hasSession && !in.loaded && !in.offline;
    if (skeleton)
        plan.body = P::Body::skeleton;
    else if (plan.signInNotice && !conversation)
        plan.body = P::Body::signInHello;
    else if (conversation || closed)
        plan.body = P::Body::feed;
    else
        plan.body = P::Body::hello;
    if (closed)
        plan.top = P::Top::closedStrip;
    else if (in.offline)
        plan.top = P::Top::offlineStrip;
    if (plan.signInNotice && conversation)
        plan.bottom = P::Bottom::signInStrip;
    else if (!plan.signInNotice && !closed)
        plan.bottom = P::Bottom::composer;
    return plan;
}

// ---- the tab's layout -----------------------------------------------------------------------

#include "core/shared_task.h"
#include "ui/screens/support_screen.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/screens/auth_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/not_opened.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/support_facade.h"
#include "ui/widgets/route_stack.h"
#include "ui/state/support_contacts_store.h"

#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// What a message row shows, so that an unchanged row keeps its widget; the
// language is part of it (the plates' words and sizes are drawn in it).
QString rowSignature(const SupportFeedEntry& e, AppLanguage language)
{
    const ChatMessage& m = *e.message;
    QString sig = QString::number(m.id) + QLatin1Char(e.startsGroup ? 's' : '-') + QLatin1Char(e.endsGroup ? 'e' : '-') +
                  QString::number(int(language)) + QLatin1Char(':') + m.text + QString::number(m.attachments.size()) +
                  QString::number(m.files.size());
    // Action states are not part of it: a kept row's chips follow them in place.
    for (const ChatAction& a : m.actions)
        sig += QLatin1Char('|') + a.id;
    // Nor is a running save: a kept row's plates follow it in place.
    for (const ChatAttachment& f : m.files)
        sig += QLatin1Char('|') + f.id;
    return sig;
}

QCoro::Task<QByteArray> noBytes()
{
    throw std::runtime_error("the support tab is gone");
    co_return QByteArray();
}

void replaceIn(QVBoxLayout* column, int index, QWidget*& slot, QWidget* next)
{
    if (slot) {
        column->removeWidget(slot);
        slot->hide();
        slot->deleteLater();
    }
    slot = next;
    if (slot)
        column->insertWidget(index, slot, 0);
}

}  // namespace

void SupportScreen::draw()
{
    const SupportFacade& support = facadeOf<SupportFacade>(controller_);
    const AccountFacade& account = facadeOf<AccountFacade>(controller_);
    const Strings strings = screen_.strings();
    const std::optional<SupportContacts>& contacts = facadeOf<ServicesFacade>(controller_).supportContacts().contacts();
    const QList<SupportFeedEntry> entries = supportFeedEntries(state_->messages());

    const QString headerSignature = supportHeaderLine(strings, contacts) + QString::number(int(strings.language));
    if (headerSignature != headerSignature_ || !header_) {
        headerSignature_ = headerSignature;
        replaceIn(column_, 0, header_, buildSupportHeader(strings, contacts));
        applyInsets();
    }

    SupportTabInputs in;
    in.gate = support.supportGate();
    in.gateRev = support.supportGateRev();
    in.signInNotice = account.supportSignInNotice();
    in.hasSession = account.clientToken().has_value();
    in.entries = int(entries.size());
    in.failed = int(state_->failed().size());
    in.messages = int(state_->messages().size());
    in.loaded = state_->loaded();
    in.offline = state_->offline();
    in.closedFeedShown = state_->closedFeedShown();
    in.closedFeedRev = state_->closedFeedRev();
    const SupportTabPlan plan = supportTabPlan(in);

    using P = SupportTabPlan;
    // The strips, the body and the bottom are rebuilt only when what they show changed.
    QString parts = QString::number(int(plan.top)) + QString::number(int(plan.body)) + QString::number(int(plan.bottom)) +
                    QLatin1Char(plan.showFeedButton ? 'b' : '-') + plan.signInNotice.value_or(QString()) +
                    QString::number(int(strings.language)) + QLatin1Char(in.hasSession ? 's' : '-') +
                    QLatin1Char(twentyFourHour_ ? 'h' : '-') + headerSignature;
    if (in.gate)
        parts += in.gate->title.value_or(QString()) + in.gate->message.value_or(QString()) +
                 (in.gate->until ? in.gate->until->toString(Qt::ISODate) : QString());
    if (parts != partsSignature_) {
        partsSignature_ = parts;
        QPointer<SupportScreen> self(this);
        QWidget* top = nullptr;
        if (plan.top == P::Top::closedStrip)
            top = buildSupportClosedStrip(strings, *in.gate, twentyFourHour_);
        else if (plan.top == P::Top::offlineStrip)
            top = buildSupportOfflineStrip(strings);
        replaceIn(column_, 1, top_, top);

        const auto onContact = [self](QString url) {
            if (self)
                self->openContact(std::move(url));
        };
        const auto onSignIn = [self] {
            if (self)
                self->openSignIn();
        };
        QWidget* body = nullptr;
        switch (plan.body) {
        case P::Body::closedCard: {
            std::function<void()> showFeed;
            if (plan.showFeedButton) {
                const int rev = in.gateRev;
                QPointer<SupportScreenState> state(state_);
                showFeed = [state, rev] {
                    if (state)
                        state->showClosedFeed(rev);
                };
            }
            body = buildSupportClosedCard(strings, *in.gate, twentyFourHour_, std::move(showFeed));
            break;
        }
        case P::Body::skeleton:
            body = buildSupportSkeleton();
            break;
        case P::Body::signInHello:
            body = buildSupportSignInHello(strings, plan.signInNotice.value_or(QString()), contacts, onContact,
                                           onSignIn);
            break;
        case P::Body::hello:
            body = buildSupportHello(strings, !in.hasSession, [self](QString text) {
                if (self)
                    self->fillQuickQuestion(text);
            });
            break;
        case P::Body::feed:
            break;
        }
        // The feed list stays one widget for the life of the tab.
        const int bodyIndex = top_ ? 2 : 1;
        if (body_ && body_ != feedArea_) {
            column_->removeWidget(body_);
            body_->hide();
            body_->deleteLater();
        } else if (body_ == feedArea_) {
            column_->removeWidget(feedArea_);
        }
        body_ = body ? body : feedArea_;
        column_->insertWidget(bodyIndex, body_, 1);
        body_->show();
        feedArea_->setVisible(body_ == feedArea_);

        if (bottom_ && bottom_ != composer_) {
            column_->removeWidget(bottom_);
            bottom_->hide();
            bottom_->deleteLater();
        } else if (bottom_ == composer_) {
            column_->removeWidget(composer_);
        }
        bottom_ = nullptr;
        if (plan.bottom == P::Bottom::signInStrip)
            bottom_ = buildSupportSignInStrip(strings, plan.signInNotice.value_or(QString()), contacts, onContact,
                                              onSignIn);
        else if (plan.bottom == P::Bottom::composer)
            bottom_ = composer_;
        composer_->setVisible(bottom_ == composer_);
        if (bottom_) {
            column_->addWidget(bottom_);
            bottom_->show();
        }
    }

    if (body_ == feedArea_)
        drawFeed(entries);

    QPointer<SupportScreenState> state(state_);
    // The composer's texts follow the language at once.
    composer_->setStrings(strings);
    SupportComposerInputs composer;
    composer.busy = state_->sending() || state_->runningAction().has_value();
    composer.attachments = state_->attachments();
    if (state_->note())
        composer.note = state_->note()->text(strings.language);
    composer.onSend = [state](QString text) {
        if (state)
            startDetached(state->send(std::move(text)), {}, QStringLiteral("support send"));
    };
    composer.onAttach = [state]() -> QCoro::Task<> {
        if (state)
            return state->attach();
        return []() -> QCoro::Task<> { co_return; }();
    };
    composer.onRemove = [state](int index) {
        if (state)
            state->removePending(index);
    };
    composer_->setInputs(composer);
}

void SupportScreen::drawFeed(const QList<SupportFeedEntry>& entries)
{
    const Strings strings = screen_.strings();
    const QDate today = QDate::currentDate();
    QPointer<SupportScreenState> state(state_);
    SupportRowHooks hooks;
    hooks.loadBytes = [state](ChatAttachment a) -> QCoro::Task<QByteArray> {
        if (!state)
            return noBytes();
        return state->attachmentBytes(std::move(a));
    };
    hooks.savingFileId = state_->savingId();
    const AppLanguage language = strings.language;
    hooks.onSaveFile = [state, language](ChatAttachment a) {
        if (state)
            startDetached(state->saveFile(language, std::move(a)), {}, QStringLiteral("support file save"));
    };
    hooks.actionStateOf = [state](const ChatAction& a) {
        return state ? state->actionStateOf(a) : SupportScreenState::ChatActionState::disabled;
    };
    hooks.onAction = [state](ChatAction a) {
        if (state)
            startDetached(state->runAction(std::move(a)), {}, QStringLiteral("support action"));
    };

    QMap<QString, Row> kept;
    QList<QWidget*> order;
    for (const SupportFeedEntry& e : entries) {
        QString key;
        QString signature;
        if (e.day) {
            key = QStringLiteral("d:") + e.day->toString(Qt::ISODate);
            signature = supportDayLabel(strings, *e.day, today);
        } else {
            key = QStringLiteral("m:") + QString::number(e.message->id);
            signature = rowSignature(e, strings.language);
        }
        Row row = rows_.take(key);
        if (!row.widget || row.signature != signature) {
            if (row.widget)
                row.widget->deleteLater();
            row.widget = e.day ? buildSupportDaySeparator(strings, *e.day, today)
                               : buildSupportMessageRow(strings, *e.message, e.startsGroup, e.endsGroup, hooks);
            row.signature = signature;
        } else if (e.message) {
            if (!e.message->actions.isEmpty())
                updateSupportActionChips(row.widget, hooks.actionStateOf);
            if (!e.message->files.isEmpty())
                updateSupportFilePlates(row.widget, hooks.savingFileId);
        }
        order.append(row.widget);
        kept.insert(key, row);
    }
    for (const Row& gone : std::as_const(rows_))
        if (gone.widget)
            gone.widget->deleteLater();
    rows_ = kept;

    // Failed bubbles stand below the newest message, in the order they failed.
    QString failedSignature;
    for (const SupportScreenState::Message& m : state_->failed())
        failedSignature += QString::number(quintptr(m.get())) + QLatin1Char(',');
    if (failedSignature != failedSignature_) {
        failedSignature_ = failedSignature;
        for (const QPointer<QWidget>& w : std::as_const(failedRows_))
            if (w)
                w->deleteLater();
        failedRows_.clear();
        for (const SupportScreenState::Message& m : state_->failed()) {
            SupportScreenState::Message message = m;
            failedRows_.append(buildSupportFailedBubble(strings, m, [state, message] {
                if (state)
                    startDetached(state->sendPending(message, false), {}, QStringLiteral("support retry"));
            }));
        }
    }
    for (const QPointer<QWidget>& w : std::as_const(failedRows_))
        if (w)
            order.append(w);

    // Re-place only the rows that are not where they belong (a widget moved in
    // a layout is the same widget): an unchanged feed moves nothing.
    for (int i = 0; i < order.size(); ++i) {
        QLayoutItem* at = feedColumn_->itemAt(i);
        if (!at || at->widget() != order[i]) {
            feedColumn_->removeWidget(order[i]);
            feedColumn_->insertWidget(i, order[i]);
        }
        if (order[i]->isHidden())
            order[i]->show();
    }
}

void SupportScreen::openSignIn()
{
    RouteStack* stack = nullptr;
    for (QWidget* w = this; w && !stack; w = w->parentWidget())
        stack = qobject_cast<RouteStack*>(w);
    if (stack)
        stack->push(new AuthScreen(controller_, AuthEntry::login));
}

void SupportScreen::openContact(QString url)
{
    QPointer<SupportScreen> self(this);
    QCoro::Task<bool> opening = env_.openUrl(url);
    QCoro::connect(std::move(opening), this, [self, url](bool opened) {
        if (!self || opened)
            return;
        self->screen_.logUi(QStringLiteral("support contact link not opened"));
        // A link of a kind no browser takes is not one to copy for one.
        const QString scheme = QUrl(url).scheme();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto"))
            facadeOf<SignalsFacade>(self->controller_).tellNotOpened(NotOpened{NotOpened::What::link, url});
    });
}
