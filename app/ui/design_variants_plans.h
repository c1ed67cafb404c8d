// The checkout blocks (kit Pv) that every plan purchase is drawn with: the
// plan picker of the Plans tab, the renew and checkout sheet, the offer
// screen, the top-up page's pay button and fine print and the retention
// sheet's card. Screens compute prices, labels and actions; the blocks only
// arrange them, pick widths and breakpoints and draw the selection.
#pragma once

#include "ui/design_variants.h"
#include "ui/screens/my_plan_view.h"
#include "ui/strings.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnimationValue;
class BenefitPulse;
class ChoiceMark;
class KitButton;
class PayingAnimation;
class PaymentLegalLine;
class QScrollArea;
class QVBoxLayout;
class ScrollController;
class TextLabel;

// One billing period a checkout offers.
struct PvTerm {
    QString key;   // of the card's tap target
    int months = 1;
    std::function<void()> onTap;   // absent while the screen is busy
    ShownPrice price;
    std::optional<int> saving;   // percent; no pill without it
    bool selected = false;
};

struct PvHeader {
    QString title;
    std::optional<QString> suffix;
    bool urgent = false;
    QStringList lines;
    QWidget* extra = nullptr;
    std::optional<QString> recap;
    QWidget* badge = nullptr;
};

struct PvFamily {
    QString family;
    QString title;
    bool operator==(const PvFamily&) const = default;
};

// Everything the kassa body draws. View fields are handed over to the body.
struct PvCheckout {
    Strings strings;
    QString source;   // "plans" or "checkout": the prefix of the body's keys
    PvHeader header;
    QList<PvFamily> families;
    QString selectedFamily;
    std::function<void(const QString&)> onFamily;
    QStringList factLines;
    QList<PvTerm> terms;
    QString payKey;
    std::optional<QString> payLabel;
    std::function<void()> onPay;
    bool busy = false;
    QString busyLabel;
    std::optional<QString> offerNote;
    QList<QWidget*> banners;
    PaymentLegalLine* legal = nullptr;
    std::optional<QString> receiptNote;
    QWidget* signInLink = nullptr;
    bool abandoned = false;
    std::function<void()> onSupport;
    std::function<void()> onClose;
};

// The traffic used in whole gigabytes for the usage recap: none for no or
// non-positive bytes, or when it rounds to 0.
std::optional<qint64> pvRecapGb(std::optional<qint64> bytes);

// ---- blocks ------------------------------------------------------------------------------------

class PvHeading : public QWidget {
    Q_OBJECT
public:
    explicit PvHeading(const PvHeader& header, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    // Sets the title's text and colours from the theme the heading is shown in.
    void applyTitleColours();

    QLabel* title_;
    QString titleText_;
    std::optional<QString> suffix_;
    bool urgent_ = false;
};

// The families as equal tabs; a tap reports its family, the selected one too.
class PvFamilyToggle : public SegmentedControl {
    Q_OBJECT
public:
    PvFamilyToggle(const QList<PvFamily>& families, const QString& selected,
                   std::function<void(const QString&)> onSelect, const QString& keyPrefix, QWidget* parent = nullptr);
    void setSelectedFamily(const QString& family);
    void setOnSelect(std::function<void(const QString&)> onSelect);

private:
    static SegmentedMetrics toggleMetrics();
    PvFamilyToggle(const QList<PvFamily>& families, const QString& selected,
                   std::shared_ptr<std::function<void(const QString&)>> onSelect, const QString& keyPrefix,
                   QWidget* parent);
    QStringList families_;
    std::shared_ptr<std::function<void(const QString&)>> onSelect_;
};

// The facts of a family: whole facts centred in runs, never broken inside.
class PvChecks : public QWidget {
    Q_OBJECT
public:
    PvChecks(const QStringList& lines, const QString& keyPrefix, QWidget* parent = nullptr);
};

// A struck-through full price, the per-month figure and "a month" on one
// baseline, scaled down as a whole when the width is short.
class PvPerMonth : public QWidget {
    Q_OBJECT
public:
    PvPerMonth(const ShownPrice& price, const Strings& strings, double fontSize, const QString& key,
               QWidget* parent = nullptr);
    void setPrice(const ShownPrice& price);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Parts;
    Parts parts() const;
    // The natural width (real px).
    double naturalWidth() const;
    // The scale it is drawn at in the current width.
    double fitScale() const;
    ShownPrice price_;
    Strings strings_;
    double fontSize_;
};

// "−N%" on the success tint, in the benefit-pulse decoration.
class PvSavingPill : public QWidget {
    Q_OBJECT
public:
    PvSavingPill(int percent, int index, bool pulse, QWidget* parent = nullptr);
};

// One billing-period card; the whole card is one selectable button.
class PvTermCard : public QAbstractButton {
    Q_OBJECT
public:
    PvTermCard(const PvTerm& term, const Strings& strings, int index, std::optional<QString> note, bool compact,
               const QString& keyPrefix, QWidget* parent = nullptr);
    // Takes a new record of the same term (selection, price, action) in place.
    void setTerm(const PvTerm& term);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTerm();
    // The border now: primary when selected, transparent otherwise (150 ms).
    QColor borderColor() const;
    QColor fillColor() const;
    PvTerm term_;
    Strings strings_;
    bool compact_;
    QVBoxLayout* frame_;
    ChoiceMark* mark_;
    TextLabel* total_ = nullptr;
    PvPerMonth* perMonth_;
    AnimationValue* selection_;
    double from_ = 0, to_ = 0;
};

// The term cards, longest first: in one row from 700 px, else stacked and compact.
class PvTermCards : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRowFrom = 700;

