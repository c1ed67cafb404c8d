#include "backend_double/content_endpoints.h"

#include "core/json_read.h"

#include <QDateTime>
#include <QUrlQuery>

namespace backend_double {

ContentEndpoints::ContentEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith("GET", kPath, [this](const RecordedRequest& r) {
        const auto asked = byLanguage.constFind(QUrlQuery(r.query).queryItemValue(QStringLiteral("lang")));
        const bool ownLanguage = asked != byLanguage.cend();
        const QByteArray& text = ownLanguage ? asked->body : body;
        const std::optional<QByteArray>& tag = ownLanguage ? asked->etag : etag;
        if (tag && r.header("If-None-Match") == *tag) {
            Answer answer = Answer::empty(304);
            answer.headers.append({"ETag", *tag});
            return answer;
        }
        Answer answer = Answer::text(200, text, contentType);
        if (tag)
            answer.headers.append({"ETag", *tag});
        return answer;
    });
}

QByteArray ContentEndpoints::demoBody(QStringView lang)
{
    const bool english = lang == QLatin1String("en");
    const auto t = [english](const char* ru, const char* en) { return english ? en : ru; };
    const auto text = [](const char* t) { return Json{{"kind", "text"}, {"text", t}}; };
    const auto lead = [](const char* t) { return Json{{"kind", "lead"}, {"text", t}}; };
    const auto button = [](const char* label, const char* key, const char* target, bool primary) {
        Json b{{"kind", "button"}, {"label", label}, {key, target}};
        if (primary)
            b["style"] = "primary";
        return b;
    };
    const auto link = [](const char* label, const char* key, const char* target) {
        return Json{{"kind", "link"}, {"label", label}, {key, target}};
    };
    const Json tv{
        {"id", "demo_tv"},
        {"ver", 1},
        {"title", t("Tarnwick на телевизоре", "Tarnwick on your TV")},
        {"blocks",
         Json::array({lead(t("Приложение для Android TV уже в магазине. Войдите в него кодом с этого компьютера.", "The Android TV app is in the store. Sign in to it with a code from this computer.")),
                      Json{{"kind", "steps"},
                           {"items", Json::array({t("Установите Tarnwick из Google Play на телевизоре", "Install Tarnwick from Google Play on the TV"),
                                                  t("Откройте приложение и выберите «Войти кодом»", "Open the app and choose “Sign in with a code”"),
                                                  t("Введите код, который покажет этот экран", "Enter the code this screen shows")})}},
                      Json{{"kind", "callout"}, {"tone", "info"},
                           {"text", t("Код действует 10 минут; новый можно получить в любой момент.", "The code is valid for 10 minutes; you can get a new one at any time.")}},
                      Json{{"kind", "divider"}},
                      Json{{"kind", "title"}, {"level", 2}, {"text", t("Не получается?", "Not working?")}},
                      button(t("Написать в поддержку", "Write to support"), "action", "open_support", true),
                      button(t("Посмотреть тарифы", "See the plans"), "action", "open_plans", false),
                      button(t("Инструкция на сайте", "Instructions on the website"), "url", "https://www.tarnwick.net/help/tv", false),
                      link(t("Сначала настроить телефон", "Set up the phone first"), "action", "open_phone"),
                      link(t("Наш канал в Telegram", "Our Telegram channel"), "url", "https://t.me/tarnwick")})}};
    const Json tg{
        {"id", "demo_tg"},
        {"ver", 1},
        {"title", t("Telegram без VPN", "Telegram without VPN")},
        {"blocks",
         Json::array({lead(t("Telegram может ходить через Tarnwick, даже когда VPN выключен.", "Telegram can go through Tarnwick even when the VPN is off.")),
                      Json{{"kind", "steps"},
                           {"items", Json::array({t("Нажмите «Добавить прокси в Telegram»", "Press “Add the proxy to Telegram”"),
                                                  t("Подтвердите прокси в самом Telegram", "Confirm the proxy in Telegram itself")})}},
                      button(t("Добавить прокси в Telegram", "Add the proxy to Telegram"), "action", "tg_add_proxy", true),
                      Json{{"kind", "callout"}, {"tone", "warn"},
                           {"text", t("Прокси работает, пока Tarnwick запущен на этом компьютере.", "The proxy works while Tarnwick runs on this computer.")}},
                      Json{{"kind", "title"}, {"level", 2}, {"text", t("Ещё вопросы", "More questions")}},
                      button(t("Подробнее на сайте", "More on the website"), "url", "https://www.tarnwick.net/help/telegram", false),
                      button(t("Спросить поддержку", "Ask support"), "action", "open_support", false),
                      link(t("Наш канал", "Our channel"), "url", "https://t.me/tarnwick")})}};
    const Json device2{
        {"id", "demo_device2"},
        {"ver", 1},
        {"title", t("Второй компьютер", "A second computer")},
        {"blocks",
         Json::array({lead(t("В тариф входит несколько устройств: поставьте Tarnwick и на второй компьютер.", "Your plan covers several devices: put Tarnwick on a second computer too.")),
                      text(t("Войдите на нём с той же почтой — подписка подтянется сама.", "Sign in there with the same email and the subscription follows.")),
                      Json{{"kind", "list"}, {"title", t("Что нужно", "What you need")},
                           {"items", Json::array({t("Почта этого аккаунта", "This account's email"), t("Свободное место в тарифе", "A free place in the plan")})}},
                      button(t("Скачать для компьютера", "Download for a computer"), "url", "https://www.tarnwick.net/download", true),
                      button(t("Посмотреть тарифы", "See the plans"), "action", "open_plans", false)})}};
    const Json site{
        {"id", "demo_site"},
        {"ver", 1},
        {"title", t("Личный кабинет на сайте", "Your account online")},
        {"blocks",
         Json::array({lead(t("Платежи, устройства и чеки — в личном кабинете.", "Payments, devices and receipts are in your account.")),
                      text(t("Войдите на сайте с почтой этого аккаунта.", "Sign in on the website with this account's email.")),
                      button(t("Открыть кабинет", "Open the account"), "url", "https://my.tarnwick.net/", true),
                      button(t("Открыть профиль", "Open the profile"), "action", "open_profile", false)})}};
    const Json promo{
        {"id", "demo_home_promo"},
        {"ver", 1},
        {"title", t("Год по цене десяти месяцев", "A year for the price of ten months")},
        {"dismissible", true},
        {"blocks", Json::array({text(t("Оплатите год и сэкономьте 17 %.", "Pay for a year and save 17 %.")),
                                button(t("Выбрать тариф", "Choose a plan"), "action", "open_plans", true),
                                link(t("Условия акции", "Offer terms"), "url", "https://www.tarnwick.net/promo")})}};
    const Json bell{
        {"id", "demo_bell_1"},
        {"ver", 1},
        {"title", t("Новые серверы в Финляндии", "New servers in Finland")},
        {"tone", "normal"},
        {"createdAt", QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODate).toStdString()},
        {"blocks", Json::array({text(t("Подключайтесь: серверы в Хельсинки уже работают.", "Connect: the Helsinki servers are up.")),
                                button(t("Подключиться", "Connect"), "action", "open_plans", true),
                                link(t("Список серверов", "Server list"), "url", "https://www.tarnwick.net/servers")})}};
    const Json reply{{"rev", 2},
                     {"ttlS", 3600},
                     {"docs", {{"tv", tv}, {"tg", tg}, {"device2", device2}, {"site", site}, {"home_promo", promo}}},
                     {"feed", Json::array({bell})}};
    return QByteArray::fromStdString(reply.dump());
}

void ContentEndpoints::useDemoDocuments()
{
    body = demoBody(u"ru");
    byLanguage.insert(QStringLiteral("en"), {demoBody(u"en"), QByteArray("\"c1-en\"")});
}

Answer ContentEndpoints::rateLimited(const QByteArray& retryAfterS)
{
    return Answer::json(429, R"({"code":"rate_limited","context":{"retry_after_s":)" + retryAfterS + "}}");
}

Answer ContentEndpoints::status(int status)
{
    return Answer::json(status, R"({"code":"error"})");
}

}  // namespace backend_double
