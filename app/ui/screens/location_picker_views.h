// The views inside the location picker dialog: its header, the picker's
// tiles and signal bars, the request form and the confirmation.
#pragma once

#include "ui/icons.h"
#include "ui/screens/location_picker.h"

#include <QHash>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QGridLayout;
class LocationsFacade;
class ScreenFacade;
class SettingsFacade;

// A round badge, the title, the lead text and the close button.
class PickerHeader : public QWidget {
    Q_OBJECT
public:
    PickerHeader(IconGlyph icon, const QString& title, const QString& lead, const QString& closeTip,
                 QWidget* parent = nullptr);
signals:
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* close_ = nullptr;
};

// The frame both of the dialog's views share: the header over a frameless
// scrolling column, 24 px from the sides and 8 px from the header. The
// content is put in the scroll area at once (it grows with what is added);
// `outer` takes whatever goes below the scroll area.
struct PickerFrame {
    QVBoxLayout* outer = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
};
PickerFrame buildPickerFrame(QWidget* view, PickerHeader* header, int bottomMargin, int spacing);

// Three bars 4 px wide and 6, 10 and 14 px high; the first `count` lit.
class SignalBars : public QWidget {
    Q_OBJECT
public:
    explicit SignalBars(int count, QWidget* parent = nullptr);
    void setCount(int count);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
};

// The one tile of the list: leading view, title with an optional pill,
// subtitle, trailing column and the check of the selected tile.
class ChoiceTile : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        bool selected = false;
        bool tappable = true;
        QString title;
        std::optional<QString> pill;
        std::optional<QString> subtitle;
        std::optional<QColor> subtitleColor;
        bool subtitleBold = false;
        bool dimmed = false;
    };
    ChoiceTile(Spec spec, QWidget* leading, QWidget* trailing, QWidget* parent = nullptr);

    // New contents for the same tile (a press under way is kept).
    void setSpec(Spec spec);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where the pill is drawn (empty without one) and the check of a selected tile (empty otherwise).
    QRectF pillRect() const;
    QRectF checkRect() const;
    // The title as drawn at the tile's current width: its font (shrunk to fit
    // beside the pill when needed) and its text (cut only past that).
    struct TitleFit {
        QFont font;
        QString text;
        double room = 0;
    };
    TitleFit titleFit() const;
    // The subtitle as drawn (cut with an ellipsis when it has no room), or nothing.
    std::optional<QString> shownSubtitle() const;
    double textLeft() const;
    double textRight() const;
    double titleTop() const;
    double pillWidth() const;
    QFont titleFont() const;
    QFont pillFont() const;
    QFont subtitleFont() const;

    Spec spec_;
    QWidget* leading_;
    QWidget* trailing_;
};

// Built once; `refresh` brings the tiles up to the controller, keeping the
// tile of every country that stays (and so the list's scroll position).
class PickerView : public QWidget {
    Q_OBJECT
public:
    PickerView(AppController& controller, QWidget* parent = nullptr);
    void refresh();

signals:
    void selected(std::optional<QString> code);
    void requestOpened();
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // One country's tile and the views in its trailing column.
    struct Country {
        ChoiceTile* tile = nullptr;
        QWidget* trailing = nullptr;
        QLabel* time = nullptr;
        SignalBars* bars = nullptr;
    };
    Country makeCountry(const QString& code);
    void placeTiles(bool force = false);

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    LocationsFacade& locations_;
    ChoiceTile* autoTile_ = nullptr;
    QHash<QString, Country> countries_;
    QList<QWidget*> tiles_;
    QGridLayout* grid_ = nullptr;
    QAbstractButton* requestLink_ = nullptr;
    QLabel* requestLine_ = nullptr;
    int columns_ = 0;
};

class RequestView : public QWidget {
    Q_OBJECT
public:
    RequestView(AppController& controller, QWidget* parent = nullptr);

    void setRequestFunction(LocationRequestForm::RequestFunction request) { request_ = std::move(request); }
    // Re-reads the catalogue and redraws the parts that depend on the form.
    void refresh();

signals:
    void back();
    void done(const QString& country);
    void closeRequested();

private:
    // Validates and sends; nothing happens when sending is not allowed.
    QCoro::Task<> send();
    // Scrolls the form so that a new error line is seen.
    void revealError();
    void onCountryEdited(const QString& text);
    void showSuggestions();

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    LocationsFacade& locations_;
    LocationRequestForm form_;
    LocationRequestForm::RequestFunction request_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QLineEdit* countryField_ = nullptr;
    QWidget* flagSlot_ = nullptr;
    QListWidget* suggestions_ = nullptr;
    QLabel* exists_ = nullptr;
    QList<QPushButton*> reasonPills_;
    QLabel* reasonCounter_ = nullptr;
    QPlainTextEdit* reasonText_ = nullptr;
    QLabel* error_ = nullptr;
    // A new error line still to be brought into sight (see revealError).
    bool revealError_ = false;
    QAbstractButton* send_ = nullptr;
    QAbstractButton* back_ = nullptr;

public:
    ~RequestView() override { *alive_ = false; }
};

class DoneView : public QWidget {
    Q_OBJECT
public:
    DoneView(const Strings& strings, const QString& country, QWidget* parent = nullptr);
signals:
    void closeRequested();
};
