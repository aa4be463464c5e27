/*
 * Checks the generation options, builds the master side's model, then the slave's model when asked
 * (built against the master's), and writes each model's files under a normalized root folder. Both
 * entry points take one reference time from ReferenceNow, so every side written in one call uses
 * the same date. GeneratePair also writes a program folder with a Config.ini that points at both
 * servers and at a save folder.
 */
#include "gen/generator.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "app/settings.h"
#include "gen/model.h"
#include "gen/shops.h"
#include "gen/writer.h"
#include "support/datetime.h"
#include "support/file_system.h"
#include "support/messages.h"

namespace fs = std::filesystem;

namespace razere::gen {

namespace {

// Upper bound for every count option checked by ValidateOptions.
constexpr int32_t kMaxRecords = 10'000'000;

// The bounds are printed as integers in the message, so fractional limits would show truncated.
void RequireRange(const char* what, double v, double lo, double hi) {
  if (!(v >= lo && v <= hi)) {  // NaN fails too
    throw std::invalid_argument(Say(Msg::GenValueOutOfRange, what, static_cast<int64_t>(lo), static_cast<int64_t>(hi)));
  }
}

// The root as the program stores it: absolute, with a trailing separator.
std::string RootText(const fs::path& root) {
  std::string s = TextOfPath(fs::absolute(root).lexically_normal());
  // A separator is added only when missing, so "/a/b" becomes "/a/b/" and "/a/b/" stays as it is.
  if (s.empty() || s.back() != kPathSep) s += kPathSep;
  return s;
}

// The side's model with its player shops.
SideModel BuildModel(const GenOptions& o, GenSide side, const SideModel* master, double now) {
  // Shops are added after the side model is built, with the same master pointer, which is null for
  // the master side.
  SideModel m = BuildSideModel(o, side, master, now);
  BuildShops(o, m, master);
  return m;
}

GeneratedServer Write(const SideModel& model, const GenOptions& o, const fs::path& root, double now) {
  GeneratedServer out;
  // The root goes through RootText so QelServer carries the absolute, separator-ended form that
  // DeriveServerPaths builds the other paths from.
  out.root = PathFromText(RootText(root));
  out.paths.QelServer = TextOfPath(out.root);
  DeriveServerPaths(out.paths, out.paths.QelServer);
  out.stats = WriteServerFiles(model, o, out.paths, now);
  return out;
}

}  // namespace

void ValidateOptions(const GenOptions& o) {
  RequireRange("accounts", o.accounts, 0, kMaxRecords);
  RequireRange("chars", o.chars, 0, kMaxRecords);
  RequireRange("heroes", o.heroes, 0, kMaxRecords);
  RequireRange("items-per-char", o.itemsPerChar, 0, 497);
  // The rate is fractional and has its own message, so it is checked here rather than through
  // RequireRange; NaN fails this test too.
  if (!(o.collisionRate >= 0 && o.collisionRate <= 1)) throw std::invalid_argument(Say(Msg::GenCollisionRateOutOfRange));
  RequireRange("guilds", o.guilds, 0, kMaxRecords);
  RequireRange("shops", o.shops, 0, kMaxRecords);
  RequireRange("shop-items", o.shopItems, 0, kMaxRecords);
  RequireRange("mails", o.mails, 0, kMaxRecords);
  RequireRange("sparse-qel-gib", o.sparseQelGib, 0, 1024);
  // Zero is allowed and means "use today" in ReferenceNow.
  if (!std::isfinite(o.now) || o.now < 0) throw std::invalid_argument(Say(Msg::GenNowNotDateTime));
}

// floor keeps only the whole-number part of the current value, for example 45123.6 becomes 45123.
double ReferenceNow(const GenOptions& o) { return o.now > 0 ? o.now : std::floor(NowDateTime()); }

GeneratedServer GenerateServer(const GenOptions& o, const fs::path& root, GenSide side) {
  ValidateOptions(o);
  const double now = ReferenceNow(o);
  // The master model is always built, even for the slave side, because the slave model is derived
  // from it.
  SideModel master = BuildModel(o, GenSide::Master, nullptr, now);
  if (side == GenSide::Master) return Write(master, o, root, now);
  SideModel slave = BuildModel(o, GenSide::Slave, &master, now);
  return Write(slave, o, root, now);
}

GeneratedPair GeneratePair(const GenOptions& o, const fs::path& dir) {
  ValidateOptions(o);
  const double now = ReferenceNow(o);
  GeneratedPair pair;
  pair.dir = fs::absolute(dir).lexically_normal();
  pair.program = pair.dir / "program";
  pair.config = pair.program / "Config.ini";
  pair.save = pair.dir / "save";

  SideModel master = BuildModel(o, GenSide::Master, nullptr, now);
  pair.master = Write(master, o, pair.dir / "master", now);
  {
    SideModel slave = BuildModel(o, GenSide::Slave, &master, now);
    pair.slave = Write(slave, o, pair.dir / "slave", now);
  }

  for (const fs::path& folder : {pair.program, pair.save}) Fs().MakeFolders(folder);
  RunContext ctx;
  SetDefaultSettings(ctx);
  ctx.ConfigFile = TextOfPath(pair.config);
  ctx.Master = pair.master.paths;
  ctx.Slave = pair.slave.paths;
  // The save path gets the same absolute, separator-ended form as the server roots.
  ctx.SavePath = RootText(pair.save);
  SaveConfig(ctx);
  return pair;
}

}  // namespace razere::gen
