#pragma once
// The per-user setting PrevActive: the list position of the profile of the last sync
// run, as decimal text, in QSettings(IniFormat, UserScope, "Brastovick"), group
// "Tessarine".

#include <QString>

namespace tess {

inline constexpr const char* kSettingsApp = "Brastovick";
inline constexpr const char* kSettingsSection = "Tessarine";
inline constexpr const char* kPrevActiveKey = "PrevActive";

// The stored text, or "-1" when there is none.
QString ReadPrevActive();
// Raises ErrorValue 70 when the settings file cannot be written, 75 when it cannot be
// read as a settings file.
void WritePrevActive(int index);

}  // namespace tess
