#include "tarnwick_macos/helper_installer.h"

#include <QFileInfo>

namespace tarnwick_macos {

namespace {

const QVersionNumber kFirstAppServiceVersion(13, 0, 0);
constexpr std::chrono::milliseconds kReregisterPause{1000};

constexpr int kEnabled = 1;
constexpr int kRequiresApproval = 2;

QVariantMap withError(QVariantMap reply, const std::optional<ServiceError>& error)
{
    if (error) {
        reply.insert(QStringLiteral("error"), error->code);
        reply.insert(QStringLiteral("detail"), error->description);
    }
    return reply;
}

// The word of an app-service status number.
QString statusWord(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("notRegistered");
    case 1:
        return QStringLiteral("enabled");
    case 2:
        return QStringLiteral("requiresApproval");
    case 3:
        return QStringLiteral("notFound");
    default:
        return QStringLiteral("unknown");
    }
}

}  // namespace

HelperInstaller::HelperInstaller(std::shared_ptr<ServiceManagerPort> port, HelperInstallerSettings settings,
                                 DelayFunction delay, NativeLog log)
    : port_(std::move(port)), settings_(std::move(settings)), delay_(std::move(delay)), log_(std::move(log))
{
}

bool HelperInstaller::packagePresent() const
{
    return QFileInfo::exists(settings_.packageUnit);
}

bool HelperInstaller::hasAppService() const
{
    return port_->systemVersion() >= kFirstAppServiceVersion;
}

QString HelperInstaller::runningWord() const
{
    return port_->socketAnswers(settings_.socket) ? QStringLiteral("enabled") : QStringLiteral("notRunning");
}

QVariantMap HelperInstaller::status()
{
    if (packagePresent()) {
        const bool approval = hasAppService() && port_->legacyStatus(settings_.packageUnit) == kRequiresApproval;
        return {{QStringLiteral("mechanism"), QStringLiteral("pkg")},
                {QStringLiteral("status"), approval ? QStringLiteral("requiresApproval") : runningWord()}};
    }
    if (hasAppService())
        return {{QStringLiteral("mechanism"), QStringLiteral("smappservice")},
                {QStringLiteral("status"), statusWord(port_->appServiceStatus())}};
    return {{QStringLiteral("mechanism"), QStringLiteral("smjobbless")},
            {QStringLiteral("status"),
             QFileInfo::exists(settings_.legacyUnit) ? runningWord() : QStringLiteral("notRegistered")}};
}

QVariantMap HelperInstaller::pkgNotRunning()
{
    QString status = QStringLiteral("notLoaded");
    if (hasAppService()) {
        status = QStringLiteral("notRunning");
        if (port_->legacyStatus(settings_.packageUnit) == kRequiresApproval) {
            port_->openLoginItems();
            status = QStringLiteral("requiresApproval");
        }
    }
    return {{QStringLiteral("ok"), false}, {QStringLiteral("status"), status}, {QStringLiteral("mechanism"), QStringLiteral("pkg")}};
}

QVariantMap HelperInstaller::registerService()
{
    const std::optional<ServiceError> error = port_->registerAppService();
    // The status is read again: the call's outcome alone does not say
    // whether the user still has to approve.
    const int status = port_->appServiceStatus();
    if (status == kRequiresApproval)
        port_->openLoginItems();
    return withError({{QStringLiteral("ok"), status == kEnabled}, {QStringLiteral("status"), statusWord(status)}}, error);
}

QVariantMap HelperInstaller::blessReply(const BlessOutcome& outcome) const
{
    if (outcome.authorizationStatus != 0)
        return {{QStringLiteral("ok"), false},
                {QStringLiteral("status"), QStringLiteral("notRegistered")},
                {QStringLiteral("error"), outcome.authorizationStatus},
                {QStringLiteral("detail"), QStringLiteral("authorization")}};
    return withError({{QStringLiteral("ok"), outcome.blessed},
                      {QStringLiteral("status"), outcome.blessed ? QStringLiteral("enabled") : QStringLiteral("notRegistered")}},
                     outcome.error);
}

void HelperInstaller::blessLegacy(Reply done)
{
    std::weak_ptr<HelperInstaller> weak = weak_from_this();
    port_->bless([weak, done = std::move(done)](BlessOutcome outcome) {
        if (auto self = weak.lock())
            done(self->blessReply(outcome));
    });
}

void HelperInstaller::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    const quint64 key = nextPending_++;
    std::weak_ptr<HelperInstaller> weak = weak_from_this();
    pending_[key] = delay_(delay, [weak, key, work = std::move(work)] {
        auto self = weak.lock();
        if (!self)
            return;
        auto keep = std::move(self->pending_[key]);
        self->pending_.erase(key);
        work();
    });
}

void HelperInstaller::reinstall(Reply done)
{
    if (packagePresent()) {
        done({{QStringLiteral("ok"), false},
              {QStringLiteral("status"), QStringLiteral("enabled")},
              {QStringLiteral("mechanism"), QStringLiteral("pkg")},
              {QStringLiteral("reinstalled"), false}});
        return;
    }
    std::weak_ptr<HelperInstaller> weak = weak_from_this();
    if (!hasAppService()) {
        blessLegacy([done = std::move(done)](QVariantMap reply) {
            reply.insert(QStringLiteral("reinstalled"), true);
            done(std::move(reply));
        });
        return;
    }
    port_->unregisterAppService([weak, done = std::move(done)](std::optional<ServiceError> unregisterError) {
        auto self = weak.lock();
        if (!self)
            return;
        // An unregistration error never stops the registration.
        self->after(kReregisterPause, [weak, done, unregisterError] {
            auto self = weak.lock();
            if (!self)
                return;
            QVariantMap reply = self->registerService();
            reply.insert(QStringLiteral("reinstalled"), true);
            if (unregisterError)
                reply.insert(QStringLiteral("unregisterError"), unregisterError->code);
            done(std::move(reply));
        });
    });
}

void HelperInstaller::install(Reply done)
{
    if (packagePresent()) {
        done(pkgNotRunning());
        return;
    }
    if (!hasAppService()) {
        blessLegacy(std::move(done));
        return;
    }
    // Enabled, yet the helper did not answer: only a full reinstall helps.
    if (port_->appServiceStatus() == kEnabled) {
        reinstall(std::move(done));
        return;
    }
    done(registerService());
}

void HelperInstaller::openSettings()
{
    if (hasAppService())
        port_->openLoginItems();
}

void HelperInstaller::retireAppServiceAfterPkg()
{
    if (!packagePresent() || !hasAppService())
        return;
    const int status = port_->appServiceStatus();
    if (status != kEnabled && status != kRequiresApproval)
        return;
    port_->unregisterAppService([log = log_](std::optional<ServiceError> error) {
        if (error && log)
            log(QStringLiteral("Tarnwick: unregister SMAppService helper after pkg: %1").arg(error->code));
    });
}

}  // namespace tarnwick_macos
