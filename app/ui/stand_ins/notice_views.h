// Placeholders of the notice views that are built later: the notice dialog,
// the path line inside it and the broadcast banner. Each keeps what it was
// given readable and draws a plain box.
#pragma once

#include "core/broadcast_notice.h"
#include "ui/widgets/notice_banner.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppController;

// A menu path ("Settings → Advanced → Proxy") drawn with its separator.
class NoticePath : public QWidget {
    Q_OBJECT
public:
    NoticePath(QString path, QString separator, QWidget* parent = nullptr);
    const QString& path() const { return path_; }
    const QString& separator() const { return separator_; }

private:
    QString path_;
    QString separator_;
};

// A modal notice: a title in the tone's colour, a body and its buttons.
class NoticeDialog : public QDialog {
    Q_OBJECT
public:
    struct Button {
        QString label;
        std::function<void()> onPress;   // empty: the button only closes
    };

    NoticeDialog(QString title, NoticeTone tone, QWidget* body, QList<Button> buttons, const QString& key,
                 QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    NoticeTone tone() const { return tone_; }
    QWidget* body() const { return body_; }
    const QList<Button>& buttons() const { return buttons_; }
    // Presses button `index`: its callback, then the dialog closes.
    void press(int index);

private:
    QString title_;
    NoticeTone tone_;
    QWidget* body_;
    QList<Button> buttons_;
};

// The home screen's broadcast banner.
class BroadcastBanner : public QWidget {
    Q_OBJECT
public:
    explicit BroadcastBanner(AppController& controller, QWidget* parent = nullptr);
    const std::optional<BroadcastNotice>& notice() const { return notice_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<BroadcastNotice> notice_;
};
