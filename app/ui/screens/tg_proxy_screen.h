// The Telegram tab: the server's "tg" document arranged around one button
// that routes Telegram Desktop through the program's local SOCKS5 proxy, and
// the card that reports how the last add from this page went.
#pragma once

#include "platform/telegram_link_io.h"
#include "ui/content/content_model.h"
#include "ui/main_shell.h"
#include "ui/widgets/keyed_list.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <optional>

class AppController;
class AccountFacade;
class ConnectionFacade;
class ContentFacade;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SignalsFacade;
class SplitTunnelFacade;
class RefreshCoalescer;
class Strings;

class TgProxyScreen : public QWidget, public ShellTab {
    Q_OBJECT
public:
    explicit TgProxyScreen(AppController& controller, bool active = false, QWidget* parent = nullptr);

    void setTabVisible(bool visible) override;
    bool adding() const { return adding_; }

    // The blocks in order, without the callouts with the id "fix" unless the notice shows.
    static QList<ContentBlockPtr> visibleBlocks(const QList<ContentBlockPtr>& blocks, bool noticeVisible);

private:
    // The add button's work; ignored while an add from this page runs.
    QCoro::Task<> add();
    void runAction(ContentAction action);
    void rebuild();
    QWidget* statusCard(const Strings& s);
    QString statusBody(const Strings& s, const TelegramProxyAddOutcome& outcome) const;

    AccountFacade& account_;
    ConnectionFacade& connection_;
    ContentFacade& content_;
    ScreenFacade& screen_;
    ServicesFacade& services_;
    SettingsFacade& settings_;
    SignalsFacade& signals_;
    SplitTunnelFacade& splitTunnel_;
    bool active_ = false;
    bool adding_ = false;
    std::optional<TelegramProxyAddOutcome> lastOutcome_;
    QPointer<QWidget> page_;
    BuiltFrom built_;
    RefreshCoalescer* refresh_ = nullptr;
};
