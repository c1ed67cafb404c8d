// The picker's figures and tiles, and the dialog that switches between the
// picker, the request form and its confirmation.
#include "ui/screens/location_picker.h"

#include "ui/screens/location_picker_views.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "core/shared_task.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/form_palette.h"
#include "ui/widgets/retire_widget.h"
#include "ui/widgets/window_scrim.h"

#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

// ---- signal figures -------------------------------------------------------------

std::optional<int> locationSignalBars(std::optional<LocationLoad> load, std::optional<int> ms)
{
    if (ms)
        return *ms <= 200 ? 3 : *ms <= 400 ? 2 : 1;
    if (!load)
        return std::nullopt;
    return *load == LocationLoad::high ? 2 : 3;
}

QColor pingColor(const StatusColors& palette, int ms)
{
    return ms <= 200 ? palette.success : ms <= 400 ? palette.warn : palette.error;
}

QColor pingColor(const QWidget* context, int ms)
{
    return pingColor(StatusColors::of(context), ms);
}

// ---- the picker's model -----------------------------------------------------------

std::optional<QString> fastestLocation(const LocationsCatalog& catalog, const std::optional<PingRound>& pings)
{
    if (!pings)
        return std::nullopt;
    QStringList measured;
    for (const ServerLocation& location : catalog.locations()) {
        if (location.status == LocationStatus::down)
            continue;
        const std::optional<CountryPing> ping = (*pings)[location.code];
        if (ping && ping->ms())
            measured << location.code;
    }
    if (measured.size() < 2)
        return std::nullopt;
    return pings->fastestOf(measured);
}

int pickerColumns(double availableWidth)
{
    return availableWidth >= 420 ? 2 : 1;
}

QString locationDisplayName(const ServerLocation& location, bool english)
{
    return english && location.nameEn ? *location.nameEn : location.nameRu;
}

std::optional<QString> locationCity(const ServerLocation& location, bool english)
{
    if (english && location.cityEn)
        return location.cityEn;
    return location.cityRu;
}

namespace {

QString loadText(const Strings& strings, LocationLoad load)
{
    switch (load) {
    case LocationLoad::low: return strings.get(QStringLiteral("loc_load_low"));
    case LocationLoad::mid: return strings.get(QStringLiteral("loc_load_mid"));
    case LocationLoad::high: return strings.get(QStringLiteral("loc_load_high"));
    }
    return {};
}

}  // namespace

CountryTileModel countryTileModel(const ServerLocation& location, const std::optional<CountryPing>& ping,
                                  bool fastest, bool english, const Strings& strings)
{
    CountryTileModel m;
    m.title = locationDisplayName(location, english);
    m.down = location.status == LocationStatus::down;
    m.load = location.load;
    if (!m.load && location.status == LocationStatus::busy)
        m.load = LocationLoad::high;
    const std::optional<PingError> error = ping ? ping->error() : std::nullopt;
    m.failed = !m.down && ping && error && *error != PingError::intercepted;

    const std::optional<QString> city = locationCity(location, english);
    if (m.down) {
        m.subtitle = strings.get(QStringLiteral("loc_down"));
    } else if (m.failed) {
        m.subtitle = strings.get(QStringLiteral("loc_ping_none"));
        m.subtitleTone = TileTone::warn;
    } else if (fastest) {
        m.subtitle = strings.get(QStringLiteral("loc_fastest"));
        m.subtitleTone = TileTone::success;
        m.subtitleBold = true;
    } else if (city) {
        m.subtitle = city;
    } else if (m.load) {
        m.subtitle = loadText(strings, *m.load);
    }

    if (m.down)
        return m;
    if (ping && ping->ms()) {
        m.pingMs = ping->ms();
        m.pingText = strings.fill(QStringLiteral("loc_ping_ms"), QStringLiteral("ms"), *m.pingMs);
    }
    m.bars = m.failed ? std::optional<int>(0) : locationSignalBars(m.load, m.pingMs);
    if (m.bars) {
        static const char* kBarKeys[] = {"loc_ping_none", "loc_signal_poor", "loc_signal_ok", "loc_signal_good"};
        m.barsTooltip = strings.get(QString::fromLatin1(kBarKeys[std::clamp(*m.bars, 0, 3)]));
        if (m.load)
            m.barsTooltip += QStringLiteral(" · ") + loadText(strings, *m.load);
    }
    return m;
}

// ---- the request form's model --------------------------------------------------------

void LocationRequestForm::onCountryChanged(const QString& text)
{
    country = text;
    code = countryCodeOfName(text);
    error.reset();
}

