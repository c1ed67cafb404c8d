#include "Runner/window_return.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if TARNWICK_HAS_WAYLAND_CLIENT
#include <wayland-client.h>
#endif
#if TARNWICK_HAS_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace tarnwick_macos::window_return {

namespace {

#if TARNWICK_HAS_WAYLAND_CLIENT
void onGlobal(void* found, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    if (std::strcmp(interface, "xdg_activation_v1") == 0)
        *static_cast<bool*>(found) = true;
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

// The toolkit keeps its own registry to itself: a short connection of our
// own lists the compositor's globals (the same compositor: WAYLAND_DISPLAY).
bool askCompositor()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool found = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &found);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}
#else
bool askCompositor()
{
    return false;
}
#endif

#if TARNWICK_HAS_XCB
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The launch's time, which a window manager's focus-stealing rule weighs an
// activation against: "..._TIME<number>" in the startup id; 0 (now) without.
uint32_t launchTime(const QString& startupId)
{
    const qsizetype at = startupId.lastIndexOf(QLatin1String("_TIME"));
    if (at < 0)
        return 0;
    bool ok = false;
    const uint value = startupId.mid(at + 5).toUInt(&ok);
    return ok ? value : 0;
}

// Asks the window manager to activate `window` on behalf of the launch
// (_NET_ACTIVE_WINDOW, from an application, at the launch's time), and
// ends the desktop's launch feedback for the startup id: the launch that
// carried it ended without a window of its own.
void activateForLaunch(QWidget* window, const QString& startupId)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !window->windowHandle())
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = xcb_window_t(window->winId());
    activate.type = atom(c, "_NET_ACTIVE_WINDOW");
    activate.data.data32[0] = 1;   // from an application
    activate.data.data32[1] = launchTime(startupId);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&activate));

    // The startup-notification message, in 20-byte pieces with its closing
    // NUL; the id quoted where it has a blank, a quote or a backslash.
    QByteArray id = startupId.toUtf8();
    if (id.contains(' ') || id.contains('"') || id.contains('\\'))
        id = '"' + id.replace('\\', "\\\\").replace('"', "\\\"") + '"';
    const QByteArray message = "remove: ID=" + id + '\0';
    xcb_client_message_event_t piece{};
    piece.response_type = XCB_CLIENT_MESSAGE;
    piece.format = 8;
    piece.window = root;
    const xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(c, "_NET_STARTUP_INFO");
    for (qsizetype sent = 0; sent < message.size(); sent += 20) {
        piece.type = sent == 0 ? begin : more;
        std::memset(piece.data.data8, 0, sizeof piece.data.data8);
        std::memcpy(piece.data.data8, message.constData() + sent, size_t(std::min<qsizetype>(20, message.size() - sent)));
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&piece));
    }
    xcb_flush(c);
}
#else
void activateForLaunch(QWidget*, const QString&) {}
#endif

}  // namespace

Way wayFor(const Situation& s)
{
    if (!s.visible)
        return Way::none;
    if (!s.wayland || s.active || (s.compositorActivates && s.hasToken))
        return Way::activate;
    return Way::remap;
}

bool compositorActivates()
{
    static const bool activates = QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && askCompositor();
    return activates;
}

void bringBack(QWidget* window, const QString& token)
{
    if (!window)
        return;
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    const Situation situation{wayland, window->isVisible(), window->isActiveWindow(), wayland && compositorActivates(),
                              !token.isEmpty()};
    switch (wayFor(situation)) {
    case Way::none:
        return;
    case Way::remap:
        window->hide();
        window->show();
        break;
    case Way::activate:
        // Read by the Wayland plugin at the activation request below, which
        // clears it once used. Only where it is used: a token left in the
        // environment would pass to every program this one starts.
        if (situation.compositorActivates && situation.hasToken)
            qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
        if (window->isMinimized())
            window->showNormal();
        break;
    }
    window->raise();
    window->activateWindow();
    if (!wayland && !token.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb"))
        activateForLaunch(window, token);
}

}  // namespace tarnwick_macos::window_return
