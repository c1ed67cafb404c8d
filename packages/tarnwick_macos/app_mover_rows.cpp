#include "tarnwick_macos/app_mover_rows.h"

#include "tarnwick_macos/tarnwick_macos_plugin.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace tarnwick_macos {

int showModalAlert(QWidget* window, const QString& title, const QStringList& buttons, const QString& message,
                   bool critical)
{
    if (buttons.isEmpty())
        return -1;
    if (window) {
        window->raise();
        window->activateWindow();
    }
    QMessageBox box(window);
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(title);
    box.setInformativeText(message);
    box.setIcon(critical ? QMessageBox::Critical : QMessageBox::Information);
    std::vector<QAbstractButton*> added;
    for (const QString& text : buttons)
        added.push_back(box.addButton(text, QMessageBox::ActionRole));
    box.exec();
    const auto chosen = std::find(added.begin(), added.end(), box.clickedButton());
    return chosen == added.end() ? -1 : int(chosen - added.begin());
}

void bindAppMoverRows(TarnwickMacosPlugin& plugin, AppMoverSettings settings)
{
#ifdef TARNWICK_DEV_OVERRIDES
    if (qEnvironmentVariableIsSet("TARNWICK_INSTALL_DIR"))
        plugin.environment().log(QStringLiteral("development override: TARNWICK_INSTALL_DIR"));
#endif
    MacMethodTable& methods = plugin.methods();
    methods.bindBackground(QStringLiteral("appLocation"), [settings](const MacArguments&) {
        return QVariant(AppMover::location(settings));
    });
    const PluginEnvironment environment = plugin.environment();
    methods.bindWithReply(QStringLiteral("appMoveToApplications"),
                          [settings, environment](const MacArguments& arguments, ChannelResult result) {
                              AppMover::move(settings, arguments.text(QStringLiteral("prompt")), environment,
                                             [result](QVariantMap reply) { result.success(reply); });
                          });
    methods.bindNow(QStringLiteral("appRelaunch"), [settings](const MacArguments& arguments) {
        return ChannelReply::success(AppMover::relaunch(settings, arguments.text(QStringLiteral("destination")),
                                                        arguments.text(QStringLiteral("originalPath")),
                                                        arguments.text(QStringLiteral("volume")),
                                                        arguments.flag(QStringLiteral("trashOriginal"))));
    });
    QPointer<QWidget> view = plugin.view();
    methods.bindNow(QStringLiteral("showAlert"), [view](const MacArguments& arguments) {
        QWidget* window = view ? view->window() : nullptr;
        return ChannelReply::success(qint64(showModalAlert(window, arguments.text(QStringLiteral("title")),
                                                          arguments.texts(QStringLiteral("buttons")),
                                                          arguments.text(QStringLiteral("message")),
                                                          arguments.flag(QStringLiteral("critical")))));
    });
}

}  // namespace tarnwick_macos
