// Where the installed program was downloaded from: the download facts a
// browser attached to the bundle folder, and the disk images attached right
// now. App derives an install token from them; the reply never leaves the
// process.
//
// Browsers here record a download in extended attributes of the file:
// "user.xdg.origin.url" (the file's own URL), "user.xdg.referrer.url" (the
// page it came from) and "user.xdg.publisher" (the downloading program).
// There is no download event identifier on this platform, so the reply's
// "event" is always false.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace tarnwick_macos {

struct InstallSourceSettings {
    // The running bundle folder.
    QString bundle;
    // Below this folder "sys/block" is read for attached disk images.
    QString systemRoot = QStringLiteral("/");

    static InstallSourceSettings defaults();
};

namespace InstallSource {
// The "installSource" reply: "images" and "event" always, "agent" when the
// download facts exist, "dataUrl" and "originUrl" when known.
QVariantMap collect(const InstallSourceSettings& settings);
// A non-empty text or a URL's text; nothing for anything else.
std::optional<QString> urlString(const std::optional<QVariant>& value);
}  // namespace InstallSource

}  // namespace tarnwick_macos
