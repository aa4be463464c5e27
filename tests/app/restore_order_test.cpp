// The order of a restore's last steps, which a cut (power or kill) between
// any two of them must survive: the record's temporary files and the
// removal of the folders the replacement made are settled, and flushed,
// before the record goes, since a restore without its record is never
// finished. Also the progress it reports and the refusal the window reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/merge_history.h"
#include "app/restore.h"
#include "app/result_output.h"
#include "app/settings.h"
#include "app/undo_record.h"
#include "fixtures/files.h"
#include "support/file_system.h"
#include "support/messages.h"

namespace razere {
namespace {

namespace fs = std::filesystem;

using testing::ScratchDir;
using testing::Slurp;
using testing::WriteBytes;

std::string Key(const fs::path& p) { return WithoutTrailingSeparators(TextOfPath(p.lexically_normal())); }

// Every call that changes or flushes something, in order, as
// "<call> <path>" (a rename as "rename <to>").
class CallLog : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  std::unique_ptr<File> Open(const fs::path& path, OpenMode mode, const fs::path& permissionsOf) override {
    if (mode != OpenMode::Read && mode != OpenMode::ReadInput) calls.push_back("write " + Key(path));
    return ForwardingFileSystem::Open(path, mode, permissionsOf);
  }
  void Rename(const fs::path& from, const fs::path& to) override {
    ForwardingFileSystem::Rename(from, to);
    calls.push_back("rename " + Key(to));
  }
  bool Remove(const fs::path& path) override {
    const bool removed = ForwardingFileSystem::Remove(path);
    calls.push_back("remove " + Key(path));
    return removed;
  }
  void SyncFolder(const fs::path& folder) override {
    ForwardingFileSystem::SyncFolder(folder);
    calls.push_back("sync " + Key(folder));
  }

  // The first such call at or after from; calls.size() when none.
  size_t Find(const std::string& call, size_t from = 0) const {
    from = std::min(from, calls.size());
    return static_cast<size_t>(std::find(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), call) -
                               calls.begin());
  }
  std::string Listing() const {
    std::string text;
    for (const std::string& c : calls) text += "\n  " + c;
    return text;
  }

  std::vector<std::string> calls;
};

