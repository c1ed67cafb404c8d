// The native end of "tarnwick/autostart": App's start-at-login switch. The
// login item is one XDG autostart entry in the user's autostart folder that
// starts the program with the arguments App chose (normally "--minimized").
// The bridge holds nothing but the channel and the program to start: every
// answer reads or writes the file at the moment of the call.
#pragma once

#include "runtime/method_channel.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tarnwick_macos {

inline constexpr char kAutostartChannelName[] = "tarnwick/autostart";
inline constexpr char kAutostartEntryName[] = "ru.tarnwick.mac.autostart.desktop";

class AutostartBridge : public QObject {
    Q_OBJECT
public:
    // `program` is what the entry starts; empty: the program that system
    // registrations name.
    explicit AutostartBridge(MethodChannel channel, QObject* parent = nullptr, QString program = QString());

    const MethodChannel& channel() const { return channel_; }

    // The entry's path: "autostart/ru.tarnwick.mac.autostart.desktop" in the
    // user's configuration folder; empty when there is no home folder.
    static QString plistPath();
    // The entry exists and the desktop has not switched it off.
    static bool isActive();
    // Writes the entry that starts `program` with `arguments`.
    static QVariantMap create(const QString& program, const QStringList& arguments);
    // Removes the entry ("delete" on the channel).
    static QVariantMap remove();

private:
    // The entry's text, or nothing when an argument cannot be written.
    static std::optional<QByteArray> entryText(const QString& program, const QStringList& arguments);
    void handle(const MethodCall& call, ChannelResult result);

    MethodChannel channel_;
    QString program_;
};

}  // namespace tarnwick_macos
