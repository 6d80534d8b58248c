// The settings file's dialect read with inih: the reference for the settings_ini fuzz target.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvo {

/// What ParseSettingsIni (settings/settings.h) gives for `bytes`, computed with inih.
bool ParseSettingsIniWithInih(std::string_view bytes,
                              std::vector<std::pair<std::string, std::string>>& values,
                              std::string& error);

}  // namespace trelvo
