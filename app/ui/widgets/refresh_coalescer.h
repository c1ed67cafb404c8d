// Turns any number of change notifications in one event-loop turn into one
// refresh: views call their applyModel() through it on `changed()`.
#pragma once

#include <QObject>

#include <functional>

class RefreshCoalescer : public QObject {
    Q_OBJECT
public:
    explicit RefreshCoalescer(std::function<void()> refresh, QObject* parent = nullptr);

    // Asks for a refresh in the next turn; further asks before it are folded in.
    void request();

private:
    std::function<void()> refresh_;
    bool pending_ = false;
};
