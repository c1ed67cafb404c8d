// A window with a route stack and a message host over a controller
// harness, for the settings tab and the pages it pushes.
#pragma once

#include "support/controller_harness.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>

inline void settlePages(int turns = 4)
{
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

// Turns the event loop until `done` holds, at most two seconds.
inline bool settleUntil(const std::function<bool()>& done)
{
    QElapsedTimer watch;
    watch.start();
    while (!done() && watch.elapsed() < 2'000) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

struct ToolPagesFixture {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};
    ControllerHarness h;
    QWidget window;
    RouteStack* stack;

    explicit ToolPagesFixture(ControllerHarness::Options options = {}) : h(std::move(options))
    {
        h.ensureSettingsRestored();
        stack = new RouteStack(new QWidget, &window);
        MessageHost::install(&window, h.clock.timerFactory());
        window.resize(900, 700);
        stack->resize(900, 700);
        window.show();
    }
    template <class Page>
    Page* push(Page* page)
    {
        stack->push(new DetailRoute(h->strings().get(QStringLiteral("back")), page, stack));
        settlePages();
        return page;
    }
    // The text of the message showing now, or empty.
    QString snackKey() const
    {
        MessageHost* host = MessageHost::of(stack);
        return host && host->current() ? host->current()->objectName() : QString();
    }
};

template <class T = QWidget>
T* childOf(const QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

inline QString labelText(const QWidget* root, const QString& name)
{
    auto* label = root->findChild<TextLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}
