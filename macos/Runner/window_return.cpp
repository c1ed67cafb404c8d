#include "Runner/window_return.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstring>

#if TARNWICK_HAS_WAYLAND_CLIENT
#include <wayland-client.h>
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
}

}  // namespace tarnwick_macos::window_return
