#pragma once

#include <functional>
#include <memory>

struct AppServices;
class IDeviceId;
class Navigator;
class ShutdownSteps;
class Tunnel;

// Makes the tunnel of each home screen.
using TunnelFactory = std::function<std::unique_ptr<Tunnel>()>;

// The route table: which widget each screen is. This is the one place where
// screens are registered; a screen's factory receives the application's
// facilities from here.
void registerRoutes(Navigator &navigator, const AppServices &services, IDeviceId &deviceId,
                    ShutdownSteps &shutdownSteps, TunnelFactory makeTunnel);
