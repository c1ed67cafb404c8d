// Types a six-letter query one key at a time into the split-tunnel tab holding
// 200 apps and 500 sites, and into the app picker listing 600 apps with
// 64 x 64 icons. Each keystroke counts until its refresh is on screen (the
// coalesced rebuild ran and the window repainted). Prints the time per
// keystroke refresh as a ratio against a bare QWidget::repaint of the same
// size in the same run.
#include "support/controller_harness.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"

#include "ui/screens/whitelist_screen.h"
#include "ui/widgets/app_picker.h"
#include "ui/design_variants.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr int kRounds = 20;
constexpr int kTabApps = 200;
constexpr int kTabSites = 500;
constexpr int kListedApps = 600;
const QString kQuery = QStringLiteral("applic");

QByteArray iconPng(int i)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv((i * 37) % 360, 160, 220));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Half the listing matches the query ("Application …"), half does not.
QVariantList listing()
{
    QVariantList out;
    for (int i = 0; i < kListedApps; ++i) {
        const QString name = i % 2 ? QStringLiteral("Application %1").arg(i, 3, 10, QLatin1Char('0'))
                                   : QStringLiteral("Tool %1").arg(i, 3, 10, QLatin1Char('0'));
        const QString bundle = QStringLiteral("/Applications/%1.app").arg(QString(name).remove(QLatin1Char(' ')));
        out << QVariantMap{{"path", bundle},
                           {"name", name},
                           {"running", false},
                           {"executable", bundle.section('/', -1)},
                           {"icon", iconPng(i)}};
    }
    return out;
}

SplitTunnelRules tabRules(SplitTunnelRules rules)
{
    rules.enabled = true;
    rules.apps.clear();
    rules.sites.clear();
    for (int i = 0; i < kTabApps; ++i) {
        rules.apps << (i % 2 ? QStringLiteral("application%1.app").arg(i, 3, 10, QLatin1Char('0'))
                             : QStringLiteral("tool%1.app").arg(i, 3, 10, QLatin1Char('0')));
    }
    for (int i = 0; i < kTabSites; ++i)
        rules.sites << QStringLiteral("site%1.example.ru").arg(i);
    return rules;
}

// Every keystroke of the query, `kRounds` times; the field is cleared
// between rounds outside the clock. Microseconds per keystroke.
template <class Refresh>
double perKeystrokeUs(QLineEdit* edit, Refresh refresh)
{
    qint64 total = 0;
    for (int round = 0; round < kRounds; ++round) {
        edit->clear();
        refresh();
        QElapsedTimer timer;
        timer.start();
        for (int n = 1; n <= kQuery.size(); ++n) {
            edit->setText(kQuery.left(n));
            refresh();
        }
        total += timer.nsecsElapsed();
    }
    return double(total) / 1000.0 / (kRounds * kQuery.size());
}

double bareRepaintUs(QSize size)
{
    QWidget bare;
    bare.resize(size);
    bare.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    const int n = kRounds * kQuery.size();
    for (int i = 0; i < n; ++i) {
        bare.repaint();
        QCoreApplication::processEvents();
    }
    return double(timer.nsecsElapsed()) / 1000.0 / n;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ControllerHarness h;
    h.ensureSettingsRestored();
    FakeNativeSide native(QStringLiteral("tarnwick/mac"));
    native.answer(QStringLiteral("installedApps"), listing());
    h.run(h->setSplitTunnel(tabRules(h->splitTunnel())));

    // The tab.
    QWidget window;
    window.resize(1000, 900);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new WhitelistScreen(h.controller(), &window);
    layout->addWidget(screen);
    window.show();
    drainPostedEvents();
    auto* tabSearch = window.findChild<KitTextField*>(QStringLiteral("wl_search"));
    if (!tabSearch) {
        std::fprintf(stderr, "the tab shows no search field\n");
        return 1;
    }
    const double tab = perKeystrokeUs(tabSearch->edit(), [&] {
        drainPostedEvents();
        window.repaint();
    });
    const double tabBare = bareRepaintUs(window.size());

    // The picker over the same window.
    auto picked = watchTask(showAppPicker(&window, {}, kTabApps, h->strings()));
    if (!processEventsUntil([&] {
            return window.findChild<QWidget*>(QStringLiteral("picker_section_wl_picker_installed")) != nullptr;
        })) {
        std::fprintf(stderr, "the picker listed nothing\n");
        return 1;
    }
    auto* dialog = window.findChild<QDialog*>(QStringLiteral("app_picker"));
    auto* pickerSearch = dialog->findChild<KitTextField*>(QStringLiteral("picker_search"));
    const double picker = perKeystrokeUs(pickerSearch->edit(), [&] {
        drainPostedEvents();
        dialog->repaint();
    });
    const double pickerBare = bareRepaintUs(dialog->size());
    dialog->reject();
    processEventsUntil([&] { return picked->has_value(); });

    std::printf("tab (%d apps, %d sites, %dx%d): %.1f us per keystroke, bare repaint %.1f us\n", kTabApps, kTabSites,
                window.width(), window.height(), tab, tabBare);
    std::printf("picker (%d apps with 64x64 icons, %dx%d): %.1f us per keystroke, bare repaint %.1f us\n",
                kListedApps, dialog->width(), dialog->height(), picker, pickerBare);
    std::printf("ratio tab %.2f picker %.2f\n", tab / tabBare, picker / pickerBare);
    return 0;
}
