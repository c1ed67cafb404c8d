// Applies 10,000 controller changes to the Plans tab showing the plan
// picker (two families, four terms, a running offer), one per event-loop
// turn, each followed by a repaint, and prints the time per refresh as a
// ratio against a bare QWidget::repaint of the same size in the same run.
#include "support/controller_harness.h"
#include "ui/screens/payment_screen.h"
#include "ui/state/app_controller.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// 10,000 by default; a first argument gives another count for a quick look.
int kTurns = 10'000;

const char* const kPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840},
    {"code": "personal_6m", "title": "Личная", "months": 6, "priceRub": 1600},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 3000},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600},
    {"code": "family_3m", "title": "Семейная", "months": 3, "priceRub": 1500},
    {"code": "family_6m", "title": "Семейная", "months": 6, "priceRub": 2900},
    {"code": "family_12m", "title": "Семейная", "months": 12, "priceRub": 6000}
]})";

QCoro::Task<HttpResult> answerNow(HttpResult answer)
{
    co_return answer;
}

template <class Step>
double perTurnUs(Step step)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kTurns; ++i) {
        step(i);
        QCoreApplication::processEvents();
    }
    return double(timer.nsecsElapsed()) / 1000.0 / kTurns;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1)
        kTurns = std::max(1, std::atoi(argv[1]));
    ControllerHarness h;
    h.api[QStringLiteral("/app/v1/plans")] = [] { return answerNow(HttpResult{200, kPlans, {}}); };
    Json offer = {{"campaignId", "bench"}, {"title", "Offer"}, {"text", "Offer text"}, {"offerToken", "ot-1"},
                  {"discountPercent", 20},
                  {"target", {{"planCode", "personal"}, {"planTitle", "Personal"}}},
                  {"targets", Json::array({{{"periodCode", "3m"}, {"code", "personal_3m"},
                                            {"regularPriceRub", 840}, {"priceRub", 700}}})}};
    h.loadShowcaseOffer(offer);

    PaymentScreen screen(h.controller(), [] {}, true);
    screen.resize(1000, 760);
    screen.show();
    h.drain();
    QWidget bare;
    bare.resize(screen.size());
    bare.show();
    QCoreApplication::processEvents();

    // Each turn is one controller change; the tab's listeners refresh the page it shows.
    const double plans = perTurnUs([&](int) {
        h->notifyListeners();
        screen.repaint();
    });
    const double baseline = perTurnUs([&](int) { bare.repaint(); });
    std::printf("plans refresh: %.1f us per change, bare repaint: %.1f us\n", plans, baseline);
    std::printf("ratio %.2f\n", plans / baseline);
    return 0;
}
