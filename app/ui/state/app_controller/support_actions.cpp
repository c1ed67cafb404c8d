// The controller's side of support's action buttons: each action id runs
// once (remembered in the settings), one at a time, and its outcome goes back
// to the tab, which sends it to support as the user's next message.
#include "ui/state/app_controller/support_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/offers_state.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/settings_store.h"

#include "core/chat_actions.h"
#include "core/connection_state.h"
#include "core/diag_service.h"
#include "core/env_report.h"
#include "core/offer_api.h"

#include <QPointer>


inline namespace app_controller_support_actions {

// The words of a diagnostic send report.
struct DiagWords {
    QString outcome;
    std::optional<QString> packageId;
    QString detail;
};

// Sends a manual package and keeps the words of its report.
QCoro::Task<DiagWords> sendManualPackage(DiagService& diag, QStringList lines, QString traceId,
                                         std::optional<QString> tail, EnvReport env, QString summary)
{
    QCoro::Task<DiagSendReport> sending = diag.maybeSend(std::move(lines), std::move(traceId), std::move(tail),
                                                         std::move(env), QStringLiteral("manual"), std::move(summary));
    const DiagSendReport report = co_await std::move(sending);
    co_return DiagWords{report.outcome, report.id, report.detail};
}

QString clickName(const QString& kind)
{
    static const QStringList kinds{QStringLiteral("mode_full"), QStringLiteral("mode_browser"),
                                   QStringLiteral("send_logs"), QStringLiteral("open_offer")};
    return kinds.contains(kind) ? QStringLiteral("chat_action_") + kind : QString();
}

}  // namespace app_controller_support_actions

QCoro::Task<std::optional<ChatActionOutcome>> SupportTopic::runChatAction(ChatAction action)
{
    QPointer<SupportTopic> self(this);
    co_await settings_.ensureSettingsRestored();
    if (!self)
        co_return std::nullopt;
    if (supportTab_.chatActionsDone.contains(action.id) || supportTab_.chatActionRunning)
        co_return std::nullopt;
    const QString click = clickName(action.kind);
    if (click.isEmpty())
        co_return std::nullopt;

    supportTab_.chatActionRunning = true;
    host_.changed();
    host_.noteUiClick(click, QStringLiteral("support"));

    std::optional<ChatActionVerdict> verdict;
    std::optional<PromoOffer> offer;
    std::exception_ptr escaped;
    try {
        if (action.kind == QLatin1String("send_logs")) {
            QCoro::Task<std::optional<QString>> reading = host_.readCoreTail();
            std::optional<QString> tail = co_await std::move(reading);
            if (self) {
                const QStringList lines = host_.logLines();
                QString summary = QStringLiteral("manual chat_action id=") + action.id + QStringLiteral(" state=") +
                                  toString(machine_.state()).section(QLatin1Char('.'), -1) +
                                  QStringLiteral(" os=") + lifecycle_.osHeader();
                EnvReport env = host_.envReport();
                QCoro::Task<DiagWords> sending =
                    sendManualPackage(host_.diag(), lines, host_.connectTraceId(), std::move(tail), std::move(env),
                                      summary);
                const DiagWords words = co_await std::move(sending);
                verdict = chatActionFromDiag(action, words.outcome, words.packageId, words.detail);
            }
        } else if (action.kind == QLatin1String("open_offer")) {
            const int epoch = account_.session().sessionEpoch;
            QCoro::Task<ChatOfferCheck> checking = offers_.chatOfferCheck();
            ChatOfferCheck check = co_await std::move(checking);
            // An offer checked for another session is not this user's to open.
            if (self && account_.session().sessionEpoch == epoch) {
                const QString button = action.campaignId ? QStringLiteral("кампания ") + *action.campaignId
                                                         : QStringLiteral("без кампании");
                const QString answer = !check.answered ? QStringLiteral("не ответил")
                                       : check.offer   ? QStringLiteral("кампания ") + check.offer->campaignId()
                                                       : QStringLiteral("живой акции нет");
                log(QStringLiteral("chat_action open_offer: кнопка ") + button + QStringLiteral(", /offer — ") + answer);
                std::optional<QString> live;
                if (check.answered && check.offer && check.offer->discountActiveAt(host_.nowUtc()))
                    live = check.offer->campaignId();
                verdict = chatActionFromOffer(action, check.answered, live);
                if (verdict->opensOffer)
                    offer = check.offer;
            }
        } else {
            verdict = chatActionSingleMode(action);
        }
    } catch (...) {
        escaped = std::current_exception();
    }
    if (!self) {
        if (escaped)
            std::rethrow_exception(escaped);
        co_return std::nullopt;
    }
    if (!escaped && verdict) {
        const ChatActionReport& report = verdict->report;
        supportTab_.chatActionsDone.note(action.id, report.result());
        startDetachedTask(settings_.saveSettings(), QStringLiteral("settings save"));
        log(QStringLiteral("chat_action ") + action.kind + QStringLiteral(" result=") + report.result() +
            QStringLiteral(" detail=") + report.detail() + QStringLiteral(" id=") + action.id);
        Json data = Json::object();
        data["kind"] = action.kind.toStdString();
        data["result"] = report.result().toStdString();
        data["detail"] = report.detail().toStdString();
        host_.event(TelemetryEventType::chatAction, std::move(data), QStringLiteral("chat_action"));
    }
    supportTab_.chatActionRunning = false;
    host_.changed();
    if (escaped)
        std::rethrow_exception(escaped);
    if (!verdict)
        co_return std::nullopt;

    ChatActionOutcome outcome{verdict->report, verdict->text, {}, verdict->openPlans};
    if (offer) {
        QPointer<SupportTopic> target(this);
        outcome.promptOffer = [target, shown = *offer] {
            if (target)
                target->host_.promptOffer(shown);
        };
    }
    co_return outcome;
}
