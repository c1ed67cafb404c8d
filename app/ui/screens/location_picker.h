// The location picker: a dialog in which the user chooses the automatic
// location or one country of the catalogue, each with its flag, status and
// measured time, and which also hosts the form that asks the service for a
// country it does not have. Everything goes through the controller's
// location interface; the dialog follows every controller change in place.
#pragma once

#include "core/location_ping.h"
#include "core/locations_api.h"
#include "ui/strings.h"

#include <QColor>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AppController;
class LocationsFacade;
class ScreenFacade;
class QStackedLayout;
class QWidget;
struct StatusColors;

// ---- the country table --------------------------------------------------------

// One known country, in the table's order.
struct CountryOption {
    QString code;
    QString nameEn;
    QString nameRu;
};

// The 68 countries the request form suggests and the home screen names.
const QList<CountryOption>& countryOptions();
// The table's name of a code in the language; nothing when the table lacks it.
std::optional<QString> countryTableName(const QString& code, bool english);

// ---- signal figures -------------------------------------------------------------

// Three bars up to 200 ms, two up to 400 ms, one above; without a time by the
// load (high: 2, low or mid: 3); nothing without either.
std::optional<int> locationSignalBars(std::optional<LocationLoad> load, std::optional<int> ms);
QColor pingColor(const QWidget* context, int ms);
QColor pingColor(const StatusColors& palette, int ms);

// ---- the picker's model -----------------------------------------------------------

// Of the locations that are not down and have a measured time, the fastest
// when at least two have one.
std::optional<QString> fastestLocation(const LocationsCatalog& catalog, const std::optional<PingRound>& pings);
// One column below 420 px of width, else two.
int pickerColumns(double availableWidth);
QString locationDisplayName(const ServerLocation& location, bool english);
std::optional<QString> locationCity(const ServerLocation& location, bool english);

enum class TileTone { muted, warn, success };

// What one country tile shows.
struct CountryTileModel {
    QString title;
    std::optional<QString> subtitle;
    TileTone subtitleTone = TileTone::muted;
    bool subtitleBold = false;
    bool down = false;     // not tappable, drawn at half opacity
    bool failed = false;
    std::optional<LocationLoad> load;
    std::optional<QString> pingText;   // "<ms> ms" when measured
    std::optional<int> pingMs;
    std::optional<int> bars;           // nothing: no bars drawn
    QString barsTooltip;
};

CountryTileModel countryTileModel(const ServerLocation& location, const std::optional<CountryPing>& ping,
                                  bool fastest, bool english, const Strings& strings);

// ---- the request form's model --------------------------------------------------------

// The code of the table row whose Russian or English name is the text
// (trimmed, any letter case); nothing when none is.
std::optional<QString> countryCodeOfName(const QString& text);
// The codes whose Russian or English name starts with the trimmed,
// lower-cased text, in table order; none for an empty text.
QStringList countrySuggestions(const QString& text);

// The form's state without its views: what is typed and chosen, and what the
// send button may do.
class LocationRequestForm {
public:
    using RequestFunction = std::function<QCoro::Task<LocationRequestOutcome>(LocationRequestInput)>;

    QString country;
    std::optional<QString> code;
    std::optional<LocationReasonKind> reason;
    bool busy = false;
    std::optional<QString> error;

    void onCountryChanged(const QString& text);
    // A suggestion was chosen: the name in the UI language and its code.
    void chooseSuggestion(const QString& code, bool english);
    void chooseReason(LocationReasonKind kind);
    void onReasonTextChanged(const QString& text);

    LocationRequestInput input() const;
    // The catalogue's location of the code while it is not down.
    std::optional<ServerLocation> existing(const LocationsCatalog& catalog) const;
    bool sendAllowed(const LocationsCatalog& catalog) const;

private:
    QString reasonText_;
};

// ---- the dialog -----------------------------------------------------------------------

class LocationPickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit LocationPickerDialog(AppController& controller, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class View { picker, request, done };

    // Brings the current view up to the controller.
    void rebuild();
    void showPicker();
    void showDone(const QString& country);
    // The form for a country the catalogue lacks (the picker's request link).
    void showRequest();
    void selectLocation(std::optional<QString> code);
    void setBody(QWidget* body);
    void fitToWindow();
    void followTheme();
    void centreOnWindow();

    // Handed on to the views the dialog builds as it goes.
    AppController& controller_;
    ScreenFacade& screen_;
    LocationsFacade& locations_;
    View view_ = View::picker;
    QPointer<QWidget> body_;
    // The scrolling content of the current view, whose height the dialog follows.
    QPointer<QWidget> fitted_;
};

// Records the click, starts a catalogue refresh and a ping round (neither
// awaited) and shows the dialog; it deletes itself when closed.
LocationPickerDialog* showLocationPicker(QWidget* context, AppController& controller);
