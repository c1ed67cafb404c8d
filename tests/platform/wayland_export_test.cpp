// The window's export on Wayland, against a compositor of the test's own:
// the export is made on the connection the toolkit would hand over, its
// handle becomes the portal's "wayland:<handle>" parent while the export
// lives and is withdrawn when it goes; a compositor without the exporter,
// or with a handle the portal could not read, leaves no parent and says why.
#include "platform/wayland_export.h"

#include <gtest/gtest.h>

#if TARNWICK_HAS_WAYLAND
#include "platform/fake_compositor.h"

#include <wayland-client.h>

#include <cstring>

inline namespace platform_wayland_export_test {

// The program's side: a connection with a surface on it, all on the
// connection's default queue, the way the toolkit holds its own.
struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_surface* surface = nullptr;

    explicit Client(int fd) : display(wl_display_connect_to_fd(fd))
    {
        if (!display)
            return;
        wl_registry* registry = wl_display_get_registry(display);
        static const wl_registry_listener listener{
            [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
                if (std::strcmp(interface, wl_compositor_interface.name) == 0)
                    static_cast<Client*>(data)->compositor =
                        static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display);
        wl_registry_destroy(registry);
        if (compositor)
            surface = wl_compositor_create_surface(compositor);
    }

    ~Client()
    {
        if (surface)
            wl_surface_destroy(surface);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (display)
            wl_display_disconnect(display);
    }

    // Every request sent so far has been handled by the compositor.
    bool settled() { return wl_display_roundtrip(display) >= 0; }
};

}  // namespace platform_wayland_export_test

// A compositor with an exporter answers with a handle: the portal's parent
// is "wayland:<handle>" for as long as the export lives, and the compositor
// holds the export until then, not after. The second unstable exporter is
// taken where both are offered.
TEST(WaylandWindowExport, TheHandleIsTheParentWhileTheExportLives)
{
    struct Case {
        bool v2;
        bool v1;
        int used;
    };
    for (const Case c : {Case{true, false, 2}, Case{false, true, 1}, Case{true, true, 2}}) {
        SCOPED_TRACE(testing::Message() << "v2 " << c.v2 << ", v1 " << c.v1);
        FakeCompositor compositor({c.v2, c.v1, "a1b2c3d4-export"});
        Client client(compositor.clientFd());
        ASSERT_TRUE(client.surface);
        {
            const WaylandWindowExport exported(client.display, client.surface);
            EXPECT_EQ(exported.parentWindow(), QStringLiteral("wayland:a1b2c3d4-export"));
            EXPECT_TRUE(exported.failure().isEmpty()) << exported.failure().toStdString();
            ASSERT_TRUE(client.settled());
            EXPECT_EQ(compositor.exportsMade(), 1);
            EXPECT_EQ(compositor.exportsLive(), 1);
            EXPECT_EQ(compositor.lastUnstable(), c.used);
        }
        ASSERT_TRUE(client.settled());
        EXPECT_EQ(compositor.exportsLive(), 0) << "the export is withdrawn with its owner";

        // A second dialog exports afresh on the same connection.
        const WaylandWindowExport again(client.display, client.surface);
        EXPECT_EQ(again.parentWindow(), QStringLiteral("wayland:a1b2c3d4-export"));
        ASSERT_TRUE(client.settled());
        EXPECT_EQ(compositor.exportsMade(), 2);
        EXPECT_EQ(compositor.exportsLive(), 1);
    }
}

// No exporter, or a handle the portal could not read as text: no parent,
// the reason said, nothing left exported, and the connection still good.
TEST(WaylandWindowExport, WithoutAUsableHandleThereIsNoParent)
{
    struct Case {
        bool v2;
        const char* handle;
        const char* failure;
        int made;
    };
    const Case cases[] = {
        {false, "unused", "the compositor offers no zxdg_exporter_v2 nor zxdg_exporter_v1", 0},
        {true, "", "the compositor gave the export no handle", 1},
        {true, "tab\there", "the compositor gave the export a handle that is not printable text", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        FakeCompositor compositor({c.v2, false, c.handle});
        Client client(compositor.clientFd());
        ASSERT_TRUE(client.surface);
        {
            const WaylandWindowExport exported(client.display, client.surface);
            EXPECT_TRUE(exported.parentWindow().isEmpty());
            EXPECT_EQ(exported.failure(), QString::fromLatin1(c.failure));
        }
        EXPECT_TRUE(client.settled()) << "the toolkit's connection survives";
        EXPECT_EQ(wl_display_get_error(client.display), 0);
        EXPECT_EQ(compositor.exportsMade(), c.made);
        EXPECT_EQ(compositor.exportsLive(), 0);
    }
}
#endif

// The portal's parent form of a compositor's handle.
TEST(WaylandWindowExport, TheParentFormOfAHandle)
{
    struct Case {
        QByteArray handle;
        QString parent;
    };
    const Case cases[] = {
        {"a1b2c3d4-export", QStringLiteral("wayland:a1b2c3d4-export")},
        {"{7f3e}_9.x", QStringLiteral("wayland:{7f3e}_9.x")},
        // As mutter makes them: random printable characters, blanks too.
        {"<r%;hZ zu,P2\"K0)", QStringLiteral("wayland:<r%;hZ zu,P2\"K0)")},
        {"", QString()},
        {"del\x7f", QString()},
        {"line\nbreak", QString()},
        {"tab\t", QString()},
        {"caf\xc3\xa9", QString()},
        {QByteArray(1025, 'h'), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle.toStdString());
        EXPECT_EQ(waylandParentWindow(c.handle), c.parent);
    }
    EXPECT_EQ(waylandParentWindow(QByteArray(1024, 'h')).size(), 8 + 1024);
}

// Off Wayland the window has nothing to export, and says so.
TEST(WaylandWindowExport, AWindowOffWaylandHasNoExport)
{
    const WaylandWindowExport none(nullptr);
    EXPECT_TRUE(none.parentWindow().isEmpty());
    EXPECT_EQ(none.failure(), QStringLiteral("the window is not on Wayland"));
}
