/*
 * Chooses the folder that holds Config.ini. Normally this is the program's own folder. On
 * non-Windows systems, a program installed in one of the listed system bin folders uses
 * $XDG_CONFIG_HOME/razere when that is an absolute path, else $HOME/.config/razere.
 * SettingsFolderFor is the pure choice. SettingsFolder reads the environment, falls back to the
 * password entry for the home folder, and tries to create any folder other than the program's.
 */
#include "app/settings_folder.h"

#include <cstdlib>
#include <filesystem>

#include "app/settings.h"
#include "support/file_system.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace razere {
namespace {

// Keeps a lone "/" so the root folder stays a path.
std::string_view WithoutTrailingSlashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsSystemProgramFolder(std::string_view programFolder) {
  const std::string_view folder = WithoutTrailingSlashes(programFolder);
  // Only an exact match counts, so a subfolder such as "/usr/bin/tools" keeps its own settings.
  for (std::string_view system : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/games", "/usr/local/games"}) {
    if (folder == system) return true;
  }
  return false;
}

std::string SettingsFolderFor(std::string_view programFolder, std::string_view xdgConfigHome, std::string_view home) {
#if defined(_WIN32)
  (void)xdgConfigHome;
  (void)home;
#else
  if (IsSystemProgramFolder(programFolder)) {
    // A relative XDG_CONFIG_HOME is ignored and the home folder is used instead.
    if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') {
      return WithTrailingSeparator(std::string(WithoutTrailingSlashes(xdgConfigHome)) + "/razere");
    }
    // With no home either, the choice falls through to the program folder.
    if (!home.empty()) return WithTrailingSeparator(std::string(WithoutTrailingSlashes(home)) + "/.config/razere");
  }
#endif
  return WithTrailingSeparator(programFolder);
}

std::string SettingsFolder() {
  std::filesystem::path program = ProgramFolder();
  // With no known program folder, the current directory stands in for it.
  if (program.empty()) program = std::filesystem::current_path();
  const std::string programFolder = TextOfPath(program);
#if defined(_WIN32)
  return SettingsFolderFor(programFolder, {}, {});
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string homeText = home ? home : "";
  if (homeText.empty()) {
    // HOME unset or empty: the user's password entry supplies the home folder.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) homeText = pw->pw_dir;
  }
  const std::string folder = SettingsFolderFor(programFolder, xdg ? xdg : "", homeText);
  // The program folder already exists, so only a separate settings folder is created.
  if (folder != WithTrailingSeparator(programFolder)) {
    // Best effort: when the folder cannot be made, writing Config.ini into it
    // fails at the run's settings step with the file layer's own message.
    try {
      Fs().MakeFolders(PathFromText(folder));
    } catch (const std::exception&) {
    }
  }
  return folder;
#endif
}

}  // namespace razere
