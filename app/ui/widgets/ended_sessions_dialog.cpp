#include "ui/widgets/ended_sessions_dialog.h"

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/screens/my_plan_view.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/text_label.h"

#include <QPointer>
#include <memory>
#include <QVBoxLayout>

inline namespace widgets_ended_sessions_dialog {

// The dialog's result codes; anything else (Escape, closing) is `ok`.
constexpr int kOk = 100;
constexpr int kDevices = 101;
constexpr int kUpgrade = 102;

TextLabel* bodyText(QWidget* context, const QString& text, const QString& key)
{
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle style = theme.text.bodyMedium;
    style.color = DesignVariants::muted(theme);
    style.height = 1.5;
    auto* label = new TextLabel(text, style);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setObjectName(key);
    return label;
}

}  // namespace widgets_ended_sessions_dialog

QCoro::Task<EndedSessionsChoice> showEndedSessionsDialog(QWidget* context, EndedSessions sessions, QDateTime now,
                                                         bool signedIn, bool offerFamily, Strings strings)
{
    const bool showFamily = offerFamily && sessions.byPlanLimit();
    const QString familyName = strings.planName(QStringLiteral("family"), QString());

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(bodyText(context, strings.endedSessionsBody(sessions, now), QStringLiteral("ended_sessions_body")));
    if (showFamily) {
        column->addWidget(bodyText(context, strings.fill(QStringLiteral("ended_family_hint"), QStringLiteral("plan"),
                                                         familyName),
                                   QStringLiteral("ended_sessions_family_hint")));
    }

    // The buttons reach the dialog through a shared handle set once it exists.
    auto handle = std::make_shared<QPointer<QDialog>>();
    const std::function<std::function<void()>(int)> answer = [handle](int code) {
        return [handle, code] {
            if (*handle)
                (*handle)->done(code);
        };
    };
    QList<QWidget*> actions;
    std::function filled = [](QString label, std::function<void()> run, const QString& key) {
        auto* button = new KitButton(KitButtonKind::filled, std::move(label), std::move(run));
        button->setMinimumLogical({64, 44});
        button->setObjectName(key);
        return button;
    };
    std::function text = [](QString label, std::function<void()> run, const QString& key) {
        auto* button = new KitButton(KitButtonKind::text, std::move(label), std::move(run));
        button->setObjectName(key);
        return button;
    };
    if (showFamily) {
        actions << filled(upgradeCtaLabel(strings, familyName), answer(kUpgrade),
                          QStringLiteral("ended_sessions_upgrade"));
        if (signedIn)
            actions << text(strings.get(QStringLiteral("devices_title")), answer(kDevices),
                            QStringLiteral("ended_sessions_devices"));
        actions << text(strings.get(QStringLiteral("ended_ok")), answer(kOk), QStringLiteral("ended_sessions_ok"));
    } else {
        if (signedIn)
            actions << text(strings.get(QStringLiteral("devices_title")), answer(kDevices),
                            QStringLiteral("ended_sessions_devices"));
        actions << filled(strings.get(QStringLiteral("ended_ok")), answer(kOk), QStringLiteral("ended_sessions_ok"));
    }

    auto* dialog = new G2Dialog(G2DeviceIcon::glyphOf(G2Device::pc), G2Tone::accent,
                                strings.get(QStringLiteral("ended_title")), body, actions, context);
    dialog->setObjectName(QStringLiteral("ended_sessions_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    *handle = dialog;
    QPointer<QDialog> guard(dialog);
    QCoro::Task<int> waiting = openDialog(guard);
    const int result = co_await std::move(waiting);
    if (result == kDevices)
        co_return EndedSessionsChoice::devices;
    if (result == kUpgrade)
        co_return EndedSessionsChoice::upgradeFamily;
    co_return EndedSessionsChoice::ok;
}
