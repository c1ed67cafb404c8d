// The support tab's state: the conversation of the current session as it is
// on screen, kept in step with the server (a 4 s poll while the tab is shown
// and the window is up, a 40 s one in the background while the heartbeat is
// off), the read marks, and the write side: sending with up to three files,
// failed messages kept for a retry, support's action buttons, picture bytes
// for the feed and saving a file.
//
// The screen owns the state and hands it to its blocks; "mounted" means the
// state has not been disposed. Every change the blocks draw is one
// `changed()`. What the state reads of the view (the feed's scroll position,
// the composer's text and focus) comes through SupportScreenView.
#pragma once

#include "core/attachment_cache.h"
#include "core/chat_file.h"
#include "core/shared_task.h"
#include "core/support_chat_api.h"
#include "core/support_chat_poll.h"
#include "core/timers.h"
#include "platform/image_pick.h"
#include "ui/state/app_controller/support_state.h"
#include "ui/strings.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AccountFacade;
class AppController;
class LifecycleFacade;
class ScreenFacade;
class ServicesFacade;
class SignalsFacade;
class SupportFacade;
class TelemetryFacade;

// The three file functions attachments are saved with.
struct SupportFileSaver {
    // Suggested file name → the chosen path, or nothing when the user cancels.
    std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)> chooseLocation;
    // Completes when written; throws when the write failed.
    std::function<QCoro::Task<>(QString path, QByteArray bytes)> writeFile;
    // True when the folder was shown.
    std::function<QCoro::Task<bool>(QString path)> revealFile;

    // Bound to the platform's save dialog (in the language `language` answers,
    // English without one), file writer and folder reveal.
    // The platform's dialog and files; `log` hears which dialog the program
    // shows when this save is its first.
    static SupportFileSaver platform(std::function<AppLanguage()> language = {}, LogSink log = {});
};

// What the state needs of the drawn tab; the tab's view implements it.
class SupportScreenView {
public:
    virtual ~SupportScreenView() = default;
    // The feed's largest scroll offset minus its current one; nothing while
    // the list has no scroll position yet.
    virtual std::optional<double> feedDistanceToEnd() const = 0;
    // After the next frame, animates the feed to its end (200 ms, ease-out).
    virtual void scrollFeedToEnd() = 0;
    virtual QString composerText() const = 0;
    virtual void setComposerText(const QString& text) = 0;
    virtual void focusComposer() = 0;
    // Whether a place for the floating snack exists.
    virtual bool hasSnackHost() const = 0;
};

// The state's clocks and the application's life cycle; tests replace them.
struct SupportScreenEnv {
    TimerFactory timers = defaultTimerFactory();
    UptimeClock uptime = defaultUptimeClock();
    // The application's life-cycle state now; nothing when unknown.
    std::function<std::optional<AppLifecycleState>()> lifecycle;
    // The open-file dialog of the composer's attach button; when empty, the
    // platform's dialog in the UI language.
    OpenFileDialog openFile;
    // The run of an action (the controller's when empty); nothing when it did not run it.
    std::function<QCoro::Task<std::optional<ChatActionOutcome>>(ChatAction)> runChatAction;
    // Opens a contact's link; the platform's opener when empty.
    std::function<QCoro::Task<bool>(QString url)> openUrl;
    // Whether times are written in 24-hour form; the system's choice when empty.
    std::optional<bool> twentyFourHour;
};

