#include "ui/screens/phone_screen.h"

#include "platform/qr_code.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/icons.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/text_label.h"

#include "tarnwick/build_settings.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>

namespace {

const QString kScreen = QStringLiteral("phone");
constexpr IconGlyph kDevicesGlyph = Lucide::monitorSmartphone;
constexpr IconGlyph kArrowGlyph = Lucide::chevronRight;
constexpr double kQrSide = 208;
constexpr double kQrPadding = 20;
const QColor kDarkModule = QColor::fromRgba(0xFF161616);

// Paints one symbol over the shorter side of its area; light modules stay unpainted.
class QrPainter : public QWidget {
public:
    QrPainter(std::shared_ptr<const QrSymbol> symbol, QWidget* parent = nullptr)
        : QWidget(parent), symbol_(std::move(symbol))
    {
        setObjectName(QStringLiteral("qr_symbol"));
        setFixedSize(ipx(this, kQrSide), ipx(this, kQrSide));
    }

    // Repaints only for another symbol object.
    void setSymbol(std::shared_ptr<const QrSymbol> symbol)
    {
        if (symbol == symbol_)
            return;
        symbol_ = std::move(symbol);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const int n = symbol_ ? symbol_->width : 0;
        if (n <= 0)
            return;
        QPainter p(this);
        const double m = std::min(width(), height()) / double(n);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                if (!symbol_->dark(i, j))
                    continue;
                const int left = int(std::floor(j * m));
                const int top = int(std::floor(i * m));
                const int right = int(std::ceil((j + 1) * m));
                const int bottom = int(std::ceil((i + 1) * m));
                p.fillRect(QRect(left, top, right - left, bottom - top), kDarkModule);
            }
        }
    }

private:
    std::shared_ptr<const QrSymbol> symbol_;
};

// The white rounded box around the symbol.
class QrCard : public QWidget {
public:
    explicit QrCard(std::shared_ptr<const QrSymbol> symbol, QWidget* parent = nullptr) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        const int pad = ipx(this, kQrPadding);
        layout->setContentsMargins(pad, pad, pad, pad);
        layout->addWidget(new QrPainter(std::move(symbol)));
        setFixedSize(ipx(this, kQrSide + 2 * kQrPadding), ipx(this, kQrSide + 2 * kQrPadding));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const double r = UiScaleBox::px(this, 12);
        path.addRoundedRect(QRectF(rect()), r, r);
        p.fillPath(path, Qt::white);
    }
};

// The compact tonal button that leads to the profile tab.
KitButton* profileButton(const QString& label, std::function<void()> action, QWidget* context)
{
    const AppThemeData& theme = AppTheme::of(context);
    auto* button = new KitButton(KitButtonKind::filled, label, std::move(action));
    button->setOwnStyle(ButtonStyle{theme.scheme.secondaryContainer, theme.scheme.onSecondaryContainer, std::nullopt});
    button->setMinimumLogical({0, 32});
    button->setPaddingH(14);
    TextStyle style = theme.text.labelLarge;
    style.size = 13;
    style.weight = 600;
    button->setLabelStyle(style);
    button->setGlyph(kArrowGlyph, 16);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

// The QR group beside the steps from 600 px of content, else above them.
class CardBody : public QWidget {
public:
    CardBody(QWidget* qr, QWidget* steps, QWidget* parent = nullptr) : QWidget(parent)
    {
        layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(ipx(this, 24));
        layout_->addWidget(qr, 0, Qt::AlignHCenter | Qt::AlignTop);
        layout_->addWidget(steps, 1);
        qr_ = qr;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        const bool wide = width() >= UiScaleBox::px(this, 600);
        const auto direction = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (layout_->direction() != direction) {
            layout_->setDirection(direction);
            layout_->setAlignment(qr_, wide ? Qt::AlignTop : Qt::AlignHCenter | Qt::AlignTop);
        }
        QWidget::resizeEvent(event);
    }

private:
    QBoxLayout* layout_;
    QWidget* qr_;
};

// "https://" + the site + "/lk" for the iPhone, "/" for Android.
QString qrText(bool iphone)
{
    return QStringLiteral("https://") + QString::fromUtf8(build_settings::kMainSite) +
           (iphone ? QStringLiteral("/lk") : QStringLiteral("/"));
}

// The QR card of `text`: white, rounded, 20 px around a 208 px symbol; an
// empty zero-size box when no symbol can be made (a failure other than a
// too-long text goes to `log`).
QWidget* qrCard(const QString& text, const std::function<void(const QString&)>& log)
{
    QrEncoding encoded = encodeQr(text);
    if (!encoded.symbol) {
        // Too long for any version, or the generator failed: an empty box either way.
        if (!encoded.tooLong && log)
            log(encoded.error);
        auto* empty = new QWidget;
        empty->setFixedSize(0, 0);
        return empty;
    }
    return new QrCard(std::make_shared<const QrSymbol>(std::move(*encoded.symbol)));
}

}  // namespace

