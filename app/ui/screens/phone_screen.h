// The phone part of the add-device tab: the user names the phone's platform
// (or arrives with it chosen), then sees a QR code of the service's site,
// the steps for that platform, a note and a way to support. It makes no
// backend call; it reads the controller and asks the shell for tabs.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AccountFacade;
class AppController;
class RefreshCoalescer;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class Strings;

class PhoneScreen : public QWidget {
    Q_OBJECT
public:
    // Builds the platform choice; the wizard hands it the answer ("iphone" or "android").
    using PlatformPicker = std::function<QWidget*(std::function<void(const QString&)> answer)>;

    PhoneScreen(AppController& controller, PlatformPicker platformPicker, bool visible, QString title,
                std::function<void()> onBack, QWidget* parent = nullptr);

    // The add-device tab's rebuild: a change from false to true takes the wizard hint.
    void setVisibleFlag(bool visible);

protected:
    // A theme switch makes the page again in the new theme's styles.
    bool event(QEvent* event) override;

private:
    enum class Stage { platform, androidApp, iphoneApp };
    enum class WizPlatform { iphone, android };

    Stage stage() const;

    void takeWizardHint();
    void answerPlatform(const QString& word);
    void answer(const QString& button, WizPlatform platform);
    void back();
    void openProfileForEmail();
    void rebuild();
    QWidget* platformStep(const Strings& s);
    QWidget* platformCard(const Strings& s, bool iphone);

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    AccountFacade& account_;
    SignalsFacade& signals_;
    PlatformPicker platformPicker_;
    bool visible_;
    QString title_;
    std::function<void()> onBack_;
    std::optional<WizPlatform> platform_;
    bool pickedHere_ = false;
    QPointer<QWidget> page_;
    RefreshCoalescer* refresh_ = nullptr;
};
