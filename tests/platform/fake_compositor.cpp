#if TARNWICK_HAS_WAYLAND
#include "platform/fake_compositor.h"

#include <wayland-server.h>

// The first version names a request "export", a C++ keyword.
#define export export_surface
#include "xdg-foreign-unstable-v1-server.h"
#undef export
#include "xdg-foreign-unstable-v2-server.h"

#include <sys/socket.h>
#include <unistd.h>

inline namespace tests_fake_compositor {

void destroyResource(wl_client*, wl_resource* resource)
{
    wl_resource_destroy(resource);
}

struct wl_surface_interface surfaceCalls()
{
    struct wl_surface_interface calls {};
    calls.destroy = destroyResource;
    return calls;
}
const struct wl_surface_interface kSurface = surfaceCalls();

void createSurface(wl_client* client, wl_resource* compositor, uint32_t id)
{
    wl_resource* surface = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
    wl_resource_set_implementation(surface, &kSurface, nullptr, nullptr);
}

void createRegion(wl_client* client, wl_resource* compositor, uint32_t)
{
    wl_resource_post_error(compositor, WL_DISPLAY_ERROR_INVALID_METHOD, "no regions here");
    (void)client;
}

const struct wl_compositor_interface kCompositor{createSurface, createRegion};

void bindCompositor(wl_client* client, void*, uint32_t version, uint32_t id)
{
    wl_resource* resource = wl_resource_create(client, &wl_compositor_interface, int(version), id);
    wl_resource_set_implementation(resource, &kCompositor, nullptr, nullptr);
}

void onExportGone(wl_resource* exported)
{
    static_cast<FakeCompositor*>(wl_resource_get_user_data(exported))->withdrawn();
}

// One export of either protocol: both answer with the handle at once and
// have only a destroy request.
template <int unstable>
void exportSurface(wl_client* client, wl_resource* exporter, uint32_t id, const wl_interface* interface,
                   const void* calls)
{
    auto* fake = static_cast<FakeCompositor*>(wl_resource_get_user_data(exporter));
    wl_resource* exported = wl_resource_create(client, interface, wl_resource_get_version(exporter), id);
    wl_resource_set_implementation(exported, calls, fake, onExportGone);
    fake->exported(unstable);
    if constexpr (unstable == 2)
        zxdg_exported_v2_send_handle(exported, fake->options().handle.c_str());
    else
        zxdg_exported_v1_send_handle(exported, fake->options().handle.c_str());
}

const struct zxdg_exported_v2_interface kExportedV2{destroyResource};
const struct zxdg_exported_v1_interface kExportedV1{destroyResource};

void exportV2(wl_client* client, wl_resource* exporter, uint32_t id, wl_resource*)
{
    exportSurface<2>(client, exporter, id, &zxdg_exported_v2_interface, &kExportedV2);
}

void exportV1(wl_client* client, wl_resource* exporter, uint32_t id, wl_resource*)
{
    exportSurface<1>(client, exporter, id, &zxdg_exported_v1_interface, &kExportedV1);
}

const struct zxdg_exporter_v2_interface kExporterV2{destroyResource, exportV2};
const struct zxdg_exporter_v1_interface kExporterV1{destroyResource, exportV1};

void bindExporterV2(wl_client* client, void* fake, uint32_t version, uint32_t id)
{
    wl_resource* resource = wl_resource_create(client, &zxdg_exporter_v2_interface, int(version), id);
    wl_resource_set_implementation(resource, &kExporterV2, fake, nullptr);
}

void bindExporterV1(wl_client* client, void* fake, uint32_t version, uint32_t id)
{
    wl_resource* resource = wl_resource_create(client, &zxdg_exporter_v1_interface, int(version), id);
    wl_resource_set_implementation(resource, &kExporterV1, fake, nullptr);
}

}  // namespace tests_fake_compositor

FakeCompositor::FakeCompositor(Options options) : options_(std::move(options))
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    display_ = wl_display_create();
    wl_global_create(display_, &wl_compositor_interface, 4, this, bindCompositor);
    if (options_.v2)
        wl_global_create(display_, &zxdg_exporter_v2_interface, 1, this, bindExporterV2);
    if (options_.v1)
        wl_global_create(display_, &zxdg_exporter_v1_interface, 1, this, bindExporterV1);
    wl_client_create(display_, fds[0]);
    clientFd_ = fds[1];
    loop_ = std::thread([display = display_] { wl_display_run(display); });
}

FakeCompositor::~FakeCompositor()
{
    if (!display_)
        return;
    wl_display_terminate(display_);
    loop_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
}
#endif
