// tarnwick-update-install --image <path> --version <version>
//
// The package's privileged update installer. The app runs it through pkexec
// when the install folder is root's; it checks the image's release signature
// again itself and swaps the new bundle into the build's install folder with
// rollback (platform/mac/privileged_update). Its exit status tells the app
// what happened; its one line of standard error says why it stopped.
#include "platform/mac/bundle_swap.h"
#include "platform/mac/privileged_update.h"
#include "tarnwick/build_settings.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

#ifdef TARNWICK_DEV_OVERRIDES
// Development builds only: a swap whose exchange is refused and whose second
// rename fails, so the rollback runs in an installed copy under test.
class FailingSwap final : public DmgFileOps {
public:
    int exchange(const QString&, const QString&) override { return EINVAL; }
    int rename(const QString& from, const QString& to) override
    {
        if (from.endsWith(QLatin1String("/unpacked/Tarnwick.app")))
            return EIO;
        return DmgFileOps::rename(from, to);
    }
};
#endif

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    PrivilegedInstall request;
    request.installDir = QString::fromUtf8(build_settings::kInstallDir);
    request.releaseKey = QString::fromUtf8(build_settings::kReleaseKeyPath);
    request.log = [](const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); };
    bool usage = args.size() != 4;
    for (int i = 0; !usage && i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--image"))
            request.image = args[i + 1];
        else if (args[i] == QLatin1String("--version"))
            request.version = args[i + 1];
        else
            usage = true;
    }
    if (usage || request.image.isEmpty() || request.version.isEmpty()) {
        std::fprintf(stderr, "usage: %s --image <path> --version <version>\n", kUpdateInstallerName);
        return static_cast<int>(UpdateInstallerStatus::badArguments);
    }
#ifdef TARNWICK_DEV_OVERRIDES
    if (qEnvironmentVariable("TARNWICK_INSTALL_FAULT") == QLatin1String("swap"))
        request.fileOps = std::make_shared<FailingSwap>();
#endif
    return static_cast<int>(installUpdateImage(request));
}
