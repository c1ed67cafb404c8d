// The legal documents page: the public offer or the privacy policy, with a
// switch between them. The server's published revision is shown when there
// is one; otherwise the copy built into the app, with a note saying so.
#pragma once

#include "ui/widgets/keyed_list.h"
#include "ui/widgets/layout.h"

#include <QString>
#include <QWidget>

#include <optional>

class AppController;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class RefreshCoalescer;
class ScrollController;

// The legal documents of the service, in the order the page switches
// between them; each is published in its own content slot.
enum class LegalKind { offer, privacy };

// "legal_offer" or "legal_privacy".
QString legalContentSlot(LegalKind kind);
// "offer" or "privacy".
QString textOf(LegalKind kind);

class LegalScreen : public QWidget, public DetailOwnsBack {
    Q_OBJECT
public:
    LegalScreen(AppController& controller, LegalKind kind, QWidget* parent = nullptr);
    ~LegalScreen() override;

private:
    // Shows the other document from its top.
    void setKind(LegalKind kind);
    void rebuild();

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    ServicesFacade& services_;
    LegalKind kind_;
    ScrollController* scroll_;
    RefreshCoalescer* refresh_ = nullptr;
    QWidget* page_ = nullptr;
    BuiltFrom built_;
    int contentListener_ = -1;
};
