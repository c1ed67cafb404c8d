#include "ui/widgets/tray_hint.h"

#include "ui/design_variants_screens_g3.h"
#include "ui/ui_scale.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"

#include <algorithm>

QMarginsF trayHintMargin(double windowWidth)
{
    constexpr double kToastWidth = 560;
    const double nav = windowWidth >= 720 ? 248 : windowWidth >= 600 ? 76 : 0;
    const double side = std::max(16.0, (windowWidth - nav - kToastWidth) / 2);
    return {nav + side, 0, side, 112};
}

void showTrayHintBanner(QWidget* context, Strings strings)
{
    MessageHost* host = MessageHost::of(context);
    if (!host)
        return;
    const QMarginsF margin = trayHintMargin(screenWidthOf(context));
    host->show(g3Toast(strings.get(QStringLiteral("tray_hint_title")), strings.get(QStringLiteral("tray_hint_body")),
                       margin, strings.get(QStringLiteral("tray_hint_ok"))));
}