class SupportScreenState : public QObject {
    Q_OBJECT
public:
    static constexpr Millis kSnackDuration{6'000};

    struct PendingAttachment {
        QString name;
        QByteArray bytes;
        ChatFileKind kind = ChatFileKind::txt;
        std::optional<ChatAttachment> uploaded;
    };
    using Attachment = std::shared_ptr<PendingAttachment>;

    // A message on its way or failed; the same message is the same object.
    struct PendingMessage {
        QString text;
        QList<Attachment> attachments;
        std::optional<ChatActionReport> action;
    };
    using Message = std::shared_ptr<PendingMessage>;

    // The one-line note under the composer.
    struct AttachNote {
        std::optional<QString> key;
        std::optional<int> n;
        std::optional<QString> detail;

        static AttachNote of(const QString& key, std::optional<int> n = std::nullopt) { return {key, n, std::nullopt}; }
        // A note of the server: its detail with the first character upper-cased.
        static AttachNote server(const QString& detail);
        QString text(AppLanguage language) const;
        friend bool operator==(const AttachNote&, const AttachNote&) = default;
    };

    enum class ChatActionState { ready, disabled, busy, done, unavailable, failed };

    // The floating note of a file save.
    struct Snack {
        QString id;            // "support_file_snack_" + the text's key
        QString text;
        std::optional<QString> revealPath;   // the action opens this file's folder
        QString actionLabel;
        int serial = 0;   // tells two snacks of the same text apart
    };

    SupportScreenState(AppController& controller, SupportFileSaver fileSaver, SupportScreenView* view,
                       SupportScreenEnv env = {}, QObject* parent = nullptr);
    ~SupportScreenState() override;

    // Runs on every rebuild of the tab with the shell's `visible` input.
    void build(bool visible);
    // Stops everything; the state is no longer mounted afterwards.
    void dispose();

    // ---- the blocks' operations ----
    QCoro::Task<> send(QString text);
    QCoro::Task<> sendPending(Message message, bool fromComposer, bool fromAction = false);
    QCoro::Task<> attach();
    void removePending(int index);
    ChatActionState actionStateOf(const ChatAction& action) const;
    QCoro::Task<> runAction(ChatAction action);
    QCoro::Task<QByteArray> attachmentBytes(ChatAttachment attachment);
    QCoro::Task<> saveFile(AppLanguage language, ChatAttachment attachment);
    // The snack's action.
    QCoro::Task<> revealSaved(QString path);

    // ---- what the blocks draw ----
    const QList<ChatMessage>& messages() const { return messages_; }
    const QList<Message>& failed() const { return failed_; }
    const QList<Attachment>& attachments() const { return attachments_; }
    const std::optional<AttachNote>& note() const { return note_; }
    const std::optional<Snack>& snack() const { return snack_; }
    bool loaded() const { return loaded_; }
    bool offline() const { return offline_; }
    bool sending() const { return sending_; }
    const std::optional<QString>& runningAction() const { return runningAction_; }
    const std::optional<QString>& savingId() const { return savingId_; }
    bool closedFeedShown() const { return closedFeedShown_; }
    int closedFeedRev() const { return closedFeedRev_; }
    void showClosedFeed(int gateRev)
    {
        closedFeedShown_ = true;
        closedFeedRev_ = gateRev;
        emit changed();
    }

signals:
    // One rebuild of the tab.
    void changed();

private:
    static constexpr Millis kTickPeriod{4'000};
    static constexpr Millis kBackgroundPeriod{40'000};
    static constexpr double kNearBottomPx = 80;
    static constexpr Millis kFailedPictureMemory{60'000};
    static constexpr int kAttachmentLimit = 3;
    // ---- feed sync ----
    bool isNearBottom() const;
    void scrollToBottom();
    // The life-cycle observer and the window-focus listener.
    void onWindowMaybeShown();
    // A pass now, or one more right after the pass under way.
    void pollSoon();
    bool tickWanted() const;
    std::optional<bool> lifecycleShown() const;
    void syncPolling();
    void armTick();
    void armBackgroundTick();
    QCoro::Task<> poll();
    QCoro::Task<> pollBackground();
    QCoro::Task<bool> fetch(QString token);
    void resetThread(const QString& token);
    QCoro::Task<> ackRead(QString token);
    void onSupportReply();
    void afterBecomingVisible();
    void startPoll();

    // ---- sending ----
    QCoro::Task<SentMessage> postWithAttachments(QString token, Message message);
    QCoro::Task<> uploadPending(QString token, Message message, bool forced);
    void restoreText(const Message& message);
    QCoro::Task<QByteArray> loadAttachment(QString id);
    void fileSnack(AppLanguage language, const QString& key, std::optional<QString> revealPath = std::nullopt);
    void log(const QString& text);

    // The screen can outlive the controller at shutdown: disposal checks this first.
    QPointer<QObject> controllerAlive_;
    SupportFacade& support_;
    AccountFacade& account_;
    ScreenFacade& screen_;
    SignalsFacade& signals_;
    TelemetryFacade& telemetry_;
    LifecycleFacade& lifecycle_;
    ServicesFacade& services_;
    SupportFileSaver fileSaver_;
    SupportScreenView* view_;
    SupportScreenEnv env_;

    SupportChatApi api_;
    QList<ChatMessage> messages_;
    std::unique_ptr<OneShotTimer> tick_;
    std::unique_ptr<OneShotTimer> backgroundTick_;
    bool windowHidden_ = false;
    bool pollAgain_ = false;
    qint64 lastId_ = 0;
    qint64 readId_ = 0;
    bool readUnsupported_ = false;
    bool marking_ = false;
    bool visible_ = false;
    bool polling_ = false;
    bool loaded_ = false;
    bool offline_ = false;
    bool sending_ = false;
    // A file dialog of the attach button is open: the desktop portal's does
    // not block the window's input, and a second press opens no second one.
    bool picking_ = false;
    std::optional<QString> runningAction_;
    QMap<QString, QString> actionResults_;
    bool closedFeedShown_ = false;
    int closedFeedRev_ = -1;
    QList<Message> failed_;
    QList<Attachment> attachments_;
    std::optional<AttachNote> note_;
    std::optional<QString> savingId_;
    AttachmentCache cache_;
    // The names the user's own pictures had on this computer, by attachment
    // id: they go out without one, and a save offers the photo under its
    // own name rather than a made-up "file.png".
    QMap<QString, QString> ownPictureNames_;
    QMap<QString, std::shared_ptr<SharedTask<QByteArray>>> loads_;
    // Pictures whose download failed, with the uptime of the failure: asked
    // again within a minute they fail at once instead of downloading anew.
    QMap<QString, std::pair<Millis, std::exception_ptr>> failedLoads_;
    std::optional<QString> threadToken_;
    std::optional<Snack> snack_;
    std::unique_ptr<OneShotTimer> snackTimer_;
    int snackSerial_ = 0;
    bool disposed_ = false;
    QList<QMetaObject::Connection> connections_;
};
