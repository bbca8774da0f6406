#pragma once

struct AppServices;
class IDeviceId;
class Navigator;
class ShutdownSteps;

// The route table: which widget each screen is. This is the one place where
// screens are registered; a screen's factory receives the application's
// facilities from here.
void registerRoutes(Navigator &navigator, const AppServices &services, IDeviceId &deviceId,
                    ShutdownSteps &shutdownSteps);