// A master with the record of a replacement: two folders it made (one
// inside the other), a file it placed in the inner one, a file it replaced
// with a backup kept; and two temporary files of the record that a kill
// left beside it.
class RestoreOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path() / "master";
    master.QelServer = TextOfPath(root) + "/";
    master.ID = Text("LoginSrv/IDDB/ID.DB");
    WriteBytes(At("LoginSrv/IDDB/ID.DB"), "accounts");
    recordPath = UndoRecordPath(master);
    madeOuter = Text("Made");
    madeInner = Text("Made/Inner");
    record.time = "2024-05-06 07:08:09";
    record.madeFolders = {madeOuter, madeInner};
    temps = {At("LoginSrv/IDDB/.合区还原.json.tmp1"), At("LoginSrv/IDDB/.合区还原.json.tmpQx7")};
  }

  fs::path At(const std::string& rel) const { return root / PathFromText(rel); }
  std::string Text(const std::string& rel) const { return TextOfPath(At(rel)); }

  // The copies the replacement was still making: nothing of the master is
  // replaced yet.
  void Staging(const std::string& previous) {
    record.staging = true;
    record.previous = previous;
    for (const char* rel : {"DBServer/FDB/Hum.DB", "Made/Inner/Shop.txt"}) {
      UndoTarget t;
      t.target = Text(rel);
      t.old = t.target;
      record.targets.push_back(t);
      WriteBytes(PathFromText(t.target + kStagedSuffix), "staged copy");
    }
    WriteBytes(At("DBServer/FDB/Hum.DB"), "old characters");
    Finish();
  }

  // The replacement done: Hum.DB replaced (the old one kept as Hum.DB.bak),
  // Shop.txt placed where nothing was.
  void Replaced() {
    record.backup = true;
    UndoTarget hum;
    hum.target = Text("DBServer/FDB/Hum.DB");
    hum.old = hum.target;
    hum.backup = hum.target + ".bak";
    hum.existed = true;
    hum.placed = true;
    WriteBytes(At("DBServer/FDB/Hum.DB"), "old characters");
    hum.before = TakeFingerprint(hum.target);
    fs::rename(At("DBServer/FDB/Hum.DB"), PathFromText(hum.backup));
    WriteBytes(At("DBServer/FDB/Hum.DB"), "merged characters, longer");
    hum.after = TakeFingerprint(hum.target);
    UndoTarget shop;
    shop.target = Text("Made/Inner/Shop.txt");
    shop.old = shop.target;
    shop.placed = true;
    WriteBytes(PathFromText(shop.target), "merged shop");
    shop.after = TakeFingerprint(shop.target);
    record.targets = {hum, shop};
    Finish();
  }

  void Finish() {
    fs::create_directories(PathFromText(madeInner));
    WriteUndoRecord(recordPath, record);
    for (const fs::path& t : temps) WriteBytes(t, "{\"version\": 1, \"ti");
  }

  // Runs the restore with every call logged in log.
  RestoreResult Restore(const std::function<void(size_t, size_t)>& progress = {}) {
    ScopedFileSystem scoped(log);
    return RestoreLastReplacement(master, false, progress);
  }

  void ExpectOrder(bool rewritten) const {
    // The call that ends the record: its removal, or the rename of its
    // rewritten form over it.
    const size_t end = log.Find((rewritten ? "rename " : "remove ") + Key(PathFromText(recordPath)));
    ASSERT_LT(end, log.calls.size()) << "the record never went:" << log.Listing();
    // A cut after the record's end must find nothing of the record left...
    for (const fs::path& t : temps) {
      EXPECT_LT(log.Find("remove " + Key(t)), end) << Key(t) << log.Listing();
      EXPECT_FALSE(fs::exists(t)) << Key(t);
    }
    // ... and must keep each made folder's removal: its parent is flushed
    // after it and before the record goes.
    for (const std::string& folder : {madeInner, madeOuter}) {
      const size_t removed = log.Find("remove " + Key(PathFromText(folder)));
      ASSERT_LT(removed, end) << folder << log.Listing();
      const size_t synced = log.Find("sync " + Key(PathFromText(folder).parent_path()), removed);
      EXPECT_LT(synced, end) << "parent of " << folder << " flushed too late or never:" << log.Listing();
      EXPECT_FALSE(fs::exists(PathFromText(folder))) << folder;
    }
    // The record's end itself is flushed.
    EXPECT_LT(log.Find("sync " + Key(PathFromText(recordPath).parent_path()), end), log.calls.size())
        << log.Listing();
  }

  ScratchDir scratch;
  fs::path root;
  ServerPaths master;
  std::string recordPath, madeOuter, madeInner;
  UndoRecord record;
  std::vector<fs::path> temps;
  CallLog log{Fs()};
};

struct StagingCase {
  const char* name;
  std::string previous;  // the record the staging one replaced
};
void PrintTo(const StagingCase& c, std::ostream* os) { *os << c.name; }

class RestoreStagingOrderTest : public RestoreOrderTest, public ::testing::WithParamInterface<StagingCase> {};

