// The location picker and the request form: the fastest mark, the tiles'
// subtitles and bars, the columns, the flags, the request link, and the
// form's matching, blocking and sending.
#include "core/json_read.h"
#include "home_fixture.h"

#include "support/fill_recorder.h"
#include "support/picker_shows.h"
#include "support/temp_folder.h"
#include "ui/screens/location_picker.h"
#include "ui/screens/location_picker_views.h"
#include "ui/theme.h"
#include "ui/widgets/location_flag.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

ServerLocation location(const char* code, const char* ru, LocationStatus status = LocationStatus::ok,
                        std::optional<LocationLoad> load = std::nullopt, std::optional<QString> city = std::nullopt)
{
    ServerLocation l;
    l.code = code;
    l.nameRu = QString::fromUtf8(ru);
    l.status = status;
    l.load = load;
    l.cityRu = city;
    // A node, so that the picker's rounds measure the location.
    l.nodes = {LocationNode{QStringLiteral("node.%1.example.com").arg(QLatin1String(code)), 443}};
    return l;
}

CountryPing ping(const char* code, std::optional<int> ms, std::optional<PingError> error = std::nullopt)
{
    return CountryPing{code, {NodePing{QStringLiteral("node.") + code, ms, error}}};
}

TEST(PickerFastest, NeedsTwoMeasuredLocations)
{
    const LocationsCatalog catalog({location("de", "Германия"), location("nl", "Нидерланды"),
                                    location("fi", "Финляндия", LocationStatus::down)},
                                   false);
    PingRound one;
    one.countries = {ping("de", 50), ping("fi", 5)};   // the down one does not count
    EXPECT_FALSE(fastestLocation(catalog, one));
    PingRound two = one;
    two.countries << ping("nl", 30);
    EXPECT_EQ(fastestLocation(catalog, two), "nl");
    EXPECT_FALSE(fastestLocation(catalog, std::nullopt));
}

TEST(PickerTiles, SubtitlesAndBarsByStatusAndPing)
{
    const Strings s(AppLanguage::ru);
    const ServerLocation busy = location("de", "Германия", LocationStatus::busy);
    CountryTileModel m = countryTileModel(busy, std::nullopt, false, false, s);
    EXPECT_EQ(m.bars, 2);                                  // busy without a load counts as high
    EXPECT_EQ(m.subtitle, s.get("loc_load_high"));
    m = countryTileModel(busy, ping("de", 120), false, false, s);
    EXPECT_EQ(m.bars, 3);                                  // a time beats the load
    EXPECT_EQ(m.pingText, s.fill("loc_ping_ms", "ms", 120));

    const ServerLocation city = location("nl", "Нидерланды", LocationStatus::ok, LocationLoad::low, "Амстердам");
    m = countryTileModel(city, ping("nl", std::nullopt, PingError::timeout), false, false, s);
    EXPECT_TRUE(m.failed);
    EXPECT_EQ(m.subtitle, s.get("loc_ping_none"));
    EXPECT_EQ(m.subtitleTone, TileTone::warn);
    EXPECT_EQ(m.bars, 0);
    EXPECT_FALSE(m.pingText);

    m = countryTileModel(city, ping("nl", std::nullopt, PingError::intercepted), false, false, s);
    EXPECT_FALSE(m.failed);
    EXPECT_EQ(m.subtitle, "Амстердам");
    EXPECT_EQ(m.bars, 3);                                  // by the low load

    m = countryTileModel(city, ping("nl", 90), true, false, s);
    EXPECT_EQ(m.subtitle, s.get("loc_fastest"));
    EXPECT_EQ(m.subtitleTone, TileTone::success);

    const ServerLocation down = location("fi", "Финляндия", LocationStatus::down, LocationLoad::low);
    m = countryTileModel(down, ping("fi", 20), true, false, s);
    EXPECT_TRUE(m.down);
    EXPECT_EQ(m.subtitle, s.get("loc_down"));
    EXPECT_FALSE(m.bars);
    EXPECT_FALSE(m.pingText);
}

TEST(PickerFigures, BarsAndColoursByTime)
{
    EXPECT_EQ(locationSignalBars(std::nullopt, 200), 3);
    EXPECT_EQ(locationSignalBars(std::nullopt, 201), 2);
    EXPECT_EQ(locationSignalBars(std::nullopt, 400), 2);
    EXPECT_EQ(locationSignalBars(std::nullopt, 401), 1);
    EXPECT_EQ(locationSignalBars(LocationLoad::high, std::nullopt), 2);
    EXPECT_EQ(locationSignalBars(LocationLoad::mid, std::nullopt), 3);
    EXPECT_FALSE(locationSignalBars(std::nullopt, std::nullopt));
    const StatusColors& p = StatusColors::light();
    EXPECT_EQ(pingColor(p, 200), p.success);
    EXPECT_EQ(pingColor(p, 201), p.warn);
    EXPECT_EQ(pingColor(p, 401), p.error);
}