PhoneScreen::PhoneScreen(AppController& controller, PlatformPicker platformPicker, bool visible, QString title,
                         std::function<void()> onBack, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      platformPicker_(std::move(platformPicker)),
      visible_(visible),
      title_(std::move(title)),
      onBack_(std::move(onBack))
{
    setObjectName(QStringLiteral("PhoneScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    // The page shows the account's e-mail (the iPhone step asks for one) in the language
    // and the theme in use: it is made again when one of those moves.
    account_.connectAccountEmailChanged(this, [this] { refresh_->request(); });
    settings_.connectLanguageChanged(this, [this] { refresh_->request(); });
    settings_.connectThemeModeChanged(this, [this] { refresh_->request(); });
    if (visible_)
        takeWizardHint();
    rebuild();
}

bool PhoneScreen::event(QEvent* event)
{
    if (refresh_ && event->type() == themeChangeEventType())
        refresh_->request();
    return QWidget::event(event);
}

void PhoneScreen::setVisibleFlag(bool visible)
{
    const bool showing = visible && !visible_;
    visible_ = visible;
    if (showing) {
        takeWizardHint();
        rebuild();
    }
}

PhoneScreen::Stage PhoneScreen::stage() const
{
    if (!platform_)
        return Stage::platform;
    return *platform_ == WizPlatform::iphone ? Stage::iphoneApp : Stage::androidApp;
}

void PhoneScreen::takeWizardHint()
{
    const std::optional<QString> hint = signals_.installPlatform();
    if (!hint)
        return;
    signals_.setInstallPlatform(std::nullopt);
    std::optional<WizPlatform> picked;
    if (*hint == QLatin1String("android"))
        picked = WizPlatform::android;
    else if (*hint == QLatin1String("iphone"))
        picked = WizPlatform::iphone;
    if (picked) {
        platform_ = picked;
        pickedHere_ = false;
    }
}

void PhoneScreen::answerPlatform(const QString& word)
{
    if (word == QLatin1String("iphone"))
        answer(QStringLiteral("wizard_platform_iphone"), WizPlatform::iphone);
    else if (word == QLatin1String("android"))
        answer(QStringLiteral("wizard_platform_android"), WizPlatform::android);
}

void PhoneScreen::answer(const QString& button, WizPlatform platform)
{
    screen_.noteUiClick(button, kScreen);
    platform_ = platform;
    pickedHere_ = true;
    rebuild();
}

void PhoneScreen::back()
{
    const bool leave = !pickedHere_;
    platform_.reset();
    pickedHere_ = false;
    rebuild();
    if (leave && onBack_)
        onBack_();
}

void PhoneScreen::openProfileForEmail()
{
    screen_.noteUiClick(QStringLiteral("wizard_iphone_email"), kScreen);
    signals_.requestProfileTab();
}

void PhoneScreen::rebuild()
{
    const Strings s(settings_.language());
    QWidget* next = nullptr;
    switch (stage()) {
    case Stage::platform:
        next = platformStep(s);
        break;
    case Stage::iphoneApp:
        next = platformCard(s, true);
        break;
    case Stage::androidApp:
        next = platformCard(s, false);
        break;
    }
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = next;
    layout()->addWidget(next);
}

QWidget* PhoneScreen::platformStep(const Strings& s)
{
    G2Heading::Options heading;
    heading.lead = s.get(QStringLiteral("g2_install_lead"));
    QList<QWidget*> parts;
    parts << new G2Heading(title_, new G2Glyph(kDevicesGlyph, 56, G2Tone::accent), heading);
    if (platformPicker_) {
        QWidget* picker = platformPicker_([this](const QString& word) { answerPlatform(word); });
        if (picker)
            parts << picker;
    }
    // The first step goes back too: the tab decides whether that is its choose
    // view (the wizard opened over it) or the tab the user came from.
    auto* page = new G2Pane({stack(parts, 24, this)}, 760, [this] { back(); }, s.get(QStringLiteral("back")));
    page->setObjectName(QStringLiteral("wiz_platform_step"));
    return page;
}

QWidget* PhoneScreen::platformCard(const Strings& s, bool iphone)
{
    const std::optional<QString>& email = account_.accountEmail();
    const bool needEmail = iphone && (!email || email->isEmpty());
    const QString prefix = iphone ? QStringLiteral("mobile_wiz_iphone_") : QStringLiteral("mobile_wiz_android_");
    const QString keyPrefix = iphone ? QStringLiteral("wiz_iphone_") : QStringLiteral("wiz_android_");

    G2Heading::Options heading;
    heading.lead = s.get(prefix + QStringLiteral("lead"));
    auto* title = new G2Heading(s.get(prefix + QStringLiteral("title")),
                                new G2DeviceIcon(iphone ? G2Device::iphone : G2Device::android, 56), heading);

    QWidget* qr = qrCard(qrText(iphone), screen_.logSink());
    qr->setObjectName(keyPrefix + QStringLiteral("qr"));
    TextStyle captionStyle = AppTheme::of(this).text.bodyMedium;
    captionStyle.weight = 600;
    auto* caption = new TextLabel(s.get(prefix + QStringLiteral("site")), captionStyle);
    caption->setAlignment(Qt::AlignHCenter);
    auto* qrGroup = new QWidget;
    auto* qrLayout = new QVBoxLayout(qrGroup);
    qrLayout->setContentsMargins(0, 0, 0, 0);
    qrLayout->setSpacing(ipx(this, 12));
    qrLayout->addWidget(qr, 0, Qt::AlignHCenter);
    qrLayout->addWidget(caption);

    QStringList steps;
    if (iphone) {
        steps << s.get(QStringLiteral("mobile_wiz_iphone_step_open"))
              << s.get(needEmail ? QStringLiteral("mobile_wiz_iphone_step_need_email")
                                 : QStringLiteral("mobile_wiz_iphone_step_signin"))
              << s.get(QStringLiteral("mobile_wiz_iphone_step_app"));
    } else {
        steps << s.get(QStringLiteral("mobile_wiz_android_step_open"))
              << s.get(QStringLiteral("mobile_wiz_android_step_download"))
              << s.get(QStringLiteral("mobile_wiz_android_step_signin"));
    }
    auto* stepsList = new G2Steps(steps, false);
    stepsList->setObjectName(keyPrefix + QStringLiteral("steps"));
    auto* stepsGroup = new QWidget;
    auto* stepsLayout = new QVBoxLayout(stepsGroup);
    stepsLayout->setContentsMargins(0, 0, 0, 0);
    stepsLayout->setSpacing(ipx(this, 16));
    stepsLayout->addWidget(stepsList);
    if (needEmail) {
        KitButton* button = profileButton(s.get(QStringLiteral("mobile_wiz_iphone_need_email_action")),
                                          [this] { openProfileForEmail(); }, this);
        button->setObjectName(QStringLiteral("wiz_iphone_need_email_action"));
        stepsLayout->addWidget(button, 0, Qt::AlignLeft);
    }
    stepsLayout->addStretch(1);

    auto* card = new G2Card(new CardBody(qrGroup, stepsGroup), QMarginsF(28, 28, 28, 28));
    card->setObjectName(keyPrefix + QStringLiteral("card"));
    auto* note = new G2Fine(s.get(QStringLiteral("mobile_wiz_note_no_signal")));
    note->setObjectName(QStringLiteral("wiz_note_no_signal"));
    auto* help = new G2LinkButton(s.get(QStringLiteral("mobile_help")), [this] { signals_.requestSupportTab(); });
    help->setObjectName(QStringLiteral("wiz_help"));
    return new G2Pane({stack({title, card, note, help}, 20, this)}, 760, [this] { back(); },
                      s.get(QStringLiteral("back")));
}
