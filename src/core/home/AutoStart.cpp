/*
 * Links the desktop's login item with a stored proxy mode. recordSessionEnd writes the mode, or
 * removes the key when nothing was accelerating; modeToResume reads it back after a start at
 * login, taking the missing key as "was not accelerating". The start-at-login mark is used up by
 * the first call that finds a signed-in user.
 */
#include "home/AutoStart.h"

#include "platform/ILoginItem.h"
#include "platform/IToast.h"
#include "utils/AppCommon.h"
#include "utils/SettingsStore.h"
#include "utils/StorageKeys.h"

#include <QDebug>
#include <QPointer>

AutoStart::AutoStart(AppServices services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

void AutoStart::toggle()
{
    // The current state is asked of the login item on each call, so no copy kept here can go
    // stale.
    const bool enable = !m_services.loginItem.isEnabled();
    const Result<> done = m_services.loginItem.setEnabled(enable);
    if (!done) {
        qWarning().noquote() << QStringLiteral("[LoginItem] 开机自动启动设置失败：") + done.error();
        m_services.toast.showError(QStringLiteral("开机自动启动设置失败"));
    }
}

QCoro::Task<> AutoStart::recordSessionEnd(std::optional<ProxyMode> accelerating)
{
    if (accelerating) {
        qDebug().noquote() << QStringLiteral("[Autostart] 记录：退出时正在加速");
        // Stored as the mode's number in text: "1" for Smart, "2" for Global.
        co_await AppCommon::setStorage(StorageKeys::kLastSessionMode, QString::number(wireValue(*accelerating)));
    } else {
        co_await SettingsStore::instance().remove(StorageKeys::kLastSessionMode);
    }
}

QCoro::Task<std::optional<ProxyMode>> AutoStart::modeToResume()
{
    if (!m_services.loginItem.startedAtLogin())
        co_return std::nullopt;
    // This object can be destroyed while a storage read is awaited, so self is tested after each
    // wait before a member is touched.
    QPointer<AutoStart> self(this);
    // Without a login the home screen hands over to the login screen; the
    // home screen after the sign-in acts on the start at login instead.
    const bool signedIn = (co_await AppCommon::getStorage(StorageKeys::kUserToken)).has_value();
    // The mark is tested again because another call may have used it up during the wait.
    if (!self || !signedIn || !m_services.loginItem.startedAtLogin())
        co_return std::nullopt;
    // Cleared before the next wait, so that an overlapping call cannot resume a second time.
    m_services.loginItem.forgetStartedAtLogin();
    const std::optional<QString> mode = co_await AppCommon::getStorage(StorageKeys::kLastSessionMode);
    if (!self)
        co_return std::nullopt;
    if (!mode) {
        qDebug().noquote() << QStringLiteral("[Autostart] 上次退出时未在加速，不自动开启加速");
        co_return std::nullopt;
    }
    // Only "2" gives Global; any other stored text falls back to Smart.
    co_return *mode == QString::number(wireValue(ProxyMode::Global)) ? ProxyMode::Global : ProxyMode::Smart;
}