struct Picker {
    HomeFixture f;
    Picker(bool requestEnabled, bool token)
    {
        f.h.restoreLocations(LocationsCatalog(
            {location("de", "Германия"), location("nl", "Нидерланды"), location("fi", "Финляндия")}, requestEnabled));
        if (token)
            f.session();
    }
};

TEST(PickerView, ColumnsAtTheBreakpoint)
{
    Picker p(false, false);
    PickerView view(p.f.h.controller());
    // Shown, so a resize reaches the view at once (a hidden one only gets it when shown).
    view.show();
    auto* de = view.findChild<QWidget*>("loc_tile_de");
    auto* nl = view.findChild<QWidget*>("loc_tile_nl");
    ASSERT_TRUE(de && nl);
    // The tiles get the view's width less 24 px of padding at each side.
    view.resize(419 + 48, 600);
    QApplication::processEvents();
    EXPECT_EQ(de->x(), nl->x()) << "one column";
    EXPECT_LT(de->y(), nl->y());
    view.resize(420 + 48, 600);
    QApplication::processEvents();
    EXPECT_EQ(de->y(), nl->y()) << "two columns";
    EXPECT_LT(de->x(), nl->x());
}

// Whether the view has a part with the key that it shows (the parts of the
// tiles are made once and hidden while they have nothing to show).
bool showsPart(const QWidget& view, const char* key)
{
    for (QWidget* w : view.findChildren<QWidget*>(QString::fromLatin1(key)))
        if (w->isVisibleTo(&view))
            return true;
    return false;
}

TEST(PickerView, RequestLinkOnlyWhenAllowed)
{
    Picker allowed(true, true);
    EXPECT_TRUE(showsPart(PickerView(allowed.f.h.controller()), "loc_request_open"));
    Picker noToken(true, false);
    EXPECT_FALSE(showsPart(PickerView(noToken.f.h.controller()), "loc_request_open"));
    Picker disabled(false, true);
    EXPECT_FALSE(showsPart(PickerView(disabled.f.h.controller()), "loc_request_open"));
}

namespace {

// The bars the widget paints lit, in the colour its strength reads in.
struct LitBars {
    int count = 0;
    QColor colour;
};
LitBars litBars(SignalBars* bars)
{
    FillRecorder recorder(bars->size());
    bars->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    const StatusColors& palette = StatusColors::of(bars);
    LitBars lit;
    for (const QColor& fill : recorder.fills()) {
        if (fill == palette.success || fill == palette.warn || fill == palette.error) {
            ++lit.count;
            lit.colour = fill;
        }
    }
    return lit;
}

}  // namespace

TEST(PickerView, FastestMarkAndBarsOnTheTiles)
{
    Picker p(false, false);
    PingRound round;
    round.countries = {ping("de", 150), ping("nl", 60), ping("fi", std::nullopt, PingError::refused)};
    p.f.h.measurePings(round);
    PickerView view(p.f.h.controller());
    auto* nl = view.findChild<ChoiceTile*>("loc_tile_nl");
    ASSERT_TRUE(nl);
    // The subtitle, as the tile tells assistive technology (a country tile has no pill).
    EXPECT_EQ(QAccessible::queryAccessibleInterface(nl)->text(QAccessible::Description),
              p.f.h->strings().get("loc_fastest"));
    ASSERT_TRUE(view.findChild<SignalBars*>("loc_bars_fi"));
    EXPECT_EQ(litBars(view.findChild<SignalBars*>("loc_bars_fi")).count, 0);
    EXPECT_TRUE(showsPart(view, "loc_bars_de"));
    const LitBars de = litBars(view.findChild<SignalBars*>("loc_bars_de"));
    EXPECT_EQ(de.count, 3);
    EXPECT_EQ(de.colour, StatusColors::of(&view).success);
    EXPECT_TRUE(showsPart(view, "loc_ping_nl"));
    EXPECT_FALSE(showsPart(view, "loc_ping_fi"));
}

