// Where Config.ini and TextFileName.txt live.
//
// Beside the program, as the servers' operators keep it: a folder of their
// own that they unpacked or built. A program installed by the system's
// package manager lives in a system folder that its user may not write, so
// it keeps them in the user's configuration folder instead; an empty save
// folder then means that folder too, since it is where the run's settings
// went (the save folder defaults to the settings' folder).
#pragma once

#include <string>
#include <string_view>

namespace razere {

// The folders an installed program lives in (POSIX, no trailing separator).
bool IsSystemProgramFolder(std::string_view programFolder);

// The settings folder, with a trailing separator, for a program in
// `programFolder`: that folder itself, or for a system folder
// `xdgConfigHome`/razere/ when it is an absolute path (a relative one is
// ignored, as the base directory rules say), else `home`/.config/razere/.
// Without either the program's folder stays: writing there reports the
// failure. Windows programs always keep the program's folder.
std::string SettingsFolderFor(std::string_view programFolder, std::string_view xdgConfigHome, std::string_view home);

// For this process: the folder of its executable (the working folder when
// the platform cannot tell) through SettingsFolderFor with the environment.
// A user's folder chosen here is made when missing, so that the first run
// can write Config.ini into it.
std::string SettingsFolder();

}  // namespace razere
