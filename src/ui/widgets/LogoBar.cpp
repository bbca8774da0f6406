#include "widgets/LogoBar.h"

#include "utils/AppDialogs.h"
#include "BuildConfig.h"
#include "platform/INavigator.h"
#include "platform/IUrlOpener.h"
#include "utils/AppCommon.h"
#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace {

QPushButton *makeButton(QWidget *parent, const QString &objectName, const QString &iconAsset, const QString &text,
                        const QColor &background)
{
    auto *button = new QPushButton(Icons::tintedIcon(iconAsset, Colors::yellow(), {18, 18}), text, parent);
    button->setObjectName(objectName);
    button->setIconSize({18, 18});
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                                         " border-radius: 8px; padding: 7px 12px; font-size: 14px; font-weight: 500; }")
                              .arg(Colors::css(background)));
    return button;
}

} // namespace

QColor LogoBar::titleColor(bool isConnected)
{
    return isConnected ? Colors::gray() : QColor(Qt::white);
}

QColor LogoBar::buttonColor(bool isConnected)
{
    return isConnected ? QColor::fromRgba(0x66000000) : Colors::darkSurface();
}

LogoBar::LogoBar(bool isConnected, const AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_isConnected(isConnected)
    , m_urlOpener(services.urlOpener)
    , m_dialogs(services.dialogs)
    , m_navigator(services.navigator)
{
    setObjectName(QStringLiteral("logoBar"));

    auto *title = new QLabel(QStringLiteral("云豆VPN"), this);
    title->setObjectName(QStringLiteral("logoBarTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::Black);
    title->setFont(titleFont);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, titleColor(isConnected));
    title->setPalette(palette);

    auto *home = makeButton(this, QStringLiteral("logoBarHomeButton"), Icons::kMembershipCard,
                            QStringLiteral(" 首页"), buttonColor(isConnected));
    connect(home, &QPushButton::clicked, this, &LogoBar::openWebsite);
    auto *logout = makeButton(this, QStringLiteral("logoBarLogoutButton"), Icons::kLogout, QStringLiteral("退出"),
                              buttonColor(isConnected));
    connect(logout, &QPushButton::clicked, this, &LogoBar::confirmLogout);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->addStretch();
    row->addWidget(title);
    row->addStretch();
    row->addWidget(home);
    row->addStretch();
    row->addWidget(logout);
    row->addStretch();
}

void LogoBar::openWebsite()
{
    m_urlOpener.open(QUrl(BuildConfig::kWebsiteUrl));
}

void LogoBar::confirmLogout()
{
    // The action holds only application-wide facilities: the bar itself may
    // be rebuilt while the dialog is open.
    INavigator *navigator = &m_navigator;
    AppDialogs::confirm(m_dialogs, QStringLiteral("确认退出登录账号吗？"), [navigator] {
        AppCommon::removeStorage(); // not waited for
        navigator->replace(Screen::Login);
    });
}
