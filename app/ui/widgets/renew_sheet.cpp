#include "ui/widgets/renew_sheet.h"

#include "ui/state/app_controller.h"
#include "ui/strings.h"
#include "ui/widgets/content_blocks.h"

QList<ContentBlockPtr> paywallBlocksOf(const AppController& controller)
{
    QList<ContentBlockPtr> blocks;
    if (const std::optional<ContentDoc> doc = controller.paywallDoc())
        blocks = doc->blocks;
    for (const ContentBlockPtr& block : std::as_const(blocks)) {
        if (block && ContentBlocksView::rendersWithoutCallbacks(*block))
            return blocks;
    }
    auto text = std::make_shared<ContentTextBlock>();
    text->id = QStringLiteral("paywall_text");
    text->text = controller.strings().get(QStringLiteral("paywall_text"));
    text->tone = ContentTextTone::muted;
    return {text};
}
