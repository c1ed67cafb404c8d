// The plan card at the bottom of the home screen: one row (or, on a narrow
// page, a grid) of facts about the plan, at most one small action on one
// fact, or a title with a second line; beside it the card's own button and
// link. Every tap goes back to the caller as a PlanAction; the card itself
// opens nothing. It keeps no state but the fade of changed content.
#pragma once

#include "ui/state/plan_block.h"
#include "ui/strings.h"
#include "ui/widgets/keyed_list.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

class VeilFade;

class PlanBar : public QWidget {
    Q_OBJECT
public:
    PlanBar(std::optional<PlanBlockModel> model, Strings strings, std::function<void(PlanAction)> onAction,
            bool quietCta, std::optional<QDateTime> until, bool endingSoon, QWidget* parent = nullptr);

    // New inputs from the home screen's rebuild; the content fades in only when its key changed.
    void setInputs(std::optional<PlanBlockModel> model, Strings strings, std::function<void(PlanAction)> onAction,
                   bool quietCta, std::optional<QDateTime> until, bool endingSoon);

    // A card button and link show only for the kinds that are not live.
    static bool showsCta(const PlanBlockModel& model);

    enum class Tone { none, warn, critical };

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Fact {
        QString id;
        QString label;
        QString value;
        QString key;
        PlanAction action = PlanAction::none;
        Tone tone = Tone::none;
        std::optional<TrafficLeft> trafficLeft;
        bool exhausted = false;
        std::optional<QString> tooltip;
    };
    struct Capsule {
        QString factId;
        QString label;
        PlanAction action = PlanAction::none;
    };

    PlanCtaWeight effectiveWeight() const;
    // The key of the content now shown; empty for a null model.
    QString contentKey() const;
    // The minimum height of the card for the current width.
    double cardMinHeight() const { return cardMinHeightFor(wide_); }
    static double cardMinHeightFor(bool wide) { return wide ? 56 : 112; }
    QList<Fact> factsOf() const;
    std::optional<Capsule> capsuleOf(const QList<Fact>& facts) const;
    QColor toneColor(Tone tone) const;
    void rebuildContent();
    QWidget* buildContent();
    VeilFade* cardVeil();
    QWidget* buildActions(bool stacked, QWidget* parent);
    QWidget* buildNote();
    QWidget* buildCell(const Fact& fact);
    void place();
    // The content's height in the wide or the narrow form, whichever is built now.
    double contentHeight(bool wide) const;

    std::optional<PlanBlockModel> model_;
    Strings strings_;
    std::function<void(PlanAction)> onAction_;
    bool quietCta_ = false;
    std::optional<QDateTime> until_;
    bool endingSoon_ = false;

    bool wide_ = true;
    QString shownKey_;
    BuiltFrom built_;
    bool laidOut_ = false;
    QList<Fact> facts_;
    std::optional<Capsule> capsule_;
    QWidget* card_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> left_;
    QPointer<QWidget> actions_;
    QPointer<QWidget> note_;
    QList<QWidget*> cells_;
    QVariantAnimation* fade_ = nullptr;
};
