// The program's registration as the handler of "tarnwick" links: the default
// handler line in the user's "mimeapps.list" (every other line of which is
// kept), naming the desktop entry "ru.tarnwick.mac.desktop". Where a package
// installed that entry for the program in a system data folder, the line
// names the system's entry and the user gets no copy (a copy would shadow
// the system's, and outlive the package); otherwise the entry is written in
// the user's applications folder (its Exec takes the link as "%u").
#pragma once

#include <QString>

#include <optional>

namespace tarnwick_macos {

class SchemeRegistration {
public:
    static constexpr char kDesktopFileName[] = "ru.tarnwick.mac.desktop";
    static constexpr char kSchemeType[] = "x-scheme-handler/tarnwick";

    // Writes the handler line (and, without a system entry, the entry) under
    // the user's config and data folders; `program` is the installed program
    // when it exists, else the running one. An earlier per-user copy for the
    // same program is removed once a system entry serves it. False when
    // something could not be written.
    static bool registerHandler(const QString& program);

private:
    // The entry's text for `program` (with `icon` when it is not empty);
    // nothing when the path cannot be written into an Exec value (a control
    // character).
    static std::optional<QByteArray> desktopEntry(const QString& program, const QString& icon = QString());
    // The system's entry for `program` in one of `dataFolders`: the first
    // "applications/ru.tarnwick.mac.desktop" there whose Exec starts
    // `program`; nothing when none does.
    static std::optional<QString> systemEntry(const QString& program, const QStringList& dataFolders);
    // `mimeapps` with "x-scheme-handler/tarnwick=ru.tarnwick.mac.desktop" in
    // its [Default Applications] group (replacing an earlier value there, or
    // adding the group at the end); every other line stays as it was.
    static QByteArray withDefaultHandler(const QByteArray& mimeapps);
};

}  // namespace tarnwick_macos
