// What the notification bridge asks of the desktop: the notification
// permission and its settings, posting a notification, the clicks on posted
// ones, the settings page, and the user's attention through the taskbar.
// Every answer arrives later, on the main thread.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick_macos {

// The desktop's notification settings, as numbers: status 0 not
// determined, 1 denied, 2 authorized, 3 provisional.
struct NotificationSettings {
    int status = 0;
    int alert = 0;
    int nc = 0;
    int style = 0;
};

struct PermissionError {
    QString domain;
    qint64 code = 0;
    QString description;
};

// Where the program stands for a request of the user's attention.
struct AttentionState {
    bool shown = false;              // the program has a window in the taskbar
    bool active = false;             // the program is the active one
    bool keyWindowVisible = false;   // its active window is visible
};

class NotificationCenter {
public:
    using SettingsDone = std::function<void(NotificationSettings)>;
    using AuthorizationDone = std::function<void(bool granted, std::optional<PermissionError> error)>;
    using AddDone = std::function<void(std::optional<QString> errorDescription)>;
    // A click (or another action) on a notification: its identifier as given
    // to add(), empty when it is none of this run's.
    using ResponseHandler = std::function<void(const QString& identifier, bool defaultAction)>;

    virtual ~NotificationCenter() = default;

    virtual void readSettings(SettingsDone done) = 0;
    virtual void requestAuthorization(AuthorizationDone done) = 0;
    virtual void add(const QString& identifier, const QString& title, const QString& body, AddDone done) = 0;
    virtual void setResponseHandler(ResponseHandler handler) = 0;
    // Opens the desktop's notification settings; false when none opened.
    virtual bool openSettings() = 0;

    virtual AttentionState attentionState() = 0;
    // Requests the user's attention; the request's number.
    virtual qint64 requestAttention() = 0;
    virtual void cancelAttention(qint64 request) = 0;
};

}  // namespace tarnwick_macos
