// The desktop's file chooser portal stand-in on the private bus: it answers
// OpenFile and SaveFile as the portal does (the request object's path at
// once, the user's choice later as that object's Response signal), records
// every call with the parent window it was given, and chooses what the
// test said. Off unless started with --file-chooser or told "portal on".
// Control words, after "portal":
//   on | off                  own or release "org.freedesktop.portal.Desktop"
//   choose <path>             the next questions are answered with that file
//   choose cancel             ... with the user's cancel (the default)
//   choose hold               ... not at all until "portal release"
//   release                   answers the held questions as "choose" now says
//   fail off | fail <text>    answer the calls themselves with an error
//   calls                     every call: method, parent_window, title,
//                             handle_token, modal, multiple, current_folder,
//                             current_name, filters [[label, [patterns]]]
#pragma once

#include "control_channel.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QJsonArray>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace session_double {

inline constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

class FileChooserDouble : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)
public:
    explicit FileChooserDouble(QDBusConnection connection, QObject* parent = nullptr);
    ~FileChooserDouble() override;

    bool setOnBus(bool on);
    void addCommands(ControlChannel& control);
    uint version() const { return 4; }

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title, const QVariantMap& options);
    QDBusObjectPath SaveFile(const QString& parentWindow, const QString& title, const QVariantMap& options);

private:
    QDBusObjectPath question(const QString& method, const QString& parentWindow, const QString& title,
                             const QVariantMap& options);
    void answer(const QString& requestPath);
    QJsonObject command(const QStringList& words, const QString& rest);

    QDBusConnection connection_;
    bool onBus_ = false;
    std::optional<QString> failure_;
    QString choice_ = QStringLiteral("cancel");
    QStringList held_;
    QJsonArray calls_;
};

}  // namespace session_double
