#include "core/serial_chain.h"

#include <QTimer>

QCoro::Task<> nextEventLoopTurn()
{
    auto signal = std::make_shared<SharedTaskSignal>();
    // The waiting frame, and with it `signal`, may end inside the emit: the
    // timer's callback keeps its own reference until it returns.
    QTimer::singleShot(0, [signal]() { emit signal->finished(); });
    co_await qCoro(signal.get(), &SharedTaskSignal::finished);
}
