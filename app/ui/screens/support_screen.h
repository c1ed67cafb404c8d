// Tab 4 of the main shell: the support chat. The screen owns its state
// (SupportScreenState), hands it to the blocks it draws and tells it, on every
// rebuild, whether the tab is the selected one.
#pragma once

#include "ui/main_shell.h"
#include "ui/screens/support_screen_blocks.h"
#include "ui/screens/support_screen_state.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class AppController;
class ScreenFacade;
class QScrollArea;
class QVBoxLayout;
class SupportComposer;

class SupportScreen : public QWidget, public ShellTab, public SupportScreenView {
    Q_OBJECT
public:
    SupportScreen(AppController& controller, SupportFileSaver fileSaver, SupportScreenEnv env = {},
                  QWidget* parent = nullptr);
    ~SupportScreen() override;

    void setTabVisible(bool visible) override;
    SupportScreenState& state() { return *state_; }
    SupportComposer& composer() { return *composer_; }

    // The view as the state sees it.
    std::optional<double> feedDistanceToEnd() const override;
    void scrollFeedToEnd() override;
    QString composerText() const override;
    void setComposerText(const QString& text) override;
    void focusComposer() override;
    bool hasSnackHost() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The quick topic: its text first, then a blank line and what was typed.
    void fillQuickQuestion(const QString& text);
    // The chat column's widest (logical px); wider windows centre it.
    static constexpr double kColumnWidth = 760;
    // The side insets of the centred column, and the top space and header
    // room that a back pill above the tab asks for.
    void applyInsets();
    void rebuild();
    void draw();
    void drawFeed(const QList<SupportFeedEntry>& entries);
    void openSignIn();
    void openContact(QString url);
    // Puts the state's file snack on the window's message host, or takes it down.
    void showSnack();

    struct Row {
        QPointer<QWidget> widget;
        QString signature;
    };

    AppController& controller_;
    ScreenFacade& screen_;
    SupportScreenEnv env_;
    bool visible_ = false;
    bool twentyFourHour_;
    SupportScreenState* state_;
    QVBoxLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* top_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* bottom_ = nullptr;
    QString headerSignature_;
    QString partsSignature_;
    QWidget* feedArea_ = nullptr;
    QScrollArea* feedScroll_ = nullptr;
    QVBoxLayout* feedColumn_ = nullptr;
    bool feedBarShown_ = false;   // the feed's scroll bar takes its width now
    QMap<QString, Row> rows_;
    QList<QPointer<QWidget>> failedRows_;
    QString failedSignature_;
    SupportComposer* composer_ = nullptr;
    int shownSnack_ = 0;
    QPointer<QWidget> snackView_;
};
