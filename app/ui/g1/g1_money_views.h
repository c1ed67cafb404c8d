// Small money texts shared by the Plans tab's pages, the checkout sheet and
// the payment dialogs, so that every one of them names a purchase and its
// facts the same way.
#pragma once

#include "ui/strings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QtGlobal>

#include <functional>
#include <optional>

// One line of what a plan includes: `id` is "devices" or "traffic".
struct TariffFact {
    QString id;
    QString text;

    bool operator==(const TariffFact&) const = default;
};

// The devices fact (when the limit is above zero), then the traffic fact
// (when the monthly GB are above zero); absent or zero values add nothing.
QList<TariffFact> tariffFacts(const Strings& strings, std::optional<int> deviceLimit, std::optional<int> trafficGb);

// "“{plan}” — {price}" for a bought line, or nothing when there is no line
// to name (the waiting page then shows no order pill).
std::optional<QString> g1OrderLine(const Strings& strings, qint64 rub, const std::optional<QString>& line);

class KitButton;
class PayingAnimation;

// The waiting page of a payment: the paying ring, what is awaited, the order
// pill and notes, and the buttons the caller gives (a button without both a
// label and an action is not shown). A view of its inputs only.
class G1PayWaitingView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        QString subtitle;
        std::optional<QString> orderLine;
        QStringList notes;
        std::optional<QString> extraNote;
        QString openAgainLabel;
        std::function<void()> onOpenAgain;
        QString copyLabel;
        std::function<void()> onCopy;
        QString cancelLabel;
        std::function<void()> onCancel;
    };

    // `animate`: whether the paying ring runs (only while the tab is shown).
    G1PayWaitingView(Inputs inputs, bool animate, QWidget* parent = nullptr);

    // New inputs for the same page: the ring keeps running across them.
    void setInputs(Inputs inputs);
    // The tab was shown or hidden: the ring runs or rests.
    void setAnimate(bool animate);
    const Inputs& inputs() const { return inputs_; }
    PayingAnimation* animation() const { return animation_; }

private:
    void buildContent();

    Inputs inputs_;
    PayingAnimation* animation_ = nullptr;
    QWidget* content_ = nullptr;
};

// The success page: a check in the success tint, the title and lines, the
// main button with its key and the phone set-up button.
class G1PaySuccessView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        QStringList lines;
        QString buttonLabel;
        QString buttonKey;
        std::function<void()> onButton;
        QString phoneLabel;
        std::function<void()> onPhone;
    };

    explicit G1PaySuccessView(Inputs inputs, QWidget* parent = nullptr);
    const Inputs& inputs() const { return inputs_; }

private:
    Inputs inputs_;
};