    PvTermCards(QList<PvTerm> terms, const Strings& strings, const QString& keyPrefix, QWidget* parent = nullptr);
    // Same terms (in count): updated in place.
    void setTerms(QList<PvTerm> terms);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The chosen card is the group's one Tab stop.
    void syncTabStop();
    // The order and pill indexes of `terms`: sorted longest first, savings numbered 0, 1, …
    static QList<std::pair<PvTerm, int>> ordered(QList<PvTerm> terms);
    void build(bool row);
    int arrange(int width, bool apply) const;
    QList<PvTerm> terms_;
    Strings strings_;
    QString prefix_;
    QList<PvTermCard*> cards_;
    bool row_ = false;
};

// The main pay button; while busy the paying animation and the busy label
// (tappable as long as an action is given: the screens withhold it).
class PvPayButton : public KitButton {
    Q_OBJECT
public:
    PvPayButton(const QString& key, QString label, bool busy, QString busyLabel, std::function<void()> onPay,
                double maxWidth = 344, QWidget* parent = nullptr);
    void setState(QString label, bool busy, QString busyLabel, std::function<void()> onPay);
    PayingAnimation* animation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PvPayButton(std::shared_ptr<std::function<void()>> slot, const QString& key, QString label, bool busy,
                QString busyLabel, std::function<void()> onPay, double maxWidth, QWidget* parent);
    void place();
    std::shared_ptr<std::function<void()>> onPay_;
    QString label_, busyLabel_;
    bool busyShown_ = false;
    PayingAnimation* animation_;
};

// The secure-payment line: a lock and the text, broken after its first dash when one line does not fit.
class PvTrustLine : public QWidget {
    Q_OBJECT
public:
    PvTrustLine(const Strings& strings, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text as drawn at the current width.
    QString shownText() const;
    // The text at `available` logical px: broken after the first " — " when
    // `oneLine` + 13 + 8 is wider than that.
    static QString textFor(const QString& text, double oneLine, double available);
    TextStyle style() const;
    QString text_;
};

class PvFinePrint : public QWidget {
    Q_OBJECT
public:
    PvFinePrint(const Strings& strings, PaymentLegalLine* legal, std::optional<QString> receiptNote, bool trust,
                QWidget* parent = nullptr);
    void setTrust(bool trust);

private:
    QWidget* trustGap_;
    PvTrustLine* trust_;
};

class PvAbandonedHint : public QLabel {
    Q_OBJECT
public:
    PvAbandonedHint(const Strings& strings, std::function<void()> onTap, QWidget* parent = nullptr);
    void setOnTap(std::function<void()> onTap);

private:
    // Runs the link as a click on it does.
    void activate();
    std::function<void()> onTap_;
};

// ---- the body and its pane ---------------------------------------------------------------------

// The checkout column. A refresh with the same structure (families, term
// count, the optional parts present) updates the parts in place; only a
// section whose structure changed is built again.
class PlansKassaBody : public QWidget {
    Q_OBJECT
public:
    // The checkout sheet hides the trust line on windows lower than this.
    static constexpr double kTrustMinHeight = 760;

    PlansKassaBody(PvCheckout checkout, bool inSheet, QWidget* parent = nullptr);
    void setCheckout(PvCheckout checkout);
    const PvCheckout& checkout() const { return checkout_; }

    PvPayButton* payButton() const { return pay_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shape;
    Shape shapeOf(const PvCheckout& c) const;
    void build();
    void refreshTrust();
    PvCheckout checkout_;
    bool inSheet_;
    QVBoxLayout* column_;
    QPointer<QWidget> watchedWindow_;
    PvTermCards* cards_ = nullptr;
    PvPayButton* pay_ = nullptr;
    PvFinePrint* fine_ = nullptr;
    PvFamilyToggle* toggle_ = nullptr;
    PvAbandonedHint* hint_ = nullptr;
    std::shared_ptr<std::function<void()>> onClose_;
};

// The kassa in a scroll view: at most `maxWidth` wide and, while shorter than
// the view, a little above the middle (40 % of the free height).
class PvCenteredPane : public QWidget {
    Q_OBJECT
public:
    PvCenteredPane(PlansKassaBody* child, double maxWidth, ScrollController* controller, double top,
                   QWidget* parent = nullptr);
    PlansKassaBody* body() const { return child_; }
    void setTop(double top);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QScrollArea* scroll_;
    QWidget* content_;
    PlansKassaBody* child_;
    double maxWidth_, top_;
};
