#include "home/LogoBarState.h"

#include "BuildConfig.h"
#include "platform/INavigator.h"
#include "platform/IUrlOpener.h"
#include "utils/AppCommon.h"
#include "utils/AppDialogs.h"

#include <QUrl>

LogoBarState::LogoBarState(AppServices services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

void LogoBarState::openWebsite()
{
    m_services.urlOpener.open(QUrl(BuildConfig::kWebsiteUrl));
}

void LogoBarState::confirmLogout()
{
    // The action holds only application-wide facilities: the bar may be gone
    // by the time the dialog is answered.
    INavigator *navigator = &m_services.navigator;
    AppDialogs::confirm(m_services.dialogs, QStringLiteral("确认退出登录账号吗？"), [navigator] {
        AppCommon::removeStorage(); // not waited for
        navigator->replace(Screen::Login);
    });
}
