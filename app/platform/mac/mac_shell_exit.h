// Joins the two ways the program can end. The window program may ask first
// ("shutdown" on "tarnwick/uri": it waits for "shutdownComplete"), or the app
// may quit on its own and destroy its window, which makes the window program
// ask in turn. Whichever comes first, the app's shutdown runs once, the
// window program gets at most one "shutdownComplete", and the window is
// destroyed only when no answer could be sent.
#pragma once

#include "runtime/method_channel.h"

#include <QCoro/QCoroTask>

#include <functional>

class MacShellExit {
public:
    explicit MacShellExit(ChannelBus* bus = ChannelBus::instance());

    // The window program asked to quit. True: the caller starts the app's
    // quit road. False: the app had finished already; only the answer was
    // missing, and it is on its way.
    bool shellAsksToQuit();

    // The end of the app's quit road: answers the window program when it
    // asked, else runs `destroyWindow`. A failing destroy can be tried again.
    QCoro::Task<> finish(std::function<QCoro::Task<>()> destroyWindow);

private:
    // Sends "shutdownComplete" once; false when the channel could not carry it.
    QCoro::Task<bool> reply();

    MethodChannel channel_;
    bool shellAsked_ = false;
    bool finishing_ = false;
    bool destroying_ = false;
    bool replied_ = false;
};

// The one instance of the process, made on first use.
MacShellExit& macShellExit();
