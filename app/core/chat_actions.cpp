#include "core/chat_actions.h"

#include "core/text_cut.h"

namespace {

ChatActionVerdict verdict(const ChatAction& action, const char* result, const QString& detail, const QString& text)
{
    return ChatActionVerdict{ChatActionReport(action.id, action.kind, QString::fromLatin1(result), detail),
                             ChatActionTexts::cap(text)};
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

ChatActionVerdict chatActionSingleMode(const ChatAction& action)
{
    return verdict(action, ChatActionResults::unavailable, QStringLiteral("single_mode"),
                   QStringLiteral("✖ Режим не переключён: на этой сборке режим один — весь трафик, переключать нечего"));
}

ChatActionVerdict chatActionFromDiag(const ChatAction& action, const QString& word,
                                            const std::optional<QString>& packageId, const QString& detail)
{
    if (word == QLatin1String("sent")) {
        QString reported = QStringLiteral("diag");
        if (packageId) {
            const QString named = QStringLiteral("diag:") + *packageId;
            if (ChatActionReport::isValidDetail(named))
                reported = named;
        }
        return verdict(action, ChatActionResults::done, reported, QStringLiteral("✔ Логи отправлены"));
    }
    if (word == QLatin1String("skipped_quota") || word == QLatin1String("quota_server"))
        return verdict(action, ChatActionResults::failed, QStringLiteral("diag_quota"),
                       QStringLiteral("✖ Логи не отправлены: сегодняшний лимит пакетов исчерпан"));
    if (word == QLatin1String("skipped_telemetry_off"))
        return verdict(action, ChatActionResults::failed, QStringLiteral("diag_disabled"),
                       QStringLiteral("✖ Логи не отправлены: отчёты об ошибках выключены в настройках"));
    if (word == QLatin1String("net_error")) {
        const QString text = detail == QLatin1String("permission_changed")
                                 ? QStringLiteral("✖ Не удалось отправить логи")
                                 : QStringLiteral("✖ Не удалось отправить логи — нет связи; отправим при следующем запуске");
        return verdict(action, ChatActionResults::failed, ChatActionDetails::diagOutcome(word), text);
    }
    return verdict(action, ChatActionResults::failed, ChatActionDetails::diagOutcome(slugWord(word)),
                   QStringLiteral("✖ Не удалось отправить логи"));
}

ChatActionVerdict chatActionFromOffer(const ChatAction& action, bool answered,
                                             const std::optional<QString>& liveCampaign)
{
    if (!answered)
        return verdict(action, ChatActionResults::failed, QStringLiteral("offer_net_error"),
                       QStringLiteral("✖ Не удалось проверить скидку — нет связи с сервером"));
    if (liveCampaign && (!action.campaignId || *action.campaignId == *liveCampaign)) {
        ChatActionVerdict out =
            verdict(action, ChatActionResults::done, QString(), QStringLiteral("✔ Экран скидки открыт"));
        out.opensOffer = true;
        return out;
    }
    ChatActionVerdict out = verdict(action, ChatActionResults::unavailable, QStringLiteral("offer_gone"),
                                    QStringLiteral("✖ Скидки уже нет — открыты «Тарифы»"));
    out.openPlans = true;
    return out;
}
