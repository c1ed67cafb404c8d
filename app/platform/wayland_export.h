// A window of the program made known to other programs on Wayland: the
// compositor exports the window's surface under a handle (xdg-foreign), and a
// program given the handle can make a window of its own a child of it, as
// the desktop's file chooser portal does with a dialog's parent
// "wayland:<handle>". The handle is good while the export lives; withdrawn,
// the other program's window is a window of its own again.
#pragma once

#include <QByteArray>
#include <QString>

class QWindow;
struct wl_display;
struct wl_surface;
struct wl_event_queue;
struct wl_proxy;

class WaylandWindowExport {
public:
    // Exports `window`'s surface on the toolkit's own connection to the
    // compositor. The window must be a shown top-level window of a program
    // drawing on Wayland; otherwise, or where the compositor has no
    // exporter, there is no handle and failure() says why. The second
    // unstable exporter is taken where the compositor offers it, else the
    // first (GNOME 43 has only that).
    explicit WaylandWindowExport(QWindow* window);
    // The same for `surface`, a top-level surface of `display`'s.
    WaylandWindowExport(wl_display* display, wl_surface* surface);
    ~WaylandWindowExport();
    WaylandWindowExport(const WaylandWindowExport&) = delete;
    WaylandWindowExport& operator=(const WaylandWindowExport&) = delete;

    // The portal's parent form of the compositor's handle: "wayland:<handle>",
    // or empty without an export.
    QString parentWindow() const;
    const QString& failure() const { return failure_; }

private:
    void start(wl_display* display, wl_surface* surface);

    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    int unstable_ = 0;   // the exporter's protocol: xdg-foreign unstable v2 or v1
    wl_proxy* exporter_ = nullptr;
    wl_proxy* exported_ = nullptr;
    QByteArray handle_;
    QString failure_;
};

// "wayland:" and `handle` as the compositor gave it; empty for a handle that
// is empty, overlong or not printable ASCII (the portal reads the parent as
// text, and takes everything after the prefix as the handle).
QString waylandParentWindow(const QByteArray& handle);
