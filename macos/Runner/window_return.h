// Bringing the program's window back to the user when the program is opened
// again (a second launch, a link): a window that the user minimised or left
// behind others must come to the front.
//
// X11 tells a client that its window is minimised and lets it restore and
// activate it (through the window manager's _NET_ACTIVE_WINDOW). Wayland
// tells a client neither: a minimised window looks visible to it, and only
// the compositor may raise it, through xdg-activation with a token of the
// launch that asked. Where the compositor has no xdg-activation, or no token
// came with the launch, the window is mapped afresh: a newly mapped window
// is shown and put in front by every compositor.
#pragma once

#include <QString>

class QWidget;

namespace tarnwick_macos::window_return {

// What `bringBack` does for a window in a given situation.
enum class Way {
    none,       // the window is hidden: whoever owns it decides whether to show it
    activate,   // restore (when minimised), raise and ask for activation
    remap,      // hide and show again, then raise and ask for activation
};

struct Situation {
    bool wayland = false;
    bool visible = false;
    bool active = false;             // has the keyboard focus
    bool compositorActivates = false;   // the compositor offers xdg_activation_v1
    bool hasToken = false;
};

Way wayFor(const Situation& situation);

// Whether the Wayland compositor the program is connected to offers
// xdg_activation_v1; asked once per process on a connection of its own.
bool compositorActivates();

// Brings `window` back as `wayFor` says. `token`, when not empty, is the
// launch's activation token: on Wayland the plugin takes it from
// XDG_ACTIVATION_TOKEN at the activation request; on X11 it is the startup
// id, whose launch time the activation request carries and whose launch
// feedback ends.
void bringBack(QWidget* window, const QString& token = QString());

}  // namespace tarnwick_macos::window_return
