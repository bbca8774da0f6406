#pragma once

#include "MemorySecretStore.h"

#include "utils/SettingsStore.h"

#include <QSettings>

// Makes the process-wide settings store one on this preference file, with the
// secrets kept in memory.
inline void useTestSettings(const QString &preferenceFile)
{
    SettingsStore::setInstance(std::make_unique<SettingsStore>(
        std::make_unique<QSettings>(preferenceFile, QSettings::IniFormat), std::make_unique<MemorySecretStore>()));
}
