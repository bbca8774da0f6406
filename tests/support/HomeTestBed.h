#pragma once

#include "RecordingServices.h"
#include "ScriptedBackend.h"
#include "TestSettings.h"

#include "home/MyHomePageState.h"
#include "platform/Facilities.h"
#include "platform/NetworksetupProxyReset.h"
#include "platform/ShutdownSteps.h"
#include "tunnel/V2RayCore.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"
#include "utils/system_proxy_service.h"

#include <QCoreApplication>
#include <QTemporaryDir>

// What a test of the home state needs around it: recording facilities, a
// scripted loopback backend, the real core laid out in a private folder and
// the networksetup stand-in (first on PATH) with a state file of its own.
class HomeTestBed : public RecordingServices
{
public:
    // Once per suite.
    bool setUp()
    {
        Facilities::install(&toast, &navigator);
        // The stand-in is found through PATH, as the real tool is on macOS.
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
        navigator.calls.clear();
        window.calls.clear();
        dialogs = ScriptedDialogs();
        opener.requested.clear();
        tray = RecordingTray();
        ShutdownSteps::instance().clear();
    }

    // Where tunnel() lays out the core.
    QString coreDirectory() const { return dir.filePath(QStringLiteral("core")); }

    TunnelParts tunnel()
    {
        TunnelParts parts;
        V2RayCore::Options options;
        options.workingDirectory = coreDirectory();
        parts.core = std::make_unique<V2RayCore>(options);
        parts.systemProxyService = std::make_unique<SystemProxyService>();
        parts.proxyCleaner = std::make_unique<NetworksetupProxyReset>(parts.systemProxyService->operationQueue());
        return parts;
    }

    QTemporaryDir dir;
    ScriptedBackend backend;

private:
    int m_case = 0;
};
