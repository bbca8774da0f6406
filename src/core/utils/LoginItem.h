#pragma once

#include "platform/ILoginItem.h"

#include <QString>

// The login item of this platform: an XDG autostart entry on Linux
// ($XDG_CONFIG_HOME/autostart/yundo-vpn.desktop), a per-user LaunchAgent on
// macOS (~/Library/LaunchAgents/com.yundovpn.client.plist). Both start this
// executable with --autostart.
class LoginItem final : public ILoginItem
{
public:
    static inline const QString kAutostartOption = QStringLiteral("--autostart");

    // program: the executable the entry starts (the running one by default).
    explicit LoginItem(bool startedAtLogin = false, QString program = {});

    bool isEnabled() const override;
    Result<> setEnabled(bool enabled) override;
    bool startedAtLogin() const override { return m_startedAtLogin; }
    void forgetStartedAtLogin() override { m_startedAtLogin = false; }
    // The process was started with --autostart.
    void markStartedAtLogin() { m_startedAtLogin = true; }

    // Where the entry lives on this platform.
    static QString entryPath();
    // The entry's whole text for this program.
    static QByteArray entryText(const QString &program);

private:
    QString program() const;

    bool m_startedAtLogin;
    QString m_program;
};
