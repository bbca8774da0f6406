#pragma once

#include "CallFeedback.h"
#include "RecordingServices.h"
#include "ScriptedBackend.h"
#include "TestSettings.h"

#include "base/ShutdownSteps.h"
#include "home/MyHomePageState.h"
#include "tunnel/Tunnel.h"
#include "tunnel/V2RayCore.h"
#include "tunnel/LocalProxy.h"
#include "tunnel/proxy/NetworksetupSystemProxy.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

// What a test of the home state needs around it: recording facilities, a
// scripted loopback backend, the real core laid out in a private folder and
// the networksetup stand-in (first on PATH) with a state file of its own.
class HomeTestBed : public RecordingServices
{
public:
    // Once per suite.
    bool setUp()
    {
        m_feedback = std::make_unique<CallFeedback>(toast);
        // The stand-in, chosen explicitly, is found through PATH, as the real
        // tool is on macOS.
        qputenv("YUNDO_SYSTEM_PROXY", "networksetup");
        qputenv("PATH", QCoreApplication::applicationDirPath().toUtf8() + ':' + qgetenv("PATH"));
        // The tunnel journal goes to a state directory of the suite's own.
        qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
        return dir.isValid() && backend.server.listen();
    }

    // Before every case: the stand-in's default services, fresh settings,
    // a fresh HTTP client pointed at the backend, doubles with no history.
    void reset()
    {
        ++m_case;
        qputenv("NETWORKSETUP_STATE", dir.filePath(QStringLiteral("networksetup-%1.state").arg(m_case)).toUtf8());
        useTestSettings(dir.filePath(QStringLiteral("prefs-%1.ini").arg(m_case)));
        HttpUtils::resetForTesting();
        Api::setBaseUrl(backend.server.baseUrl());
        backend.reset();
        toast.calls.clear();
        navigator.clear();
        window.calls.clear();
        dialogs = ScriptedDialogs();
        opener.requested.clear();
        tray = RecordingTray();
        loginItem = RecordingLoginItem();
        ShutdownSteps::instance().clear();
    }

    // Where tunnel() lays out the core.
    QString coreDirectory() const { return dir.filePath(QStringLiteral("core")); }

    // With the stand-in's system proxy when none is given.
    std::unique_ptr<Tunnel> tunnel(std::unique_ptr<ISystemProxy> systemProxy = {})
    {
        V2RayCore::Options options;
        options.workingDirectory = coreDirectory();
        if (!systemProxy)
            systemProxy = std::make_unique<NetworksetupSystemProxy>(localProxy());
        return std::make_unique<Tunnel>(std::make_unique<V2RayCore>(options), std::move(systemProxy),
                                        shutdownSteps());
    }

    ShutdownSteps &shutdownSteps() { return ShutdownSteps::instance(); }

    QTemporaryDir dir;
    ScriptedBackend backend;

private:
    std::unique_ptr<CallFeedback> m_feedback;
    int m_case = 0;
};
