// Counts the parts a view makes, seen from outside: every widget put into a
// watched parent is noted, and counted when it is of the part's class. A view
// that updates its parts in place adds none; one that makes them again adds
// a new set, so a part it makes once per build counts its builds.
//
// It watches the whole application, so a view made after the counter counts
// too. A child is told apart only after its constructor has ended (a widget
// made with its parent announces itself half made), at the next child added
// or when the count is read.
#pragma once

#include <QApplication>
#include <QChildEvent>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class PartsMade : public QObject {
public:
    // `inView` tells whether an object is a parent to watch; `partClass`
    // names the class of the parts counted (any widget when null).
    PartsMade(std::function<bool(QObject*)> inView, const char* partClass)
        : inView_(std::move(inView)), partClass_(partClass)
    {
        qApp->installEventFilter(this);
    }
    // The parts of views of class `viewClass`.
    PartsMade(const char* viewClass, const char* partClass)
        : PartsMade([viewClass](QObject* o) { return o->inherits(viewClass); }, partClass)
    {
    }
    ~PartsMade() override { qApp->removeEventFilter(this); }

    int count() const
    {
        sort();
        return count_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && inView_(watched)) {
            sort();
            pending_.append(static_cast<QChildEvent*>(event)->child());
        }
        return false;
    }

private:
    void sort() const
    {
        for (const QPointer<QObject>& child : pending_)
            if (child && child->isWidgetType() && (!partClass_ || child->inherits(partClass_)))
                ++count_;
        pending_.clear();
    }

    std::function<bool(QObject*)> inView_;
    const char* partClass_;
    mutable QList<QPointer<QObject>> pending_;
    mutable int count_ = 0;
};
