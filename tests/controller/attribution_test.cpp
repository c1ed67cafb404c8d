// The controller's side of install attribution: the app facts of every
// event, the start once per run, the deferred bind of a restored session
// and the funnel events that follow the first-open staging.
#include "support/controller_harness.h"
#include "support/temp_folder.h"

#include "core/one_shot_signal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

namespace {

const QString kToken = QStringLiteral("tok-attr");

ControllerHarness::Options inFolder(const TempFolder& folder)
{
    ControllerHarness::Options options;
    const QString path = folder.path();
    options.attributionStore = [path] {
        return std::make_shared<ProgramDataAttributionStore>(
            path, [](Millis) -> QCoro::Task<> { co_return; });
    };
    // The backend takes every bind and every event.
    options.apiHttp = [](QString, QUrl url, HttpHeaders, std::optional<QString>) {
        if (url.path().endsWith(QStringLiteral("/attribution/bind")))
            return AppControllerPorts::answer(HttpResult{204, QString(), {}});
        return AppControllerPorts::answer(HttpResult{200, QStringLiteral(R"({"accepted": true})"), {}});
    };
    return options;
}

// The controller's own funnel lines; the outbox logs its deliveries with the same start.
QStringList funnelLines(const ControllerHarness& h)
{
    static const QRegularExpression own(QStringLiteral(R"(^attribution funnel event=\S+ outcome=\S+$)"));
    QStringList out;
    for (const QString& text : h.logTexts())
        if (own.match(text).hasMatch())
            out << text;
    return out;
}

// The first-open event as the backend received it, searched for in the request bodies.
std::optional<Json> firstOpenIn(const Json& value)
{
    if (value.is_object() && value.value("event_name", Json()) == "first_open")
        return value;
    if (value.is_object() || value.is_array())
        for (const Json& inner : value)
            if (std::optional<Json> found = firstOpenIn(inner))
                return found;
    return std::nullopt;
}

}  // namespace

TEST(AttributionContext, ArchitectureAndOsTextFromTheOsHeader)
{
    struct Case {
        QString header;
        QString arch;
        QString os;
    };
    for (const Case& c : {Case{QStringLiteral("14.5 arm64"), QStringLiteral("arm64"), QStringLiteral("macOS 14.5 arm64")},
                          Case{QString(), QStringLiteral("x64"), QStringLiteral("macOS")},
                          Case{QStringLiteral("14.5"), QStringLiteral("x64"), QStringLiteral("macOS 14.5")}}) {
        SCOPED_TRACE(c.header.toStdString());
        TempFolder folder;
        ControllerHarness::Options options = inFolder(folder);
        auto sent = std::make_shared<std::optional<Json>>();
        options.apiHttp = [accept = options.apiHttp, sent](QString method, QUrl url, HttpHeaders headers,
                                                           std::optional<QString> body) {
            if (body && !*sent)
                *sent = firstOpenIn(Json::parse(body->toStdString(), nullptr, false));
            return accept(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
        options.osHeader = c.header;
        ControllerHarness h(options);
        h->startAttribution();
        h.drain();
        ASSERT_TRUE(sent->has_value());
        const Json& event = **sent;
        EXPECT_EQ(event.value("arch", ""), c.arch.toStdString());
        EXPECT_EQ(event.value("os_version", ""), c.os.toStdString());
        EXPECT_EQ(event.value("app_build", ""), "macos-legacy");
        EXPECT_EQ(event.value("app_version", ""), "0.1.10");
    }
}

TEST(AttributionStart, RestoredSessionIsBoundRightAfterTheStart)
{
    TempFolder folder;
    ControllerHarness::Options options = inFolder(folder);
    options.stored[QStringLiteral("clientToken")] = kToken;
    ControllerHarness h(options);
    h.run(h.restoreSession());
    EXPECT_TRUE(h.logged(QStringLiteral("attribution bind отложен — атрибуция ещё не стартовала")));
    EXPECT_TRUE(h.logTextsStartingWith(QStringLiteral("attribution bind outcome=")).isEmpty());

    h->startAttribution();
    h.drain();
    EXPECT_TRUE(h.logged(QStringLiteral("attribution bind: возобновляю отложенную привязку")));
    EXPECT_EQ(h.logTextsStartingWith(QStringLiteral("attribution bind outcome=")),
              QStringList{QStringLiteral("attribution bind outcome=bound")});
    EXPECT_EQ(h.logTextsStartingWith(QStringLiteral("attribution: capture=true delivery=true identity=")).size(), 1);

    // Once per run.
    h->startAttribution();
    h.drain();
    EXPECT_EQ(h.logTextsStartingWith(QStringLiteral("attribution: capture=true")).size(), 1);
}

TEST(AttributionStart, FunnelEventsFollowTheStagingInOrder)
{
    TempFolder folder;
    ControllerHarness h(inFolder(folder));
    h->startAttribution();
    h.drain();
    const QStringList funnel = funnelLines(h);
    ASSERT_EQ(funnel.size(), 2);
    EXPECT_TRUE(funnel[0].startsWith(QStringLiteral("attribution funnel event=install_completed outcome=")));
    EXPECT_TRUE(funnel[1].startsWith(QStringLiteral("attribution funnel event=app_active outcome=")));
    // The first open was staged before either event.
    const QStringList texts = h.logTexts();
    const qsizetype staged = texts.indexOf(
        QRegularExpression(QStringLiteral(R"(^attribution first_open event=\S+ install=\S+ outcome=staged$)")));
    ASSERT_GE(staged, 0);
    EXPECT_LT(staged, texts.indexOf(funnel[0]));
    // The pay install id is read once the staging made the identity.
    EXPECT_TRUE(h->payInstallId().has_value());
}

namespace {

// Holds every read retry until the gate opens.
QCoro::Task<> heldWait(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
}

}  // namespace

TEST(AttributionBind, SigningOutWhileTheBindWaitsForTheStagingDropsIt)
{
    TempFolder folder;
    // The identity file cannot be read yet, so the staging waits in its read retry.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("install.json")));
    auto gate = std::make_shared<OneShotSignal>();
    ControllerHarness::Options options = inFolder(folder);
    const QString path = folder.path();
    options.attributionStore = [path, gate] {
        return std::make_shared<ProgramDataAttributionStore>(path, [gate](Millis) { return heldWait(gate); });
    };
    ControllerHarness h(options);
    h.ensureSettingsRestored();
    h->startAttribution();
    h.drain();
    // A session restored now asks for its bind.
    h.storage->items[QStringLiteral("clientToken")] = kToken;
    h.run(h.restoreSession());
    h.drain();

    h.run(h->signOut());
    ASSERT_TRUE(QDir(folder.path()).rmdir(QStringLiteral("install.json")));
    gate->fire();
    h.drain();

    // The staging went on; the bind did not.
    EXPECT_TRUE(h.logTextsStartingWith(QStringLiteral("attribution bind outcome=")).isEmpty());
    for (const ControllerHarness::ApiCall& call : h.apiCalls)
        EXPECT_FALSE(call.url.path().endsWith(QStringLiteral("/attribution/bind"))) << call.url.toString().toStdString();
    EXPECT_EQ(funnelLines(h).size(), 2);
}
