// Where a run with several slaves keeps the data sets between its merges: in
// the file layer's memory folder when it has one with room for two of them,
// else beside the save folder. The place never changes the result, and a
// run leaves nothing of them behind, wherever they were.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "app/settings.h"
#include "fixtures/files.h"
#include "fixtures/recording_host.h"
#include "fixtures/memory_installation.h"
#include "merge/fixtures.h"
#include "support/ansi.h"
#include "support/datetime.h"
#include "support/file_system.h"

namespace razere {
namespace {

namespace fs = std::filesystem;

using testing::MemoryTree;
using testing::ServerData;
using Tree = std::map<std::string, std::string>;

const std::string kRam = "/ram";

bool UnderRam(const fs::path& path) {
  const std::string text = TextOfPath(path);
  return text == kRam || text.starts_with(kRam + "/");
}

// A memory layer whose "/ram" stands for the system's memory folder, with
// the given room: another file system, so a rename into or out of it fails
// as it does between two real ones.
class RamFileSystem : public MemoryFileSystem {
 public:
  explicit RamFileSystem(uint64_t room) : room_(room) { MakeFolders(PathFromText(kRam)); }

  fs::path MemoryFolder() override { return PathFromText(kRam); }
  uint64_t FreeSpace(const fs::path& path) override {
    return UnderRam(path) ? room_ : MemoryFileSystem::FreeSpace(path);
  }
  std::string VolumeOf(const fs::path& path) override {
    return UnderRam(path) ? "ram" : MemoryFileSystem::VolumeOf(path);
  }
  void Rename(const fs::path& from, const fs::path& to) override {
    if (UnderRam(from) != UnderRam(to)) throw FileError(FileOp::Rename, from, "Invalid cross-device link", to);
    MemoryFileSystem::Rename(from, to);
  }

 private:
  uint64_t room_;
};

Tree WithoutUndoRecord(Tree tree) {
  tree.erase("/master/LoginSrv/IDDB/合区还原.json");
  return tree;
}

// Names in folder that hold text.
std::vector<std::string> EntriesWith(MemoryFileSystem& mem, const std::string& folder, const std::string& text) {
  std::vector<std::string> out;
  if (mem.KindOf(PathFromText(folder)) != FileKind::Folder) return out;
  for (const FolderEntry& e : mem.List(PathFromText(folder))) {
    if (e.name.find(text) != std::string::npos) out.push_back(e.name);
  }
  return out;
}

class FixedClock {
 public:
  explicit FixedClock(double now) { SetClockForTesting(now); }
  ~FixedClock() { SetClockForTesting(std::nullopt); }
};

// One master and two slaves whose characters share a name, a text-file pair
// of the first slave alone (so its output is carried from the first merge's
// data set into the save folder) and a full merge with Replace.
struct ThreeServers {
  explicit ThreeServers(MemoryFileSystem& mem) : mem(mem) {
    ServerData m, s1, s2;
    m.Char({.name = "Mia", .account = "m1", .lastLogin = kNow});
    m.Hero({.name = "Pet", .account = "m1"});
    s1.Char({.name = "Kim", .account = "s1", .lastLogin = kNow});
    s1.Hero({.name = "Dog", .account = "s1"});
    s2.Char({.name = "Kim", .account = "s1", .lastLogin = kNow});
    s2.Char({.name = "Mia", .account = "t2", .lastLogin = kNow});
    testing::InstallInMemory(mem, master, m);
    testing::InstallInMemory(mem, slave1, s1);
    testing::InstallInMemory(mem, slave2, s2);
    mem.WriteWhole(PathFromText(master + "extra/Notice.txt"), "master\r\n");
    mem.WriteWhole(PathFromText(slave1 + "extra/Notice.txt"), "slave one\r\n");
    mem.WriteWhole(PathFromText(program + "TextFileName.txt"),
                   Utf8ToGbk(master + "extra/Notice.txt|" + slave1 + "extra/Notice.txt\r\n"));
    mem.MakeFolders(PathFromText(program));
    ctx.Bar.SetHost(host);
    window = StartUp(ctx, program);
    RootEditChanged(ctx.Master, window.Master, master);
    RootEditChanged(ctx.Slave, window.Slave, slave1);
    window.ExtraSlaveRoots = {slave2};
    window.SavePath = save;
    window.AutoSaveDBMasterServer = true;
  }

  // Runs to the end; whileSecond is called once while the second slave's
  // merge starts, when the first one's data set exists.
  RunOutcome Run(const std::function<void()>& whileSecond) {
    bool called = false;
    host.onStatus = [&](const std::string& text) {
      if (called || text.find("正在合并第2个从库") == std::string::npos) return;
      called = true;
      whileSecond();
    };
    const RunOutcome outcome = ButtonOKClick(ctx, window, BuiltStages());
    host.onStatus = nullptr;
    EXPECT_TRUE(called) << "the second slave's merge never started";
    return outcome;
  }