TEST_P(RestoreStagingOrderTest, SettlesEverythingBeforeTheRecordGoes) {
  const std::string& previous = GetParam().previous;
  Staging(previous);
  const RestoreResult r = Restore();
  EXPECT_TRUE(r.copiesOnly);
  ExpectOrder(!previous.empty());
  EXPECT_EQ(Slurp(recordPath), previous);
  EXPECT_EQ(Slurp(At("DBServer/FDB/Hum.DB")), "old characters");
  EXPECT_FALSE(fs::exists(PathFromText(Text("DBServer/FDB/Hum.DB") + kStagedSuffix)));
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreStagingOrderTest,
                         ::testing::Values(StagingCase{"NoRecordBefore", ""},
                                           StagingCase{"RecordBeforePutBack", "{\"version\": 1, \"time\": \"earlier\"}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestoreOrderTest, FullRestoreSettlesEverythingBeforeTheRecordGoes) {
  Replaced();
  const RestoreResult r = Restore();
  EXPECT_FALSE(r.copiesOnly);
  EXPECT_EQ(r.restored, 2u);
  ExpectOrder(false);
  EXPECT_FALSE(fs::exists(PathFromText(recordPath)));
  EXPECT_EQ(Slurp(At("DBServer/FDB/Hum.DB")), "old characters");
  EXPECT_FALSE(fs::exists(At("DBServer/FDB/Hum.DB.bak")));
}

using Steps = std::vector<std::pair<size_t, size_t>>;

enum class Shape { Staging, Replaced, NothingStaged };

struct ProgressCase {
  const char* name;
  Shape shape;
  Steps want;  // (done, total) as reported
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class RestoreProgressTest : public RestoreOrderTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(RestoreProgressTest, ReportsTheStartAndEachTarget) {
  switch (GetParam().shape) {
    case Shape::Staging: Staging(""); break;
    case Shape::Replaced: Replaced(); break;
    case Shape::NothingStaged:  // the copies had not begun: nothing to undo but the record
      record.staging = true;
      Finish();
      break;
  }
  Steps seen;
  Restore([&](size_t done, size_t total) { seen.emplace_back(done, total); });
  EXPECT_EQ(seen, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreProgressTest,
                         ::testing::Values(ProgressCase{"Staging", Shape::Staging, {{0, 2}, {1, 2}, {2, 2}}},
                                           ProgressCase{"Replaced", Shape::Replaced, {{0, 2}, {1, 2}, {2, 2}}},
                                           ProgressCase{"NothingStaged", Shape::NothingStaged, {{0, 1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window reads the refusal's parts; the text stays the command line's.
TEST_F(RestoreOrderTest, AChangedMasterIsRefusedWithTheChangedFiles) {
  Replaced();
  WriteBytes(At("DBServer/FDB/Hum.DB"), "played on since the merge");
  try {
    Restore();
    FAIL() << "restored over a changed master";
  } catch (const RestoreMasterChanged& e) {
    EXPECT_EQ(e.time, record.time);
    ASSERT_EQ(e.changed.size(), 1u);
    EXPECT_TRUE(e.changed[0].starts_with(Text("DBServer/FDB/Hum.DB") + "  修改时间 ")) << e.changed[0];
    EXPECT_NE(std::string(e.what()).find("\n  " + e.changed[0] + "\n"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(log.calls.empty()) << "changed on refusal:" << log.Listing();
}

// The window's "a restore has work to finish": a record part-way through,
// of either kind; not a record a restore has yet to begin.
struct PendingCase {
  const char* name;
  bool staging, restoring;
  bool pending;
};
void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class RestorePendingTest : public RestoreOrderTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(RestorePendingTest, ListMergesSaysWhetherARestoreHasWorkToFinish) {
  const PendingCase& c = GetParam();
  record.historyLine = "2024-05-06 07:08:09\tD:/slave/\ta\tb\tc\td\tID.DB\tHum.DB\tQel.DB\tHeroQel.DB";
  WriteBytes(PathFromText(MasterHistoryPath(master)), record.historyLine + "\n");
  ASSERT_EQ(ReadMasterHistory(master), std::vector<std::string>{record.historyLine});
  record.backup = true;
  record.staging = c.staging;
  record.restoring = c.restoring;
  WriteUndoRecord(recordPath, record);
  const MergeList list = ListMerges(master);
  EXPECT_EQ(list.pending, c.pending);
  ASSERT_EQ(list.merges.size(), 1u);
  EXPECT_EQ(list.merges[0].restorable, !c.staging && !c.restoring);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestorePendingTest,
                         ::testing::Values(PendingCase{"Restorable", false, false, false},
                                           PendingCase{"Staging", true, false, true},
                                           PendingCase{"Restoring", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryListingTest, ALineEachWithOrWithoutTheFiles) {
  MergeList list;
  list.merges.push_back({"2024-01-01 10:00:00", "/srv/a/", {"ID.DB", "Hum.DB", "Qel.DB", "HeroQel.DB"}, false, "x"});
  list.merges.push_back({"", "", {}, false, "not a history line"});
  list.merges.push_back({"2024-02-02 11:00:00", "/srv/b/", {"i", "h", "q", "hq"}, true, "y"});
  list.notRestorable = "why not";
  const std::string mark(MessageText(Msg::HistoryRestorableMark));
  EXPECT_EQ(HistoryListing(list, true),
            (std::vector<std::string>{"2024-01-01 10:00:00  /srv/a/  ID.DB  Hum.DB  Qel.DB  HeroQel.DB",
                                      "not a history line", "2024-02-02 11:00:00  /srv/b/  i  h  q  hq" + mark,
                                      "why not"}));
  EXPECT_EQ(HistoryListing(list, false),
            (std::vector<std::string>{"2024-01-01 10:00:00  /srv/a/", "not a history line",
                                      "2024-02-02 11:00:00  /srv/b/" + mark, "why not"}));
  EXPECT_TRUE(HistoryListing(MergeList{}, true).empty());
}

}  // namespace
}  // namespace razere
