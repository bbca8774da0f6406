#include "screens/SplashScreen.h"

#include "base/AssetBundle.h"
#include "widgets/Navigator.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"
#include "widgets/LoadingSpinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

namespace {

std::chrono::milliseconds s_delayOverride{0};

constexpr int kLogoSide = 56;

// The logo at the size it is shown. The build renders it at that size for
// one and two device pixels per point, as bare pixels, so the splash's first
// frame decodes and scales nothing; at other ratios the 256-pixel logo is
// scaled down. Read as an image, not loaded as a pixmap by name: that would
// keep it in the pixmap cache long after the splash is gone.
QPixmap logoPixmap(qreal ratio)
{
    const QSize shown = QSize(kLogoSide, kLogoSide) * ratio;
    QImage image;
    if (ratio == 1.0 || ratio == 2.0)
        image = Icons::readPixels(
            AssetBundle::path(QStringLiteral("assets/splash/yundologo-%1.argb32").arg(shown.width())), shown);
    if (image.size() != shown)
        image = Icons::read(AssetBundle::path(QStringLiteral("assets/yundologo.png")))
                    .scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QLabel *brandLabel(const QString &text, const QString &objectName, QWidget *parent, bool brandFont)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    if (brandFont)
        font.setFamilies({QStringLiteral("FZDaLTJ"), font.family()});
    font.setPixelSize(30);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: black;"));
    return label;
}

} // namespace

SplashScreen::SplashScreen(Navigator &navigator, QWidget *parent)
    : QWidget(parent)
    , m_navigator(navigator)
{
    setObjectName(QStringLiteral("splashScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#splashScreen { background: white; }"));

    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("splashLogo"));
    logo->setPixmap(logoPixmap(devicePixelRatioF()));

    auto *logoRow = new QHBoxLayout;
    logoRow->setSpacing(8);
    logoRow->addStretch();
    logoRow->addWidget(logo);
    logoRow->addWidget(brandLabel(QStringLiteral("云豆"), QStringLiteral("splashBrand"), this, true));
    logoRow->addWidget(brandLabel(QStringLiteral("VPN"), QStringLiteral("splashVpn"), this, false));
    logoRow->addStretch();

    auto *spinner = new LoadingSpinner(Colors::yellow(), 56, this);
    spinner->setObjectName(QStringLiteral("splashSpinner"));

    auto *text = new QLabel(QStringLiteral("正在加载服务器线路信息."), this);
    text->setObjectName(QStringLiteral("splashText"));
    text->setStyleSheet(QStringLiteral("color: grey; font-size: 14px;"));
    text->setAlignment(Qt::AlignCenter);

    auto *column = new QVBoxLayout(this);
    column->addStretch();
    column->addLayout(logoRow);
    column->addSpacing(48);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    column->addWidget(text);
    column->addStretch();
}

void SplashScreen::setDelayForTesting(std::chrono::milliseconds delay)
{
    s_delayOverride = delay;
}

std::chrono::milliseconds SplashScreen::delay()
{
    return s_delayOverride.count() > 0 ? s_delayOverride : kDefaultDelay;
}

void SplashScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    QTimer::singleShot(delay(), this, [this] {
        m_navigator.replace(Screen::Home, Navigator::Transition::ScaleIn);
    });
}
