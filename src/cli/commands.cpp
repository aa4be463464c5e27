#include "cli/commands.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "cli/chinese_help.h"
#include "support/datetime.h"

namespace razere::cli {

std::span<const Command> Commands() {
#define RAZERE_CLI_COMMAND_ROW(function, name, description) Command{name, description, function},
  static const Command table[] = {RAZERE_CLI_COMMANDS(RAZERE_CLI_COMMAND_ROW)};
#undef RAZERE_CLI_COMMAND_ROW
  return table;
}

namespace {

// RAZERE_TEST_CLOCK="YYYY-MM-DD HH:MM:SS[.mmm][ TICK]" fixes the date-time
// and the millisecond tick count of every run, so that tests can compare the
// bytes of runs made at different times. Not for operators: the data sets it
// writes carry that time.
void FixClockFromEnvironment() {
  const char* text = std::getenv("RAZERE_TEST_CLOCK");
  if (text == nullptr || *text == '\0') return;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return;
  const char* rest = text + used;
  if (*rest == '.') {
    int msUsed = 0;
    if (std::sscanf(rest, ".%d%n", &ms, &msUsed) != 1) return;
    rest += msUsed;
  }
  unsigned long tick = 0;
  const bool haveTick = std::sscanf(rest, " %lu", &tick) == 1;
  SetClockForTesting(EncodeDateTime(y, mo, d, h, mi, s, ms),
                     haveTick ? std::optional<uint32_t>(static_cast<uint32_t>(tick)) : std::nullopt);
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  FixClockFromEnvironment();
  CLI::App app{"razere-cli：把两套游戏服务器的数据合并为一套（合区）", "razere-cli"};
  UseChineseHelp(app);
  app.require_subcommand(1);
  struct Registered {
    CLI::App* command;
    CommandRunner run;
  };
  std::vector<Registered> registered;
  for (const Command& c : Commands()) {
    CLI::App* command = app.add_subcommand(c.name, c.description);
    registered.push_back({command, c.options(*command)});
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return PrintParseError(app, e) == 0 ? kExitOk : kExitUsage;
  }
  for (const Registered& r : registered) {
    if (r.command->parsed()) return r.run();
  }
  return kExitUsage;  // not reached: exactly one command is required
}

}  // namespace razere::cli