TEST(PickerDialog, ChoosingATileClosesTheDialog)
{
    Picker p(false, false);
    LocationPickerDialog dialog(p.f.h.controller());
    dialog.show();
    // The tiles get their size once the nested layouts have run.
    QApplication::processEvents();
    auto* tile = dialog.findChild<ChoiceTile*>("loc_tile_nl");
    ASSERT_TRUE(tile);
    clickWidget(tile);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(LocationFlagView, FallbackOutsideTheSetOrWithoutAnImage)
{
    TempFolder folder;
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // "xx" has a picture too: a code outside the set never reads one.
    for (const char* code : {"de", "xk", "zw", "xx"})
        ASSERT_TRUE(image.save(folder.path() + "/" + code + ".png"));
    QDir::setSearchPaths(QStringLiteral("flags"), {folder.path()});
    // The image is red all over; the globe paints no red at its centre.
    const auto paintsTheImage = [](const QString& code) {
        LocationFlag flag(code, 32);
        flag.resize(32, 32);
        QImage shot(32, 32, QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        flag.render(&shot);
        return shot.pixelColor(16, 16) == QColor(Qt::red);
    };
    struct Case {
        const char* code;
        bool image;
    };
    for (const Case& c : {Case{"de", true}, Case{"DE", true}, Case{"xk", true}, Case{"zw", true},
                          Case{"fr", false},   // in the set, no image
                          Case{"xx", false}}) {   // outside the set
        SCOPED_TRACE(c.code);
        EXPECT_EQ(paintsTheImage(QString::fromLatin1(c.code)), c.image);
    }
    QDir::setSearchPaths(QStringLiteral("flags"), {});
}

// ---- the request form -----------------------------------------------------------------------------

TEST(RequestForm, MatchesNamesInAnyCaseAndSuggestsPrefixes)
{
    EXPECT_EQ(countryCodeOfName("  GERMANY "), "de");
    EXPECT_EQ(countryCodeOfName("германия"), "de");
    EXPECT_EQ(countryCodeOfName("Турция"), "tr");
    EXPECT_FALSE(countryCodeOfName("Герм"));
    EXPECT_EQ(countrySuggestions("Герм"), QStringList{"de"});
    EXPECT_EQ(countrySuggestions(" ge"), (QStringList{"de", "ge"}));
    EXPECT_TRUE(countrySuggestions("  ").isEmpty());
    EXPECT_EQ(countryOptions().size(), 68);
    EXPECT_EQ(countryOptions().last().code, "za");
}

TEST(RequestForm, ExistingLocationBlocksUnlessDown)
{
    LocationsCatalog catalog({location("de", "Германия")}, true);
    LocationRequestForm form;
    form.onCountryChanged("Germany");
    form.chooseReason(LocationReasonKind::games);
    EXPECT_TRUE(form.existing(catalog));
    EXPECT_FALSE(form.sendAllowed(catalog));
    catalog = LocationsCatalog({location("de", "Германия", LocationStatus::down)}, true);
    EXPECT_FALSE(form.existing(catalog));
    EXPECT_TRUE(form.sendAllowed(catalog));
}

TEST(RequestForm, OtherNeedsThreeCharacters)
{
    const LocationsCatalog catalog;
    LocationRequestForm form;
    form.onCountryChanged("Atlantis");
    form.chooseReason(LocationReasonKind::other);
    form.onReasonTextChanged("  ab ");
    EXPECT_FALSE(form.sendAllowed(catalog));
    form.onReasonTextChanged("abc");
    EXPECT_TRUE(form.sendAllowed(catalog));
    form.busy = true;
    EXPECT_FALSE(form.sendAllowed(catalog));
}

constexpr auto kRequestPath = "/app/v1/locations/request";

// The request form open in the picker, sending through the controller to a
// scripted API answer (`status`, 204 unless set); `sent()` reads back the
// request bodies the API got.
struct RequestDialog {
    Picker p{true, true};
    LocationPickerDialog dialog{p.f.h.controller()};
    int status = 204;

    RequestDialog()
    {
        p.f.h.api[QString::fromLatin1(kRequestPath)] = [this] {
            const QString body =
                status == 429 ? QStringLiteral(R"({"code":"rate_limited","context":{"retry_after_s":60}})") : QString();
            return AppControllerPorts::answer(HttpResult{status, body, {}});
        };
        dialog.show();
        // The picker's own way to the form: its request link.
        auto* open = find<QAbstractButton>("loc_request_open");
        EXPECT_TRUE(open && open->isVisibleTo(&dialog));
        if (open)
            open->click();
        EXPECT_EQ(pickerShows(&dialog), PickerShows::request);
    }
    template <class T>
    T* find(const char* name) { return dialog.findChild<T*>(name); }
    void type(const QString& country)
    {
        typeInto(find<QLineEdit>("loc_request_country"), country);
        find<QPushButton>("loc_reason_games")->click();
    }
    void send()
    {
        auto* button = find<QAbstractButton>("loc_request_send");
        button->click();
        // Until the answer is in: the done view, or the form ready again.
        for (int i = 0; i < 20 && pickerShows(&dialog) == PickerShows::request && !button->isEnabled(); ++i)
            p.f.h.drain();
    }
    QList<Json> sent() const
    {
        QList<Json> bodies;
        for (const ControllerHarness::ApiCall& call : p.f.h.apiCalls) {
            if (call.method != QLatin1String("POST") || call.url.path() != QLatin1String(kRequestPath))
                continue;
            const auto body = json_read::parse(call.body.value_or(QString()).toUtf8());
            bodies << body.value_or(Json());
        }
        return bodies;
    }
};

// The form sends through the controller, as the program wires it: one POST and its log line.
TEST(RequestView, TheFormSendsThroughTheControllerByDefault)
{
    Picker p{true, true};
    p.f.h.api[QStringLiteral("/app/v1/locations/request")] = [] {
        return AppControllerPorts::answer(HttpResult{204, {}, {}});
    };
    LocationPickerDialog dialog{p.f.h.controller()};
    dialog.show();
    auto* open = dialog.findChild<QAbstractButton*>("loc_request_open");
    ASSERT_NE(open, nullptr);
    open->click();
    typeInto(dialog.findChild<QLineEdit*>("loc_request_country"), QStringLiteral("Atlantis"));
    dialog.findChild<QPushButton*>("loc_reason_games")->click();
    dialog.findChild<QAbstractButton*>("loc_request_send")->click();
    for (int i = 0; i < 20 && pickerShows(&dialog) != PickerShows::done; ++i)
        p.f.h.drain();
    EXPECT_EQ(pickerShows(&dialog), PickerShows::done);
    int posts = 0;
    for (const ControllerHarness::ApiCall& call : p.f.h.apiCalls)
        posts += call.method == QLatin1String("POST") && call.url.path() == QLatin1String("/app/v1/locations/request");
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(p.f.h.logged(QStringLiteral("location_request ok code=- kind=games")))
        << p.f.h.logTexts().join('\n').toStdString();
}

TEST(RequestView, RateLimitedShowsItsTextAndKeepsTheForm)
{
    RequestDialog d;
    d.status = 429;
    d.type("Atlantis");
    d.send();
    ASSERT_EQ(d.sent().size(), 1);
    EXPECT_EQ(pickerShows(&d.dialog), PickerShows::request);
    auto* error = d.find<QLabel>("loc_request_error");
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), d.p.f.h->strings().get("loc_request_rate_limited"));
    EXPECT_TRUE(d.find<QAbstractButton>("loc_request_send")->isEnabled());
    EXPECT_EQ(d.find<QLineEdit>("loc_request_country")->text(), "Atlantis");
}

