// The log page: the app log the controller keeps in memory, or the proxy
// core's log read from its files, in a monospaced view that shortens each
// line's time stamp to the time of day. The user can refresh, copy the raw
// text, open the logs folder and send a support message with a draft.
#pragma once

#include "platform/core_log_tail_io.h"
#include "ui/widgets/layout.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AppController;
class QuestsFacade;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class TelemetryFacade;
class QBoxLayout;
class QPlainTextEdit;
class RefreshCoalescer;

class LogsScreen : public QWidget, public DetailOwnsBack {
    Q_OBJECT
public:
    // Reads the core log; the text, or nothing when there is none. May throw.
    using CoreLogReader = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit LogsScreen(AppController& controller, QWidget* parent = nullptr, CoreLogReader readCore = {});

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The text as it is, before the line formatting.
    QString shownText() const;
    // The bar's actions: read the shown log again, put its raw text on the
    // clipboard, open the logs folder, and leave for the support tab with a
    // diagnostic draft.
    void refresh();
    void copy();
    void openFolder();
    void send();
    // The source switch's choice: the core log instead of the app log.
    void setShowCore(bool on);
    void rebuild();
    void arrangeBar();
    void refreshView();
    QCoro::Task<> readCore();

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    QuestsFacade& quests_;
    TelemetryFacade& telemetry_;
    SignalsFacade& signals_;
    CoreLogReader readCore_;
    bool showCore_ = false;
    QString coreText_;
    QWidget* page_ = nullptr;
    QPlainTextEdit* view_ = nullptr;
    QBoxLayout* bar_ = nullptr;
    QPointer<QWidget> segmented_;   // the source switch
    RefreshCoalescer* refresh_ = nullptr;
    std::optional<int> builtLanguage_;
    std::optional<QString> viewText_;
};
