// The one view that draws the blocks of a server content document. It
// decides nothing about navigation: buttons and links hand their action or
// URL to the host through ContentCallbacks, and a block whose host gave no
// handler is not offered as a control. The view keeps no state of its own.
#pragma once

#include "ui/content/content_model.h"
#include "ui/theme.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class KitButton;

struct ContentCallbacks {
    std::function<void(ContentAction)> onAction;
    std::function<void(const QString& url)> onOpenUrl;
};

class ContentBlocksView : public QWidget {
    Q_OBJECT
public:
    // `viewKey`, when given, is the view's object name (a key screens are found by).
    // `bodyStyle`, when given, replaces the running text's style (its size and
    // line height) for pages that read as long documents.
    ContentBlocksView(QList<ContentBlockPtr> blocks, ContentCallbacks callbacks, bool compact = false,
                      bool groupActions = false, const QString& viewKey = {}, QWidget* parent = nullptr,
                      std::optional<TextStyle> bodyStyle = std::nullopt);

    // Whether a block shows anything when the host gives no handlers.
    static bool rendersWithoutCallbacks(const ContentBlock& block);

    // The drawn items, in order (a row of grouped actions is one item).
    const QList<QWidget*>& items() const { return items_; }

protected:
    bool event(QEvent* event) override;

private:
    static constexpr int kActionGap = 24;
    static constexpr int kGap = 12;
    static constexpr int kCompactGap = 8;
    static constexpr double kActionMinWidth = 280;

    // Runs `apply` now and again whenever the view's scale changes: the view
    // is usually made before it joins the window, so sizes given in logical
    // pixels are set again at the scale it is shown at.
    void atScale(std::function<void()> apply);
    void applyScale();
    // Gives every button of a stack the width of the widest.
    static void shareWidest(const QList<KitButton*>& buttons);

    QWidget* buildBlock(const ContentBlock& block);
    QWidget* groupedAction(const ContentBlock& block);
    QWidget* button(const ContentButtonBlock& block, bool grouped);
    QWidget* link(const ContentLinkBlock& block);
    std::function<void()> handlerOf(const std::optional<QString>& url, const std::optional<ContentAction>& action) const;

    // The running text's style over `base`: the page's own when it gave one.
    TextStyle body(const TextStyle& base) const;

    ContentCallbacks callbacks_;
    bool compact_;
    std::optional<TextStyle> bodyStyle_;
    QList<QWidget*> items_;
    std::vector<std::function<void()>> scaled_;
    double appliedScale_ = 0;
};
