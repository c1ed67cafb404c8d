#include "promo_slot_center.h"

#include "ui/promo/promo_center.h"
#include "ui/state/app_controller/services.h"

struct TestPromoCenter::Backend {
    std::optional<QString> feed;
    int fetches = 0;
    QStringList sent;
};

namespace {

QString textOf(const Json& event)
{
    const auto word = [&event](const char* key) { return QString::fromStdString(event.value(key, std::string())); };
    QString line = word("type") + QLatin1Char(' ') + word("slide");
    if (word("type") == QLatin1String("shown"))
        line += QStringLiteral(" %1 %2").arg(event.value("auto", false) ? "auto" : "user").arg(event.value("pos", -1));
    for (const char* key : {"button", "link"})
        if (event.contains(key))
            line += QStringLiteral(" %1").arg(event[key].get<int>());
    return line;
}

QCoro::Task<HttpResult> answer(std::shared_ptr<TestPromoCenter::Backend> b, QString method, std::optional<QString> body)
{
    if (method == QLatin1String("POST")) {
        for (const Json& event : Json::parse(body.value_or(QString()).toStdString()).value("events", Json::array()))
            b->sent << textOf(event);
        co_return HttpResult{200, QStringLiteral("{}"), {}};
    }
    ++b->fetches;
    co_return HttpResult{200, b->feed.value_or(QString()), {{"content-type", "application/json"}}};
}

QCoro::Task<HttpBytesResult> noArt()
{
    co_return HttpBytesResult{404, {}, {}};
}

}  // namespace

TestPromoCenter::TestPromoCenter() : backend_(std::make_shared<Backend>())
{
}

void TestPromoCenter::buildIn(AppControllerServices& services) const
{
    services.promoCenter = [b = backend_](TimerFactory timers, WallClock clock) {
        ApiHttpFunction http = [b](QString method, QUrl, HttpHeaders, std::optional<QString> body) {
            return answer(b, std::move(method), std::move(body));
        };
        ApiHttpBytesFunction bytes = [](QString, QUrl, std::optional<QByteArray>, HttpHeaders) { return noArt(); };
        auto api = std::make_shared<PromoApi>(
            PromoApi::Options{http, bytes, QStringLiteral("https://api.example"), timers, QStringLiteral("0.1.10")});
        SidebarPromoCenter::Options o;
        o.timers = std::move(timers);
        o.clock = std::move(clock);
        o.api = [b, api] { return b->feed ? api : nullptr; };
        o.storage = [] { return std::shared_ptr<SecureStorage>(); };
        o.followApplicationState = false;
        return std::make_unique<SidebarPromoCenter>(std::move(o));
    };
}

void TestPromoCenter::serve(QString feedBody)
{
    backend_->feed = std::move(feedBody);
}

QStringList TestPromoCenter::sentEvents() const
{
    return backend_->sent;
}

int TestPromoCenter::feedFetches() const
{
    return backend_->fetches;
}
