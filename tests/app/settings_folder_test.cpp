#include "app/settings_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "app/settings.h"
#include "support/file_system.h"

namespace razere {
namespace {

#if !defined(_WIN32)
TEST(SettingsFolder, AnInstalledProgramKeepsItsSettingsInTheUsersFolder) {
  struct Case {
    const char* program;
    const char* xdg;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      // Run from its own folder (a build, an unpacked copy): beside the program.
      {"/work/razere/build/bin", "/home/op/cfg", "/home/op", "/work/razere/build/bin/"},
      {"/opt/razere/", "", "/home/op", "/opt/razere/"},
      {"/usr/bin/razere-tools", "", "/home/op", "/usr/bin/razere-tools/"},
      // Installed: the configuration folder of the base directory rules.
      {"/usr/bin", "", "/home/op", "/home/op/.config/razere/"},
      {"/usr/bin/", "", "/home/op/", "/home/op/.config/razere/"},
      {"/usr/local/bin", "/home/op/cfg", "/home/op", "/home/op/cfg/razere/"},
      {"/usr/bin", "/home/op/cfg/", "/home/op", "/home/op/cfg/razere/"},
      {"/usr/bin", "relative/cfg", "/home/op", "/home/op/.config/razere/"},  // a relative one is ignored
      {"/usr/bin", "", "", "/usr/bin/"},  // nowhere else to go: writing there reports why
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsFolderFor(c.program, c.xdg, c.home), c.want) << c.program << " " << c.xdg << " " << c.home;
  }
}
#endif

TEST(SettingsFolder, ABuiltProgramKeepsItsSettingsBesideIt) {
  // The test programs run from the build's own folder, never a system one.
  EXPECT_EQ(SettingsFolder(), WithTrailingSeparator(TextOfPath(ProgramFolder())));
}

}  // namespace
}  // namespace razere
