#include "promo_slot_center.h"

#include "ui/promo/promo_center.h"

struct TestPromoCenter::Backend {
    QString feed;
    int fetches = 0;
};

namespace {

QCoro::Task<HttpResult> answer(std::shared_ptr<TestPromoCenter::Backend> b, QString method)
{
    if (method == QLatin1String("POST"))
        co_return HttpResult{503, QStringLiteral("{}"), {}};
    ++b->fetches;
    co_return HttpResult{200, b->feed, {{"content-type", "application/json"}}};
}

QCoro::Task<HttpBytesResult> noArt()
{
    co_return HttpBytesResult{404, {}, {}};
}

}  // namespace

TestPromoCenter::TestPromoCenter(TimerFactory timers, WallClock clock, QString feedBody)
    : backend_(std::make_shared<Backend>())
{
    backend_->feed = std::move(feedBody);
    ApiHttpFunction http = [b = backend_](QString method, QUrl, HttpHeaders, std::optional<QString>) {
        return answer(b, std::move(method));
    };
    ApiHttpBytesFunction bytes = [](QString, QUrl, std::optional<QByteArray>, HttpHeaders) { return noArt(); };
    auto api = std::make_shared<PromoApi>(
        PromoApi::Options{http, bytes, QStringLiteral("https://api.example"), timers, QStringLiteral("0.1.10")});
    SidebarPromoCenter::Options o;
    o.timers = timers;
    o.clock = std::move(clock);
    o.api = [api] { return api; };
    o.storage = [] { return std::shared_ptr<SecureStorage>(); };
    o.followApplicationState = false;
    center_ = std::make_unique<SidebarPromoCenter>(std::move(o));
    SidebarPromoCenter::setInstance(center_.get());
}

TestPromoCenter::~TestPromoCenter()
{
    SidebarPromoCenter::setInstance(nullptr);
}

QStringList TestPromoCenter::events() const
{
    QStringList out;
    for (const PromoEvent& e : center_->events()) {
        QString line = e.type + QLatin1Char(' ') + e.slide;
        if (e.type == QLatin1String("shown"))
            line += QStringLiteral(" %1 %2").arg(*e.autoShown ? "auto" : "user").arg(*e.pos);
        if (e.button)
            line += QStringLiteral(" %1").arg(*e.button);
        if (e.link)
            line += QStringLiteral(" %1").arg(*e.link);
        out << line;
    }
    return out;
}

int TestPromoCenter::feedFetches() const
{
    return backend_->fetches;
}
