// A server broadcast on screen: the home banner (a notice banner, a one-line
// bar inside the home header), the modal dialog with its never-again row, and
// the broadcast's styled text, which the notices list uses too. Every server
// text is drawn as plain text.
#pragma once

#include "core/broadcast_notice.h"
#include "ui/strings.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/styled_text.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AppController;
class NoticesFacade;
class KitCheckBox;
class ScreenFacade;

// A broadcast tone as a banner tone (good: neutral with the success accent)
// and as a dialog tone.
NoticeTone broadcastBannerTone(BroadcastTone tone);
G3Tone broadcastDialogTone(BroadcastTone tone);
// U+E479 for a broadcast whose button opens an offer, else U+E235.
IconGlyph broadcastIcon(const BroadcastNotice& notice);

QColor broadcastSpanColor(const AppThemeData& theme, BroadcastSpanTone tone, const QColor& neutral);
// One run per span, in order: its text, its colour, bold when the span is.
StyledText broadcastTextSpan(const AppThemeData& theme, const BroadcastNotice& notice, const QColor& neutral);

// The home screen's broadcast banner: what `AppController.homeBroadcast`
// names now, looked at again when the notices tell it may be another and
// each minute; the first drawing of each broadcast is reported once, after
// the frame.
class BroadcastBanner : public QWidget {
    Q_OBJECT
public:
    explicit BroadcastBanner(AppController& controller, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Redraws the banner when the broadcast to show, or whether its button can act, changed.
    void refresh();

    NoticesFacade& notices_;
    ScreenFacade& screen_;
    std::optional<BroadcastNotice> notice_;
    std::optional<QString> lastId_;
    NoticeBanner* banner_ = nullptr;
};

struct BroadcastDialogOutcome {
    bool neverAgain = false;
    bool acted = false;   // the broadcast's button was pressed
};

class BroadcastDialog : public G3Dialog {
    Q_OBJECT
public:
    BroadcastDialog(BroadcastNotice notice, Strings strings, bool showButton,
                    std::shared_ptr<BroadcastDialogOutcome> outcome, QWidget* parent);

private:
    void setNeverAgain(bool value);
    static G3Dialog::Options frameOf(const BroadcastNotice& notice, const Strings& strings, bool showButton,
                                     const std::shared_ptr<BroadcastDialogOutcome>& outcome,
                                     const std::shared_ptr<QPointer<BroadcastDialog>>& self, const QWidget* context);
    BroadcastDialog(BroadcastNotice notice, Strings strings, bool showButton,
                    std::shared_ptr<BroadcastDialogOutcome> outcome, QWidget* parent,
                    std::shared_ptr<QPointer<BroadcastDialog>> self);
    BroadcastDialog(std::shared_ptr<BroadcastDialogOutcome> outcome, std::shared_ptr<QPointer<BroadcastDialog>> self,
                    G3Dialog::Options frame, QWidget* parent);

    std::shared_ptr<BroadcastDialogOutcome> outcome_;
    KitCheckBox* box_ = nullptr;
};

// Shows the broadcast as a modal and answers, once it is closed by any
// means, whether its button was pressed and whether never-again was ticked.
QCoro::Task<BroadcastDialogOutcome> showBroadcastDialog(QWidget* context, bool showButton, BroadcastNotice notice,
                                                        Strings strings);