void LocationRequestForm::chooseSuggestion(const QString& chosen, bool english)
{
    country = countryTableName(chosen, english).value_or(chosen);
    code = chosen;
    error.reset();
}

void LocationRequestForm::chooseReason(LocationReasonKind kind)
{
    reason = kind;
    error.reset();
}

void LocationRequestForm::onReasonTextChanged(const QString& text)
{
    reasonText_ = text;
    error.reset();
}

LocationRequestInput LocationRequestForm::input() const
{
    return LocationRequestInput{country, code, reason, reasonText_};
}

std::optional<ServerLocation> LocationRequestForm::existing(const LocationsCatalog& catalog) const
{
    if (!code)
        return std::nullopt;
    std::optional<ServerLocation> location = catalog.byCode(code);
    if (!location || location->status == LocationStatus::down)
        return std::nullopt;
    return location;
}

bool LocationRequestForm::sendAllowed(const LocationsCatalog& catalog) const
{
    return !input().problem() && !existing(catalog) && !busy;
}

// ---- the dialog -----------------------------------------------------------------------

LocationPickerDialog::LocationPickerDialog(AppController& controller, QWidget* parent)
    : QDialog(parent),
      controller_(controller),
      screen_(facadeOf<ScreenFacade>(controller)),
      locations_(facadeOf<LocationsFacade>(controller))
{
    setObjectName(QStringLiteral("loc_picker"));
    setModal(true);
    // A rounded panel over the dimmed window, drawn without translucency.
    setWindowFlag(Qt::FramelessWindowHint);
    QPointer<LocationPickerDialog> self(this);
    WindowScrim::present(this, this, {24, [self]() -> PanelShadow {
                                          if (!self)
                                              return {};
                                          const bool dark = AppTheme::of(self).brightness == Brightness::dark;
                                          return {dark ? QColor::fromRgba(0x66000000u) : QColor::fromRgba(0x1F101828u),
                                                  8, 24};
                                      }});
    fitToWindow();
    // It follows its window's size and place.
    if (parent && parent->window())
        parent->window()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The picker follows the facts it shows: the catalogue, the choice, the
    // pings and the link in use, whether a request may be sent (a session),
    // and the language of its texts.
    const auto follow = [this] { rebuild(); };
    locations_.connectPickerFacts(this, follow);
    facadeOf<AccountFacade>(controller).connectSignedInChanged(this, follow);
    facadeOf<SettingsFacade>(controller).connectLanguageChanged(this, follow);
    rebuild();
}

void LocationPickerDialog::showPicker()
{
    view_ = View::picker;
    setBody(nullptr);
    rebuild();
}

void LocationPickerDialog::showRequest()
{
    view_ = View::request;
    auto* view = new RequestView(controller_, this);
    view->setRequestFunction(
        [this](LocationRequestInput input) { return locations_.requestLocation(std::move(input)); });
    connect(view, &RequestView::back, this, &LocationPickerDialog::showPicker);
    connect(view, &RequestView::done, this, &LocationPickerDialog::showDone);
    connect(view, &RequestView::closeRequested, this, &QDialog::reject);
    setBody(view);
}

void LocationPickerDialog::showDone(const QString& country)
{
    view_ = View::done;
    auto* view = new DoneView(screen_.strings(), country, this);
    connect(view, &DoneView::closeRequested, this, &QDialog::accept);
    setBody(view);
}

void LocationPickerDialog::rebuild()
{
    // The form keeps what the user typed; only the picker follows the controller.
    if (view_ == View::request) {
        if (auto* view = qobject_cast<RequestView*>(body_.data()))
            view->refresh();
        return;
    }
    if (view_ != View::picker)
        return;
    // The picker is built once and then follows the controller in place.
    if (auto* picker = qobject_cast<PickerView*>(body_.data())) {
        picker->refresh();
        return;
    }
    auto* view = new PickerView(controller_, this);
    connect(view, &PickerView::selected, this, &LocationPickerDialog::selectLocation);
    connect(view, &PickerView::requestOpened, this, &LocationPickerDialog::showRequest);
    connect(view, &PickerView::closeRequested, this, &QDialog::reject);
    setBody(view);
}

void LocationPickerDialog::selectLocation(std::optional<QString> code)
{
    // The dialog goes first; the switch then runs on its own.
    accept();
    startDetached(locations_.selectServerLocation(std::move(code)), screen_.logSink(), QStringLiteral("select location"));
}

