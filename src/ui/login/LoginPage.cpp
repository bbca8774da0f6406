/*
 * Fills the page with one login form, configured by the page's state, and passes the keyboard
 * focus on to it.
 */
#include "login/LoginPage.h"

#include "login/LoginPageState.h"
#include "widgets/loginform/LoginForm.h"

#include <QVBoxLayout>

LoginPage::LoginPage(const AppServices &services, IDeviceId &deviceId, QWidget *parent)
    : QWidget(parent)
    , m_state(std::make_unique<_LoginPageState>(services, deviceId))
{
    setObjectName(QStringLiteral("loginPage"));
    auto *form = new LoginForm(m_state->_config(), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    setFocusProxy(form);
    connect(m_state.get(), &_LoginPageState::stateChanged, this, qOverload<>(&QWidget::update));
}

// Defined here, where _LoginPageState is a complete type: the header only declares it, and
// unique_ptr cannot delete an incomplete type.
LoginPage::~LoginPage() = default;

QWidget *createLoginPage(const AppServices &services, IDeviceId &deviceId, QWidget *parent)
{
    return new LoginPage(services, deviceId, parent);
}
