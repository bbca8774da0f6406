/*
 * Builds the bar's title and two buttons once, then recolours them in setConnected whenever the
 * connection state changes. Clicks go straight to m_state, which does the work behind both
 * buttons. The title is coloured through its palette and the buttons through a style sheet, both
 * from the static colour functions.
 */
#include "widgets/LogoBar.h"

#include "widgets/Colors.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QPushButton *makeButton(QWidget *parent, const QString &objectName, const QString &iconAsset, const QString &text)
{
    auto *button = new QPushButton(Icons::tintedIcon(iconAsset, Colors::yellow(), {18, 18}), text, parent);
    button->setObjectName(objectName);
    button->setIconSize({18, 18});
    button->setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a mouse click does not move the keyboard focus to it.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// The focus rule is appended after the base rule, so it has to travel with every restyle:
// setStyleSheet replaces the whole sheet.
QString buttonStyle(const QColor &background)
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                          " border-radius: 8px; padding: 7px 12px; font-size: 14px; font-weight: 500; }")
        .arg(Colors::css(background))
        + Colors::focusRule(QStringLiteral("QPushButton"));
}

} // namespace

QColor LogoBar::titleColor(bool isConnected)
{
    return isConnected ? Colors::gray() : QColor(Qt::white);
}

QColor LogoBar::buttonColor(bool isConnected)
{
    // The top byte is the alpha: 0x66 is 102 of 255, so black at 40% lets what lies behind show
    // through. fromRgba is needed because the plain QColor(QRgb) constructor ignores alpha.
    return isConnected ? QColor::fromRgba(0x66000000) : Colors::darkSurface();
}

LogoBar::LogoBar(bool isConnected, const AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_state(services)
    , m_isConnected(!isConnected)
    , m_title(new QLabel(QStringLiteral("云豆VPN"), this))
    , m_home(makeButton(this, QStringLiteral("logoBarHomeButton"), Icons::kMembershipCard, QStringLiteral(" 首页")))
    , m_logout(makeButton(this, QStringLiteral("logoBarLogoutButton"), Icons::kLogout, QStringLiteral("退出")))
{
    setObjectName(QStringLiteral("logoBar"));

    m_title->setObjectName(QStringLiteral("logoBarTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::Black);
    m_title->setFont(titleFont);
    connect(m_home, &QPushButton::clicked, &m_state, &LogoBarState::openWebsite);
    connect(m_logout, &QPushButton::clicked, &m_state, &LogoBarState::confirmLogout);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->addStretch();
    row->addWidget(m_title);
    row->addStretch();
    row->addWidget(m_home);
    row->addStretch();
    row->addWidget(m_logout);
    row->addStretch();

    // The initialiser stored the opposite state on purpose; with the real one, setConnected would
    // return early and leave the bar without its first colours.
    setConnected(isConnected);
}

void LogoBar::setConnected(bool isConnected)
{
    // Setting a style sheet makes Qt restyle the widget, so a repeated state is dropped here.
    if (m_isConnected == isConnected)
        return;
    m_isConnected = isConnected;
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, titleColor(isConnected));
    m_title->setPalette(palette);
    const QString style = buttonStyle(buttonColor(isConnected));
    m_home->setStyleSheet(style);
    m_logout->setStyleSheet(style);
}