void LocationPickerDialog::fitToWindow()
{
    // As wide as it may be: 640, 24 px from the window's sides; at most 90 %
    // of the window's height, 24 px from its top and bottom.
    const QWidget* parent = parentWidget();
    const double k = UiScaleBox::scaleOf(parent);
    const QWidget* window = parent ? parent->window() : nullptr;
    const int width = window ? int(std::max(280.0, std::min(640 * k, window->width() - 48.0))) : int(640 * k);
    setMinimumWidth(width);
    setMaximumWidth(width);
    const int limit = window ? int(std::max(240.0, std::min(window->height() * 0.9, window->height() - 48.0)))
                             : QWIDGETSIZE_MAX;
    // As high as its content up to the limit; only past that does the
    // view's column scroll (a scroll view alone asks for a small box,
    // whatever it holds).
    int wanted = limit;
    auto* area = body_ ? body_->findChild<QScrollArea*>(QStringLiteral("loc_picker_scroll")) : nullptr;
    if (area && area->widget() && body_->layout()) {
        QWidget* inner = area->widget();
        const int natural = inner->hasHeightForWidth() ? inner->heightForWidth(width) : inner->sizeHint().height();
        // The column as laid out with the scroll view at that height. The
        // scroll view itself is not touched: resizing it, even for a moment,
        // would throw away where the user had scrolled to.
        QLayout* column = body_->layout();
        const int asked = column->hasHeightForWidth() ? column->totalHeightForWidth(width)
                                                      : column->totalSizeHint().height();
        const int areaAsks = area->sizeHint().expandedTo(area->minimumSizeHint()).height();
        wanted = asked - areaAsks + natural;
    } else if (body_ && body_->layout()) {
        // A view without a scrolling column (the confirmation): as high as it is.
        QLayout* column = body_->layout();
        wanted = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    }
    const int height = std::min(wanted, limit);
    setMinimumHeight(height);
    setMaximumHeight(height);
}

void LocationPickerDialog::followTheme()
{
    // The form's stock fields and labels take their colours from the palette:
    // it follows the window's theme (a dark window gets a dark form).
    setPalette(formPalette(AppTheme::of(this), palette()));
    update();
}

bool LocationPickerDialog::event(QEvent* event)
{
    if (event->type() == themeChangeEventType()) {
        followTheme();
        // The tiles' ping and status inks are the new theme's.
        rebuild();
    }
    return QDialog::event(event);
}

void LocationPickerDialog::centreOnWindow()
{
    WindowScrim::place(this);
}

bool LocationPickerDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The view's content changed what it holds (tiles, an error line, the
    // suggestions): the dialog takes its new height.
    if (event->type() == QEvent::LayoutRequest && watched == fitted_.data() && isVisible()) {
        fitToWindow();
        centreOnWindow();
        return false;
    }
    if (isVisible() && parentWidget() && watched == parentWidget()->window() &&
        event->type() == QEvent::Resize) {
        fitToWindow();
        adjustSize();
        centreOnWindow();
    }
    return QDialog::eventFilter(watched, event);
}

void LocationPickerDialog::showEvent(QShowEvent* event)
{
    followTheme();
    fitToWindow();
    centreOnWindow();
    QDialog::showEvent(event);
}

void LocationPickerDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    WindowScrim::paintBackdrop(p, this);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::of(this).pageBackground);
    p.drawRoundedRect(QRectF(rect()), 24 * UiScaleBox::scaleOf(this), 24 * UiScaleBox::scaleOf(this));
}

void LocationPickerDialog::setBody(QWidget* body)
{
    // The old view may be the sender of this switch.
    retireWidget(body_);
    body_ = body;
    if (body) {
        layout()->addWidget(body);
        body->show();
        if (auto* area = body->findChild<QScrollArea*>(QStringLiteral("loc_picker_scroll")); area && area->widget()) {
            fitted_ = area->widget();
            fitted_->installEventFilter(this);
        }
        if (isVisible()) {
            fitToWindow();
            centreOnWindow();
        }
    }
}

LocationPickerDialog* showLocationPicker(QWidget* context, AppController& controller)
{
    ScreenFacade& screen = facadeOf<ScreenFacade>(controller);
    LocationsFacade& locations = facadeOf<LocationsFacade>(controller);
    screen.noteUiClick(QStringLiteral("location_open"), QStringLiteral("home"));
    startDetached(locations.refreshLocations(QStringLiteral("окно"), true), screen.logSink(),
                  QStringLiteral("refresh locations"));
    startDetached(locations.measureLocationPings(QStringLiteral("окно")), screen.logSink(),
                  QStringLiteral("measure location pings"));
    auto* dialog = new LocationPickerDialog(controller, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}
