// Entry of the installed-package tests. Run as root, the process first moves
// into a mount namespace of its own, before any thread exists (the kernel
// refuses that later): everything the tests install lands in overlays that
// only this process and its children see, so the machine is left untouched.
#include "package/installed_system.h"

#include <QGuiApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        package_test::setNamespaceProblem(
            "the installed-package tests need root (CI runs them as root): the package installs root-owned files "
            "and the helper runs as root");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        package_test::setNamespaceProblem(std::string("no private mount namespace (unshare: ") + std::strerror(errno) +
                                          "); the tests never install into the machine itself");
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        package_test::setNamespaceProblem(std::string("mounts cannot be made private (") + std::strerror(errno) + ")");
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The logo test draws with the installed fonts; nothing is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    QGuiApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
