#include "platform/wayland_export.h"

#include <QGuiApplication>
#include <QWindow>

#if TARNWICK_HAS_WAYLAND_CLIENT
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include "xdg-foreign-unstable-v1-client.h"
#include "xdg-foreign-unstable-v2-client.h"

#include <cstring>
#endif

inline namespace platform_wayland_export {

#if TARNWICK_HAS_WAYLAND_CLIENT
// The exporters the compositor offers, by their global names.
struct FoundExporters {
    uint32_t v2 = 0;
    uint32_t v1 = 0;
};

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t)
{
    auto* found = static_cast<FoundExporters*>(data);
    if (std::strcmp(interface, zxdg_exporter_v2_interface.name) == 0)
        found->v2 = name;
    else if (std::strcmp(interface, zxdg_exporter_v1_interface.name) == 0)
        found->v1 = name;
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

void keepHandle(void* data, const char* handle)
{
    *static_cast<QByteArray*>(data) = QByteArray(handle ? handle : "");
}

void onHandleV2(void* data, zxdg_exported_v2*, const char* handle)
{
    keepHandle(data, handle);
}

void onHandleV1(void* data, zxdg_exported_v1*, const char* handle)
{
    keepHandle(data, handle);
}

const zxdg_exported_v2_listener kExportedV2Listener{onHandleV2};
const zxdg_exported_v1_listener kExportedV1Listener{onHandleV1};
#endif

}  // namespace platform_wayland_export

QString waylandParentWindow(const QByteArray& handle)
{
    if (handle.isEmpty() || handle.size() > 1024)
        return {};
    // Printable ASCII, blanks included: mutter's handles are random
    // printable characters, a blank among them.
    for (const char c : handle) {
        if (c < ' ' || c > '~')
            return {};
    }
    return QStringLiteral("wayland:") + QString::fromLatin1(handle);
}

WaylandWindowExport::WaylandWindowExport(QWindow* window)
{
    if (!window || !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        failure_ = QStringLiteral("the window is not on Wayland");
        return;
    }
    // Only a shown top-level window has the surface with the toplevel role
    // an export needs: the compositor answers any other surface with a
    // protocol error, which would end the toolkit's whole connection.
    if (!window->isTopLevel() || !window->isVisible() || !window->handle()) {
        failure_ = QStringLiteral("the window is not shown");
        return;
    }
#if TARNWICK_HAS_WAYLAND_CLIENT
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native) {
        failure_ = QStringLiteral("the toolkit has no native interface");
        return;
    }
    start(static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")),
          static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window)));
#else
    failure_ = QStringLiteral("built without the Wayland client library");
#endif
}

WaylandWindowExport::WaylandWindowExport(wl_display* display, wl_surface* surface)
{
#if TARNWICK_HAS_WAYLAND_CLIENT
    start(display, surface);
#else
    (void)display;
    (void)surface;
    failure_ = QStringLiteral("built without the Wayland client library");
#endif
}

void WaylandWindowExport::start(wl_display* display, wl_surface* surface)
{
#if TARNWICK_HAS_WAYLAND_CLIENT
    if (!display || !surface) {
        failure_ = QStringLiteral("the toolkit names no Wayland display or surface for the window");
        return;
    }
    display_ = display;
    // The toolkit reads and dispatches its connection on its own; the
    // exporter's objects live on a queue of ours, so waiting for their
    // answers dispatches nothing of the toolkit's and nothing of ours lands
    // in its queue. A wait is one round trip to the compositor.
    queue_ = wl_display_create_queue(display);
    auto* ours = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!queue_ || !ours) {
        failure_ = QStringLiteral("no event queue of our own on the toolkit's connection");
        if (ours)
            wl_proxy_wrapper_destroy(ours);
        return;
    }
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(ours), queue_);
    wl_registry* registry = wl_display_get_registry(ours);
    wl_proxy_wrapper_destroy(ours);
    FoundExporters found;
    wl_registry_add_listener(registry, &kRegistryListener, &found);
    const bool listed = wl_display_roundtrip_queue(display, queue_) >= 0;
    if (listed && found.v2 != 0) {
        unstable_ = 2;
        exporter_ = static_cast<wl_proxy*>(wl_registry_bind(registry, found.v2, &zxdg_exporter_v2_interface, 1));
    } else if (listed && found.v1 != 0) {
        unstable_ = 1;
        exporter_ = static_cast<wl_proxy*>(wl_registry_bind(registry, found.v1, &zxdg_exporter_v1_interface, 1));
    }
    wl_registry_destroy(registry);
    if (!listed) {
        failure_ = QStringLiteral("the compositor did not answer");
        return;
    }
    if (!exporter_) {
        failure_ = QStringLiteral("the compositor offers no zxdg_exporter_v2 nor zxdg_exporter_v1");
        return;
    }
    // Made through the exporter, the export is on our queue too.
    if (unstable_ == 2) {
        auto* exported = zxdg_exporter_v2_export_toplevel(reinterpret_cast<zxdg_exporter_v2*>(exporter_), surface);
        zxdg_exported_v2_add_listener(exported, &kExportedV2Listener, &handle_);
        exported_ = reinterpret_cast<wl_proxy*>(exported);
    } else {
        auto* exported = zxdg_exporter_v1_export(reinterpret_cast<zxdg_exporter_v1*>(exporter_), surface);
        zxdg_exported_v1_add_listener(exported, &kExportedV1Listener, &handle_);
        exported_ = reinterpret_cast<wl_proxy*>(exported);
    }
    if (wl_display_roundtrip_queue(display, queue_) < 0) {
        handle_.clear();
        failure_ = QStringLiteral("the compositor did not answer the export");
        return;
    }
    if (waylandParentWindow(handle_).isEmpty()) {
        failure_ = handle_.isEmpty() ? QStringLiteral("the compositor gave the export no handle")
                                     : QStringLiteral("the compositor gave the export a handle that is not printable text");
        handle_.clear();
    }
#else
    (void)display;
    (void)surface;
#endif
}

WaylandWindowExport::~WaylandWindowExport()
{
#if TARNWICK_HAS_WAYLAND_CLIENT
    // Withdrawn at once rather than at the toolkit's next request: the
    // handle must not outlive the dialog it was given to.
    if (exported_ && unstable_ == 2)
        zxdg_exported_v2_destroy(reinterpret_cast<zxdg_exported_v2*>(exported_));
    if (exported_ && unstable_ == 1)
        zxdg_exported_v1_destroy(reinterpret_cast<zxdg_exported_v1*>(exported_));
    if (exporter_ && unstable_ == 2)
        zxdg_exporter_v2_destroy(reinterpret_cast<zxdg_exporter_v2*>(exporter_));
    if (exporter_ && unstable_ == 1)
        zxdg_exporter_v1_destroy(reinterpret_cast<zxdg_exporter_v1*>(exporter_));
    if (display_ && (exported_ || exporter_))
        wl_display_flush(display_);
    if (queue_)
        wl_event_queue_destroy(queue_);
#endif
}

QString WaylandWindowExport::parentWindow() const
{
    return waylandParentWindow(handle_);
}