  static constexpr double kNow = 45458.5;  // 2024-06-15 12:00

  MemoryFileSystem& mem;
  const std::string master = "/master/", slave1 = "/slave1/", slave2 = "/slave2/", program = "/program/",
                    save = "/save/";
  testing::RecordingHost host;
  RunContext ctx;
  WindowState window;
};

struct PlaceCase {
  const char* name;
  std::optional<uint64_t> ramRoom;  // no memory folder at all when empty
  bool inRam;                       // where the first merge's data set is expected
};

class InBetweenSetsTest : public ::testing::TestWithParam<PlaceCase> {};

// The place's result, against the same run on a layer without a memory folder.
TEST_P(InBetweenSetsTest, GoWhereThereIsRoomAndLeaveTheSameResultAndNothingBehind) {
  const PlaceCase& c = GetParam();
  const FixedClock clock(ThreeServers::kNow);

  MemoryFileSystem plain;
  Tree wantSave, wantMaster;
  {
    ScopedFileSystem scoped(plain);
    ThreeServers reference(plain);
    ASSERT_EQ(reference.Run([] {}), RunOutcome::Completed);
    wantSave = MemoryTree(plain, "/save");
    wantMaster = WithoutUndoRecord(MemoryTree(plain, "/master"));
  }

  std::unique_ptr<MemoryFileSystem> layer;
  if (c.ramRoom) {
    layer = std::make_unique<RamFileSystem>(*c.ramRoom);
  } else {
    layer = std::make_unique<MemoryFileSystem>();
  }
  MemoryFileSystem& mem = *layer;
  ScopedFileSystem scoped(mem);
  ThreeServers servers(mem);
  std::vector<std::string> inRam, inSave;
  ASSERT_EQ(servers.Run([&] {
    inRam = EntriesWith(mem, kRam, "合区中间数据1");
    inSave = EntriesWith(mem, "/save", "合区中间数据1");
  }),
            RunOutcome::Completed);

  if (c.inRam) {
    ASSERT_EQ(inRam.size(), 1u);
    EXPECT_EQ(inRam[0], "razere-" + std::to_string(ThisProcessId()) + "-合区中间数据1");
    EXPECT_TRUE(inSave.empty());
  } else {
    EXPECT_TRUE(inRam.empty());
    EXPECT_EQ(inSave.size(), 1u);
  }
  EXPECT_TRUE(EntriesWith(mem, kRam, "合区中间数据").empty());
  EXPECT_TRUE(EntriesWith(mem, "/save", "合区中间数据").empty());
  EXPECT_TRUE(MemoryTree(mem, "/save") == wantSave) << testing::TreeDifferences(wantSave, MemoryTree(mem, "/save"));
  // The undo record holds the memory layer's modification counts, which
  // count writes and so differ with the place; the files it names do not.
  const Tree gotMaster = WithoutUndoRecord(MemoryTree(mem, "/master"));
  EXPECT_TRUE(gotMaster == wantMaster) << testing::TreeDifferences(wantMaster, gotMaster);
  // The first slave's pair output came across into the save folder.
  EXPECT_NE(mem.ReadWhole(PathFromText("/save/Notice.txt")).find("slave one"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Places, InBetweenSetsTest,
                         ::testing::Values(PlaceCase{"NoMemoryFolder", std::nullopt, false},
                                           PlaceCase{"MemoryFolderWithRoom", uint64_t{1} << 40, true},
                                           PlaceCase{"MemoryFolderTooSmall", 4096, false}),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// A killed run's data sets stay in the memory folder, holding memory until
// the system restarts; the next run removes those of runs no longer alive
// and nothing else.
TEST(InBetweenSetsCleanUp, ARunRemovesTheMemoryFolderSetsOfDeadRunsOnly) {
  const FixedClock clock(ThreeServers::kNow);
  RamFileSystem ram(uint64_t{1} << 40);
  ScopedFileSystem scoped(ram);
  const std::string dead = kRam + "/razere-999999999-合区中间数据1";  // past every system's highest process id
  const std::string mine = kRam + "/razere-" + std::to_string(ThisProcessId()) + "-other";
  const std::string foreign[] = {kRam + "/razere-x1-合区中间数据1", kRam + "/someone-else"};
  for (const std::string& folder : {dead, mine, foreign[0], foreign[1]}) ram.WriteWhole(PathFromText(folder + "/ID.DB"), "x");

  ThreeServers servers(ram);
  ASSERT_EQ(servers.Run([] {}), RunOutcome::Completed);
  EXPECT_EQ(ram.KindOf(PathFromText(dead)), FileKind::None);
  for (const std::string& kept : {mine, foreign[0], foreign[1]}) {
    EXPECT_EQ(ram.KindOf(PathFromText(kept + "/ID.DB")), FileKind::File) << kept;
  }
}

}  // namespace
}  // namespace razere
