// A Wayland compositor of the test's own on a socket pair: it offers
// wl_compositor (surfaces with no content) and, when told, the surface
// exporter, whose exports it answers with a given handle and counts. It runs
// its loop on a thread of its own, so a client in the test's thread can wait
// for its answers the way a program waits for its compositor's.
#pragma once

#include <atomic>
#include <string>
#include <thread>

struct wl_display;
struct wl_client;

class FakeCompositor {
public:
    struct Options {
        bool v2 = true;    // offers zxdg_exporter_v2
        bool v1 = false;   // offers zxdg_exporter_v1
        std::string handle = "a1b2c3d4-export";
    };
    explicit FakeCompositor(Options options);
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    // The client's end of the connection (wl_display_connect_to_fd takes it).
    int clientFd() const { return clientFd_; }

    int exportsMade() const { return made_; }
    int exportsLive() const { return live_; }
    // The protocol of the last export: 2, 1, or 0 before any.
    int lastUnstable() const { return lastUnstable_; }

    // Called from the compositor's thread.
    const Options& options() const { return options_; }
    void exported(int unstable) { ++made_; ++live_; lastUnstable_ = unstable; }
    void withdrawn() { --live_; }

private:
    Options options_;
    wl_display* display_ = nullptr;
    int clientFd_ = -1;
    std::atomic<int> made_{0};
    std::atomic<int> live_{0};
    std::atomic<int> lastUnstable_{0};
    std::thread loop_;
};
