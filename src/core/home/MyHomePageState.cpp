/*
 * Joins the connection, the tray menu, the version check and the window events behind the home
 * screen. The connection's changes are passed on as stateChanged, while the power button and mode
 * selector act on the connection. None of these pieces is started by the constructor: initState
 * has to be called once afterwards. From then on a closed window is only hidden, as long as close
 * prevention is on.
 */
#include "home/MyHomePageState.h"

#include "platform/IDialogs.h"
#include "platform/IToast.h"

#include <QPointer>

MyHomePageState::MyHomePageState(AppServices services, std::unique_ptr<Tunnel> tunnel,
                                 ShutdownSteps &shutdownSteps, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_versionCheck(services)
    , m_autoStart(services)
    , m_connection(services, std::move(tunnel), shutdownSteps, m_autoStart)
    , m_trayMenu(services, m_connection, m_autoStart)
{
    connect(&m_connection, &Connection::stateChanged, this, &MyHomePageState::stateChanged);
}

MyHomePageState::~MyHomePageState()
{
    // Only initState sets m_listening, so a state that was never started removes no listener.
    if (m_listening)
        m_services.windowManager.removeListener(this);
}

void MyHomePageState::initState()
{
    m_trayMenu.start();
    m_services.windowManager.addListener(this);
    m_listening = true;
    _init();
    m_versionCheck.run();
    m_connection.start();
}

QCoro::Task<> MyHomePageState::_init()
{
    QPointer<MyHomePageState> self(this);
    co_await m_services.windowManager.setPreventClose(true);
    if (self)
        Q_EMIT stateChanged();
}

QCoro::Task<> MyHomePageState::pressBtn()
{
    if (m_connection.isConnected())
        co_await m_connection.closeVpn();
    else
        m_connection.getV2rayInfoAndOpen();
}

QCoro::Task<> MyHomePageState::selectV2rayTypeOptions()
{
    if (m_connection.isConnected()) {
        m_services.toast.showInfo(QStringLiteral("请先关闭加速后切换模式"));
        co_return;
    }
    QPointer<MyHomePageState> self(this);
    const QStringList modes{modeName(ProxyMode::Smart), modeName(ProxyMode::Global)};
    const auto choice = co_await m_services.dialogs.actionSheet(QStringLiteral("请选择加速类型"), modes,
                                                                QStringLiteral("取消"));
    // The answer is a position in modes: 0 is Smart and anything else Global, so the list order
    // and this test must change together. A dismissed sheet leaves the mode alone.
    if (self && choice)
        m_connection.setV2rayType(*choice == 0 ? ProxyMode::Smart : ProxyMode::Global);
}

void MyHomePageState::onWindowClose()
{
    if (m_services.windowManager.isPreventClose())
        m_services.windowManager.hide();
}
