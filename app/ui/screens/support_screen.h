// Tab 4 of the main shell: the support chat. The screen owns its state
// (SupportScreenState), hands it to the blocks it draws and tells it, on every
// rebuild, whether the tab is the selected one.
#pragma once

#include "ui/main_shell.h"
#include "ui/screens/support_screen_state.h"

#include <QPointer>
#include <QWidget>

class AppController;

class SupportScreen : public QWidget, public ShellTab, public SupportScreenView {
    Q_OBJECT
public:
    SupportScreen(AppController& controller, SupportFileSaver fileSaver, SupportScreenEnv env = {},
                  QWidget* parent = nullptr);
    ~SupportScreen() override;

    void setTabVisible(bool visible) override;
    bool tabVisible() const { return visible_; }
    SupportScreenState& state() { return *state_; }

    // The view as the state sees it; the drawn feed and composer replace these.
    std::optional<double> feedDistanceToEnd() const override { return std::nullopt; }
    void scrollFeedToEnd() override {}
    QString composerText() const override { return composerText_; }
    void setComposerText(const QString& text) override { composerText_ = text; }
    void focusComposer() override {}
    bool hasSnackHost() const override { return true; }

private:
    void rebuild();

    AppController& controller_;
    bool visible_ = false;
    QString composerText_;
    SupportScreenState* state_;
};
