// A scroll position that its owner keeps apart from the view that scrolls:
// a page that is rebuilt on every controller change hands the same
// controller to each new list, so the reader stays where they were, and the
// owner can read or move the position (jump to the end of a log, back to
// the top on a new section) without knowing which list is shown now.
#pragma once

#include <QObject>
#include <QPointer>

#include <QAbstractScrollArea>

class ScrollController : public QObject {
    Q_OBJECT
public:
    explicit ScrollController(QObject* parent = nullptr);

    // Binds the vertical position of `area`; the list takes over the offset
    // the controller holds. A controller follows one list at a time: a new
    // one replaces the old.
    void attach(QAbstractScrollArea* area);

    // The offset from the top in the list's pixels; the remembered one while no list is bound.
    int offset() const;
    // Moves to `offset`, clamped to the list's range once one is bound.
    void jumpTo(int offset);

signals:
    // The offset moved (by the user, the owner or a new list).
    void changed(int offset);

private:
    void detach(const QAbstractScrollArea* area);

    QPointer<QAbstractScrollArea> area_;
    QMetaObject::Connection valueLink_, rangeLink_;
    int offset_ = 0;
    bool clamping_ = false;   // the bar is about to be pulled back by a shorter list
};
