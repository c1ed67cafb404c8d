// A controller harness with the facts the home screen reads set by name,
// and hooks that record what the screen opened.
#pragma once

#include "support/account_roads.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"
#include "support/subscription_blocks.h"
#include "ui/screens/home_screen/home_parts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <QWidget>

#include <functional>

// A left click in the middle of a widget, as the pointer would give it.
inline void clickWidget(QWidget* widget)
{
    const QPointF c = QRectF(widget->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, c, widget->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, c, widget->mapToGlobal(c), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// Typed characters, one key press each.
inline void typeInto(QWidget* widget, const QString& text)
{
    for (QChar ch : text) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(widget, &key);
    }
}

struct HomeFixture {
    ControllerHarness h;
    QStringList opened;
    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

    HomeHooks hooks()
    {
        HomeHooks k;
        auto note = [this](const char* what) { return [this, what] { opened << QString::fromLatin1(what); }; };
        k.openAuth = note("auth");
        k.openDevices = note("devices");
        k.openSystemCheck = note("systemCheck");
        k.openNotices = note("notices");
        k.showRenewOrOffer = note("renewOrOffer");
        k.runUpdateCheck = note("updateCheck");
        k.openLocationPicker = note("picker");
        k.showTrafficOutDialog = [this](const TrafficOutDialog& d) { opened << QStringLiteral("trafficOut:") + d.text; };
        k.openUrl = [this](const QString& url) { opened << QStringLiteral("url:") + url; };
        return k;
    }

    // A session restored at start-up, before its account arrives.
    void session() { holdSession(h); }
    // The account of the session; `shape` changes it before the controller holds it.
    void setAccount(AccountStatus status, int daysLeft, const std::function<void(AccountInfo&)>& shape = {})
    {
        session();
        AccountInfo a;
        a.status = status;
        a.daysLeft = daysLeft;
        a.accountId = QStringLiteral("1001");
        a.planTitle = QStringLiteral("Personal");
        a.planCode = QStringLiteral("personal_1m");
        a.expiry = now.addDays(daysLeft);
        if (shape)
            shape(a);
        rereadAccount(h, a);
    }
    // The server blocks the session's subscription with `kind`.
    void block(SubscriptionBlockKind kind)
    {
        session();
        blockSubscription(h, kind);
    }
    // Traffic used up; a trial plan gives x2, a paid one x1.
    void trafficOut(bool trial, std::optional<QDateTime> resetAt)
    {
        setAccount(trial ? AccountStatus::trial : AccountStatus::active, 10, [&](AccountInfo& a) {
            a.trafficLimitGb = 10;
            a.trafficUsedBytes = qint64(11) * 1000 * 1000 * 1000;
            a.trafficResetAt = resetAt;
        });
    }
    void error(const QString& text = QStringLiteral("boom")) { h->machine().failBeforeStart(text); }
    // The automatic series that failed with `text` goes on by itself.
    void persisting(const QString& text = QStringLiteral("boom")) { h.persistAfter(text); }
    void connected() { h.markConnected(); }

    QStringList clicks()
    {
        QStringList out;
        for (const TelemetryEvent& e : h.events(TelemetryEventType::uiClick))
            out << e.message;
        return out;
    }
};
