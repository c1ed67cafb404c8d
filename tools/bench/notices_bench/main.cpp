// Assembles the bell list the way the bell does at every notification
// (`notices`, then `hasUnreadNotices`) with every source at its cap: 50
// server notices, 50 broadcasts, the feed's documents (40 offered) and every
// local kind. Prints the time per call as a ratio against sorting plain
// copies of the same cards in the same run.
#include "support/content_reply.h"
#include "support/controller_harness.h"
#include "ui/content/content_store.h"
#include "ui/state/notices.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kCalls = 2'000;

template <class Step>
double perCallUs(Step step)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kCalls; ++i)
        step();
    return double(timer.nsecsElapsed()) / 1000.0 / kCalls;
}

void fill(ControllerHarness& h)
{
    h.ensureSettingsRestored();
    const QDateTime now = h.clock.wall()();
    AccountInfo account;
    account.status = AccountStatus::active;
    account.daysLeft = 1;
    account.autoRenew = false;
    account.expiry = now.addDays(1);
    account.trafficUsedBytes = 45'000'000'000;
    account.trafficLimitGb = 50;
    account.accountId = QStringLiteral("bench");
    h.setAccount(account);
    h->markSupportUnread();
    // The subscription notices an earlier run kept, as the settings bring them back.
    SubNoticeLedger ledger;
    for (int i = 0; i < 50; ++i) {
        ServiceNotice n;
        n.id = QStringLiteral("sn%1").arg(i);
        n.createdAt = now.addSecs(-i * 60);
        n.accessUntil = now.addDays(1);
        ledger.remember(n);
    }
    h.restoreNoticeSettings({{"subNotices", ledger.toJson()}});
    QList<BroadcastNotice> broadcasts;
    for (int i = 0; i < 50; ++i) {
        BroadcastNotice b;
        b.id = QStringLiteral("b%1").arg(i);
        b.title = QStringLiteral("Broadcast %1").arg(i);
        b.spans = {BroadcastSpan{QStringLiteral("text")}};
        b.tone = BroadcastTone(i % 4);
        b.createdAt = now.addSecs(-i * 90);
        broadcasts << b;
    }
    h->handleBroadcastNotices(broadcasts, true, QStringLiteral("пульс"));
    Json feed = Json::array();
    for (int i = 0; i < 40; ++i)
        feed.push_back({{"id", "f" + std::to_string(i)}, {"ver", 1}, {"tone", i % 2 ? "normal" : "high"},
                        {"title", "Doc"}, {"blocks", Json::array({Json{{"kind", "text"}, {"text", "Hi"}}})}});
    adoptContentReply(h, QString::fromStdString(Json{{"rev", 1}, {"feed", feed}}.dump()));
    h.drain();
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    ControllerHarness h;
    fill(h);
    h->markNoticesSeen();
    const QList<NoticeCard> cards = h->notices();
    std::printf("cards: %lld\n", static_cast<long long>(cards.size()));

    bool sink = false;
    const double bell = perCallUs([&] {
        const QList<NoticeCard> list = h->notices();
        sink ^= h->hasUnreadNotices() || list.isEmpty();
    });
    const double baseline = perCallUs([&] {
        QList<NoticeCard> copy = cards;
        std::stable_sort(copy.begin(), copy.end(), [](const NoticeCard& a, const NoticeCard& b) {
            return a.time.value_or(QDateTime()) > b.time.value_or(QDateTime());
        });
        sink ^= copy.isEmpty();
    });
    std::printf("notices + hasUnreadNotices: %.1f us per call, sorting plain copies: %.1f us%s\n", bell, baseline,
                sink ? "" : " ");
    std::printf("ratio %.2f\n", bell / baseline);
    return 0;
}
