// The program's registration as the handler of "tarnwick" links: the desktop
// entry "ru.tarnwick.mac.desktop" in the user's applications folder (its Exec
// takes the link as "%u") and the default handler line in the user's
// "mimeapps.list", every other line of which is kept.
#pragma once

#include <QString>

#include <optional>

namespace tarnwick_macos {

class SchemeRegistration {
public:
    static constexpr char kDesktopFileName[] = "ru.tarnwick.mac.desktop";
    static constexpr char kSchemeType[] = "x-scheme-handler/tarnwick";

    // The entry's text for `program`; nothing when the path cannot be written
    // into an Exec value (a control character).
    static std::optional<QByteArray> desktopEntry(const QString& program);
    // `mimeapps` with "x-scheme-handler/tarnwick=ru.tarnwick.mac.desktop" in
    // its [Default Applications] group (replacing an earlier value there, or
    // adding the group at the end); every other line stays as it was.
    static QByteArray withDefaultHandler(const QByteArray& mimeapps);

    // Writes both files under the user's data and config folders; `program`
    // is the installed program when it exists, else the running one. False
    // when something could not be written.
    static bool registerHandler(const QString& program);
};

}  // namespace tarnwick_macos
