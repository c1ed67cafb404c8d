#include "core/chat_actions.h"

#include "core/text_cut.h"

namespace {

ChatActionOutcome outcome(const ChatAction& action, const char* result, const QString& detail, const QString& text)
{
    return ChatActionOutcome{ChatActionReport(action.id, action.kind, QString::fromLatin1(result), detail),
                             ChatActionTexts::cap(text), std::nullopt, false};
}

// A word as a detail slug: lower case, anything else as "_", at most 40.
QString slugWord(const QString& word)
{
    QString out = word.toLower();
    for (QChar& c : out) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                          c == QLatin1Char('.') || c == QLatin1Char('-');
        if (!keep)
            c = QLatin1Char('_');
    }
    return out.left(40);
}

}  // namespace

QString ChatActionTexts::cap(const QString& text)
{
    return text.size() > kLimit ? cutUtf16(text, kLimit) : text;
}

QString ChatActionDetails::diagOutcome(const QString& word)
{
    return QStringLiteral("diag_") + word;
}

ChatActionOutcome chatActionSingleMode(const ChatAction& action)
{
    return outcome(action, ChatActionResults::unavailable, QStringLiteral("single_mode"),
                   QStringLiteral("✖ Режим не переключён: на этой сборке режим один — весь трафик, переключать нечего"));
}

ChatActionOutcome chatActionFromDiag(const ChatAction& action, const DiagSendReport& diag)
{
    if (diag.sent()) {
        QString detail = QStringLiteral("diag");
        if (diag.id) {
            const QString named = QStringLiteral("diag:") + *diag.id;
            if (ChatActionReport::isValidDetail(named))
                detail = named;
        }
        return outcome(action, ChatActionResults::done, detail, QStringLiteral("✔ Логи отправлены"));
    }
    const QString& word = diag.outcome;
    if (word == QLatin1String("skipped_quota") || word == QLatin1String("quota_server"))
        return outcome(action, ChatActionResults::failed, QStringLiteral("diag_quota"),
                       QStringLiteral("✖ Логи не отправлены: сегодняшний лимит пакетов исчерпан"));
    if (word == QLatin1String("skipped_telemetry_off"))
        return outcome(action, ChatActionResults::failed, QStringLiteral("diag_disabled"),
                       QStringLiteral("✖ Логи не отправлены: отчёты об ошибках выключены в настройках"));
    if (word == QLatin1String("net_error")) {
        const QString text = diag.detail == QLatin1String("permission_changed")
                                 ? QStringLiteral("✖ Не удалось отправить логи")
                                 : QStringLiteral("✖ Не удалось отправить логи — нет связи; отправим при следующем запуске");
        return outcome(action, ChatActionResults::failed, ChatActionDetails::diagOutcome(word), text);
    }
    return outcome(action, ChatActionResults::failed, ChatActionDetails::diagOutcome(slugWord(word)),
                   QStringLiteral("✖ Не удалось отправить логи"));
}

ChatActionOutcome chatActionFromOffer(const ChatAction& action, bool answered, const QDateTime& now,
                                      const std::optional<PromoOffer>& offer)
{
    if (!answered)
        return outcome(action, ChatActionResults::failed, QStringLiteral("offer_net_error"),
                       QStringLiteral("✖ Не удалось проверить скидку — нет связи с сервером"));
    if (offer && offer->discountActiveAt(now) && (!action.campaignId || *action.campaignId == offer->campaignId())) {
        ChatActionOutcome out =
            outcome(action, ChatActionResults::done, QString(), QStringLiteral("✔ Экран скидки открыт"));
        out.offer = offer;
        return out;
    }
    ChatActionOutcome out = outcome(action, ChatActionResults::unavailable, QStringLiteral("offer_gone"),
                                    QStringLiteral("✖ Скидки уже нет — открыты «Тарифы»"));
    out.openPlans = true;
    return out;
}
