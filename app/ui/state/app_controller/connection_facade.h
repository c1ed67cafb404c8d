// The connection side of the controller as the screens call it: the press, the
// reads the home screen shows and the failure texts.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QMetaObject>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QObject;

enum class ConnectPhase;
enum class CoreFailureKind;
enum class VpnConnectionState;
struct VlessLink;

class ConnectionFacade : public FacadeBase<ConnectionFacade> {
public:
    QCoro::Task<> toggleConnection();
    QCoro::Task<> reconnectToApplyRules();
    QCoro::Task<> connectViaAutoLocation();
    VpnConnectionState connectionState() const;
    // Calls `slot` while `context` lives on each change of `connectionState`.
    QMetaObject::Connection connectConnectionStateChanged(const QObject* context, std::function<void()> slot);
    std::optional<QString> lastError() const;
    bool hasSession() const;
    bool connectNeedsSignIn() const;
    bool firstConnectInProgress() const;
    ConnectPhase connectPhase() const;
    bool firstConnectDone() const;
    const std::optional<CoreFailureKind>& lastFailureKind() const;
    // Calls `slot` while `context` lives on each change of `lastFailureKind`.
    QMetaObject::Connection connectLastFailureKindChanged(const QObject* context, std::function<void()> slot);
    int adapterNotReadyStreak() const;
    const std::optional<QDateTime>& connectedAt() const;
    QString connectFailureText() const;
    QString accessDeniedActionKey() const;
    bool adapterNotReadyNoticeVisible() const;
    void openAccessDeniedAction();

    // The tunnel's rates and this session's totals, in bytes; `trafficChanged`
    // (connectTrafficChanged in facade_of.h) tells when they change.
    qint64 trafficUp() const;
    qint64 trafficDown() const;
    qint64 sessionBytesUp() const;
    qint64 sessionBytesDown() const;

    // host ":" port "#" node identity: how every part of the connect side names a node.
    static QString profileKey(const VlessLink& link);

protected:
    ConnectionFacade() = default;
    ~ConnectionFacade() = default;
    ConnectionFacade(const ConnectionFacade&) = delete;
    ConnectionFacade& operator=(const ConnectionFacade&) = delete;
};