TEST(RequestView, CollapsedCountryIsSentAndShown)
{
    RequestDialog d;
    d.type("  New    Atlantis  ");
    d.send();
    const QList<Json> sent = d.sent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("country", ""), "New Atlantis");
    EXPECT_EQ(sent.first().value("reasonKind", ""), "games");
    EXPECT_EQ(pickerShows(&d.dialog), PickerShows::done);
    EXPECT_EQ(d.find<QLabel>("loc_request_done_text")->text(),
              d.p.f.h->strings().fill("loc_request_done_text", "name", QStringLiteral("New Atlantis")));
}

TEST(RequestView, ExistingCountryShowsTheLineAndBlocksSending)
{
    RequestDialog d;
    d.type("германия");
    EXPECT_FALSE(d.find<QLabel>("loc_request_exists")->isHidden());
    EXPECT_FALSE(d.find<QAbstractButton>("loc_request_send")->isEnabled());
    EXPECT_TRUE(d.find<LocationFlag>("loc_request_flag"));
    d.send();
    EXPECT_TRUE(d.sent().isEmpty());
}

}  // namespace

// An open picker follows the facts it shows through their own signals: the
// controller's change notice is held back the whole time, and a ping round,
// a longer catalogue and a session still reach the tiles and the request link.
TEST(PickerDialog, AnOpenPickerFollowsItsFactsWithoutTheChangeNotice)
{
    Picker p(true, false);
    LocationPickerDialog dialog(p.f.h.controller());
    dialog.show();
    QApplication::processEvents();
    const QSignalBlocker quiet(&p.f.h.controller());
    ASSERT_FALSE(showsPart(dialog, "loc_ping_nl"));
    ASSERT_FALSE(showsPart(dialog, "loc_request_open"));

    PingRound round;
    round.countries = {ping("de", 150), ping("nl", 60)};
    p.f.h.measurePings(round);
    EXPECT_TRUE(showsPart(dialog, "loc_ping_nl"));

    p.f.h.restoreLocations(LocationsCatalog({location("de", "Германия"), location("nl", "Нидерланды"),
                                             location("fi", "Финляндия"), location("se", "Швеция")},
                                            true));
    EXPECT_TRUE(dialog.findChild<ChoiceTile*>("loc_tile_se"));

    p.f.session();
    EXPECT_TRUE(showsPart(dialog, "loc_request_open"));
}
