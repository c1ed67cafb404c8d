#include "backend_double/content_endpoints.h"

#include "core/json_read.h"

#include <QDateTime>

namespace backend_double {

ContentEndpoints::ContentEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith("GET", kPath, [this](const RecordedRequest& r) {
        if (etag && r.header("If-None-Match") == *etag) {
            Answer answer = Answer::empty(304);
            answer.headers.append({"ETag", *etag});
            return answer;
        }
        Answer answer = Answer::text(200, body, contentType);
        if (etag)
            answer.headers.append({"ETag", *etag});
        return answer;
    });
}

QByteArray ContentEndpoints::demoBody()
{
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
        {"title", "Tarnwick на телевизоре"},
        {"blocks",
         Json::array({lead("Приложение для Android TV уже в магазине. Войдите в него кодом с этого компьютера."),
                      Json{{"kind", "steps"},
                           {"items", Json::array({"Установите Tarnwick из Google Play на телевизоре",
                                                  "Откройте приложение и выберите «Войти кодом»",
                                                  "Введите код, который покажет этот экран"})}},
                      Json{{"kind", "callout"}, {"tone", "info"},
                           {"text", "Код действует 10 минут; новый можно получить в любой момент."}},
                      Json{{"kind", "divider"}},
                      Json{{"kind", "title"}, {"level", 2}, {"text", "Не получается?"}},
                      button("Написать в поддержку", "action", "open_support", true),
                      button("Посмотреть тарифы", "action", "open_plans", false),
                      button("Инструкция на сайте", "url", "https://www.tarnwick.net/help/tv", false),
                      link("Сначала настроить телефон", "action", "open_phone"),
                      link("Наш канал в Telegram", "url", "https://t.me/tarnwick")})}};
    const Json tg{
        {"id", "demo_tg"},
        {"ver", 1},
        {"title", "Telegram без VPN"},
        {"blocks",
         Json::array({lead("Telegram может ходить через Tarnwick, даже когда VPN выключен."),
                      Json{{"kind", "steps"},
                           {"items", Json::array({"Нажмите «Добавить прокси в Telegram»",
                                                  "Подтвердите прокси в самом Telegram"})}},
                      button("Добавить прокси в Telegram", "action", "tg_add_proxy", true),
                      Json{{"kind", "callout"}, {"tone", "warn"},
                           {"text", "Прокси работает, пока Tarnwick запущен на этом компьютере."}},
                      Json{{"kind", "title"}, {"level", 2}, {"text", "Ещё вопросы"}},
                      button("Подробнее на сайте", "url", "https://www.tarnwick.net/help/telegram", false),
                      button("Спросить поддержку", "action", "open_support", false),
                      link("Наш канал", "url", "https://t.me/tarnwick")})}};
    const Json device2{
        {"id", "demo_device2"},
        {"ver", 1},
        {"title", "Второй компьютер"},
        {"blocks",
         Json::array({lead("В тариф входит несколько устройств: поставьте Tarnwick и на второй компьютер."),
                      text("Войдите на нём с той же почтой — подписка подтянется сама."),
                      Json{{"kind", "list"}, {"title", "Что нужно"},
                           {"items", Json::array({"Почта этого аккаунта", "Свободное место в тарифе"})}},
                      button("Скачать для компьютера", "url", "https://www.tarnwick.net/download", true),
                      button("Посмотреть тарифы", "action", "open_plans", false)})}};
    const Json site{
        {"id", "demo_site"},
        {"ver", 1},
        {"title", "Личный кабинет на сайте"},
        {"blocks",
         Json::array({lead("Платежи, устройства и чеки — в личном кабинете."),
                      text("Войдите на сайте с почтой этого аккаунта."),
                      button("Открыть кабинет", "url", "https://my.tarnwick.net/", true),
                      button("Открыть профиль", "action", "open_profile", false)})}};
    const Json promo{
        {"id", "demo_home_promo"},
        {"ver", 1},
        {"title", "Год по цене десяти месяцев"},
        {"dismissible", true},
        {"blocks", Json::array({text("Оплатите год и сэкономьте 17 %."),
                                button("Выбрать тариф", "action", "open_plans", true),
                                link("Условия акции", "url", "https://www.tarnwick.net/promo")})}};
    const Json bell{
        {"id", "demo_bell_1"},
        {"ver", 1},
        {"title", "Новые серверы в Финляндии"},
        {"tone", "normal"},
        {"createdAt", QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODate).toStdString()},
        {"blocks", Json::array({text("Подключайтесь: серверы в Хельсинки уже работают."),
                                button("Подключиться", "action", "open_plans", true),
                                link("Список серверов", "url", "https://www.tarnwick.net/servers")})}};
    const Json reply{{"rev", 2},
                     {"ttlS", 3600},
                     {"docs", {{"tv", tv}, {"tg", tg}, {"device2", device2}, {"site", site}, {"home_promo", promo}}},
                     {"feed", Json::array({bell})}};
    return QByteArray::fromStdString(reply.dump());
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
