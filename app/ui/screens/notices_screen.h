// The list behind the bell: every current notice as one card, the ones new
// to the user first. Which cards were unread is taken once when the screen
// opens, so they stay marked new while it is open even though the screen
// marks everything read after its first frame.
#pragma once

#include "core/timers.h"
#include "ui/state/notices.h"
#include "ui/widgets/layout.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

class AppController;
class ContentFacade;
class NoticesFacade;
class ScreenFacade;
class SignalsFacade;
class QVBoxLayout;
class RefreshCoalescer;
enum class G3Tone;

// A card's badge: its tone (the broadcast's, brand for support, else by the
// card's tone) and its icon by kind.
G3Tone noticeBadgeTone(const NoticeCard& card);
IconGlyph noticeBadgeIcon(const NoticeCard& card);

class NoticesScreen : public QWidget, public DetailOwnsBack {
    Q_OBJECT
public:
    explicit NoticesScreen(AppController& controller, QWidget* parent = nullptr,
                           WallClock now = defaultWallClock());

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The new cards (tone rank, then time) and the earlier ones (time only).
    struct Groups {
        QList<NoticeCard> fresh;
        QList<NoticeCard> earlier;
    };
    Groups groups() const;
    // Runs a card's own action, as its link does.
    void run(const NoticeCard& card);
    // A document button's action: the tab it names, over the closed page.
    void runDocAction(ContentAction action);
    // A card's tile: its frame lives while the card is listed; its content is
    // built again only when what it shows has changed.
    struct Tile {
        QWidget* frame = nullptr;
        QWidget* content = nullptr;
        NoticeCard card;
        bool isNew = false;
        QString age;
        bool buttonUsable = false;
    };

    void rebuild();
    void setPage(QWidget* page, const QString& title);
    void buildListPage(const QString& title);
    QWidget* placeTile(const NoticeCard& card, bool isNew);
    QWidget* tileContent(const NoticeCard& card, bool isNew);
    void closePage();

    NoticesFacade& notices_;
    ContentFacade& content_;
    SignalsFacade& signals_;
    ScreenFacade& screen_;
    WallClock now_;
    QSet<QString> wasUnread_;
    QWidget* page_ = nullptr;
    // The title the page was built with; in the list form, the column of
    // group labels and tiles, and the tiles by card id.
    QString pageTitle_;
    // Whether the list page was built under a back pill (its title then stays fixed above the list).
    bool pageUnderPill_ = false;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> newLabel_;
    QPointer<QWidget> earlierLabel_;
    QHash<QString, Tile> tiles_;
    RefreshCoalescer* refresh_ = nullptr;
    bool seenScheduled_ = false;
};
