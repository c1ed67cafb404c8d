#include "ui/screens/support_screen.h"

#include "platform/file_save_io.h"
#include "ui/state/app_controller.h"

namespace {

QCoro::Task<> writeFileTask(QString path, QByteArray bytes)
{
    writeSavedFile(path, bytes);
    co_return;
}

}  // namespace

SupportFileSaver SupportFileSaver::platform()
{
    return SupportFileSaver{[](QString name) { return chooseSaveLocation(std::move(name)); },
                            [](QString path, QByteArray bytes) { return writeFileTask(std::move(path), std::move(bytes)); },
                            [](QString path) { return revealInFolder(std::move(path)); }};
}

SupportScreen::SupportScreen(AppController& controller, SupportFileSaver fileSaver, SupportScreenEnv env,
                             QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("SupportScreen"));
    state_ = new SupportScreenState(controller, std::move(fileSaver), this, std::move(env), this);
    connect(&controller_, &AppController::changed, this, [this] { rebuild(); });
    connect(state_, &SupportScreenState::changed, this, [this] { update(); });
}

SupportScreen::~SupportScreen()
{
    state_->dispose();
}

void SupportScreen::setTabVisible(bool visible)
{
    visible_ = visible;
    rebuild();
}

void SupportScreen::rebuild()
{
    state_->build(visible_);
    update();
}
