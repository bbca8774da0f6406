#pragma once

class EventBus;

// The application-wide event bus, created on first use.
namespace GlobalConfig {

EventBus &eventBus();

} // namespace GlobalConfig
