// Several slaves in one run: razere-cli merge --slave A --slave B ... gives the
// data set that merging them one after another gives (each with Replace into
// the master the one before it left), with the same options and clock. The
// change logs are the one-after-another runs' logs end to end, the history
// gains a line per slave, and one restore undoes the whole run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/cli_runner.h"
#include "fixtures/files.h"
#include "fixtures/generated_pair.h"
#include "gen/generator.h"
#include "support/ansi.h"

namespace razere {
namespace {

namespace fs = std::filesystem;

using testing::RunCli;
using testing::ScratchDir;
using testing::WriteBytes;
using Tree = std::map<std::string, std::string>;

const char* const kChangeLogs[] = {"帐号更改记录.txt", "人物名称更改记录.txt", "行会名称更改记录.txt", "新记录.txt"};
const std::string kUndoRecord = "LoginSrv/IDDB/合区还原.json";

// The child processes' clock, fixed for the life of the object.
class TestClock {
 public:
  explicit TestClock(const char* value) { Set(value); }
  ~TestClock() { Set(""); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

 private:
  static void Set(const char* value) {
#if defined(_WIN32)
    ::_putenv_s("RAZERE_TEST_CLOCK", value);
#else
    if (*value == '\0') {
      ::unsetenv("RAZERE_TEST_CLOCK");
    } else {
      ::setenv("RAZERE_TEST_CLOCK", value, 1);
    }
#endif
  }
};

std::string Differences(const Tree& want, const Tree& got) { return testing::TreeDifferences(want, got); }

Tree Without(Tree tree, const std::function<bool(const std::string&)>& drop) {
  for (auto it = tree.begin(); it != tree.end();) {
    it = drop(it->first) ? tree.erase(it) : std::next(it);
  }
  return tree;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A root without its trailing separator: copying "master\" fails on Windows.
fs::path Folder(const fs::path& root) { return root.has_filename() ? root : root.parent_path(); }

std::string PairLine(const fs::path& master, const fs::path& slave) {
  return Utf8ToGbk(TextOfPath(master) + "|" + TextOfPath(slave)) + "\r\n";
}

// One master and up to three slaves whose names collide with the master's
// and with each other's (slaves of one seed and different sizes share their
// first names), with guilds, shops, mails and the text lists.
class SeveralSlavesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gen::GenOptions o = testing::StagePairOptions();
    o.guilds = 5;
    o.shops = 6;
    o.shopItems = 20;
    o.mails = 12;
    o.collisionRate = 0.3;
    pair = gen::GeneratePair(o, scratch.path() / "pair");
    slaves.push_back(pair.slave.root);
    for (int extra : {14, 7}) {
      gen::GenOptions more = o;
      more.accounts += extra;
      more.chars += extra;
      more.heroes += extra / 7;
      slaves.push_back(gen::GenerateServer(more, scratch.path() / ("slave" + std::to_string(extra)), gen::GenSide::Slave).root);
    }
  }

  // A copy of the master, its own Config.ini and pair list for one way of merging.
  struct Setup {
    fs::path master, config, save;
  };
  Setup Prepare(const std::string& name) {
    Setup s;
    const fs::path dir = scratch.path() / name;
    fs::create_directories(dir);
    fs::copy(Folder(pair.master.root), dir / "master", fs::copy_options::recursive);
    s.master = dir / "master";
    s.config = dir / "Config.ini";
    fs::copy_file(pair.config, s.config);
    s.save = dir / "save";
    return s;
  }

  testing::CliResult Merge(const Setup& s, const std::vector<fs::path>& from, const fs::path& save,
                           const std::vector<std::string>& options, const fs::path& pairs = {}) {
    std::vector<std::string> args = {"merge", "--quiet", "--config", s.config.string(), "--master", TextOfPath(s.master),
                                     "--save", TextOfPath(save)};
    for (const fs::path& slave : from) {
      args.push_back("--slave");
      args.push_back(TextOfPath(slave));
    }
    if (!pairs.empty()) {
      args.push_back("--pairs");
      args.push_back(TextOfPath(pairs));
    }
    args.insert(args.end(), options.begin(), options.end());
    return RunCli(args);
  }

  // Each slave merged alone into the master the one before it replaced;
  // pairLists[k] is slave k's own pair list (its master files in the master).
  std::vector<fs::path> Sequential(const Setup& s, size_t count, const std::vector<fs::path>& pairLists = {},
                                   const std::vector<std::string>& options = {}) {
    std::vector<fs::path> saves;
    for (size_t k = 0; k < count; ++k) {
      saves.push_back(s.save.parent_path() / ("save" + std::to_string(k + 1)));
      std::vector<std::string> all = {"--replace", "--no-backup"};
      all.insert(all.end(), options.begin(), options.end());
      const auto r = Merge(s, {slaves[k]}, saves.back(), all, k < pairLists.size() ? pairLists[k] : fs::path());
      EXPECT_EQ(r.exitCode, 0) << "slave " << k + 1 << ": " << r.err;
    }
    return saves;
  }

  // The one run's save folder and master against the sequential runs' last
  // save folder and master, as the run with several slaves promises them.
  void ExpectSameResult(const Setup& one, const Setup& seq, const std::vector<fs::path>& seqSaves) {
    auto notLog = [](const std::string& rel) {
      for (const char* log : kChangeLogs) {
        if (rel == log) return true;
      }
      return false;
    };
    const Tree oneSave = testing::FileTree(one.save);
    const Tree seqSave = testing::FileTree(seqSaves.back());
    // The one run's save folder holds the whole data set: a pair output of
    // an earlier slave that the last run did not write is in the master.
    Tree want = Without(seqSave, notLog);
    for (const auto& [rel, bytes] : Without(oneSave, notLog)) {
      if (!want.count(rel) && fs::exists(seq.master / "extra" / rel)) want[rel] = testing::Slurp(seq.master / "extra" / rel);
    }
    const Tree got = Without(oneSave, notLog);
    EXPECT_TRUE(got == want) << Differences(want, got);

    // The logs: the sequential runs' logs one after the other.
    for (const char* log : kChangeLogs) {
      std::string joined;
      for (const fs::path& save : seqSaves) joined += testing::Slurp(save / PathFromText(log));
      EXPECT_EQ(testing::Slurp(one.save / PathFromText(log)), joined) << log;
    }

    // A backed-up file, or a file in a backed-up folder.
    auto backupOrRecord = [](const std::string& rel) {
      return EndsWith(rel, ".bak") || Contains(rel, ".bak/") || rel == kUndoRecord;
    };
    const Tree oneMaster = Without(testing::FileTree(one.master), backupOrRecord);
    const Tree seqMaster = Without(testing::FileTree(seq.master), backupOrRecord);
    EXPECT_TRUE(oneMaster == seqMaster) << Differences(seqMaster, oneMaster);
  }

  ScratchDir scratch;
  gen::GeneratedPair pair;
  std::vector<fs::path> slaves;
};

TEST_F(SeveralSlavesTest, TwoAndThreeSlavesGiveTheSequentialRunsResult) {
  const TestClock clock("2024-06-01 09:30:00.250 4000000");
  for (size_t count : {2u, 3u}) {
    SCOPED_TRACE(std::to_string(count) + " slaves");
    const std::string tag = std::to_string(count);
    const Setup seq = Prepare("seq" + tag);
    const std::vector<fs::path> seqSaves = Sequential(seq, count, {}, {"--clean"});

    const Setup one = Prepare("one" + tag);
    const std::vector<fs::path> from(slaves.begin(), slaves.begin() + static_cast<std::ptrdiff_t>(count));
    const fs::path report = one.save.parent_path() / "report.json";
    const auto r = Merge(one, from, one.save, {"--replace", "--backup", "--clean", "--report", TextOfPath(report)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectSameResult(one, seq, seqSaves);

    // Every slave has names that collide, and the report says whose they are.
    const std::string json = testing::Slurp(report);
    for (size_t k = 1; k <= count; ++k) {
      EXPECT_TRUE(Contains(json, "\"slave\": " + std::to_string(k))) << "no rename or removal of slave " << k;
    }
    EXPECT_TRUE(Contains(json, "\"slaves\": [")) << json.substr(0, 2000);
    // Nothing of the in-between data sets stays behind.
    for (const auto& entry : fs::directory_iterator(one.save)) {
      EXPECT_FALSE(Contains(TextOfPath(entry.path().filename()), "合区中间数据")) << TextOfPath(entry.path());
    }

    // The history lists every slave; one restore undoes the whole run.
    const auto history = RunCli({"history", "--config", one.config.string(), "--master", TextOfPath(one.master)});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    for (const fs::path& slave : from) EXPECT_TRUE(Contains(history.out, TextOfPath(slave))) << history.out;
    size_t restorable = 0;
    for (size_t at = history.out.find("（可用 restore 还原）"); at != std::string::npos;
         at = history.out.find("（可用 restore 还原）", at + 1)) {
      ++restorable;
    }
    EXPECT_EQ(restorable, count) << history.out;
    const auto restored = RunCli({"restore", "--config", one.config.string(), "--master", TextOfPath(one.master)});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    const Tree back = testing::FileTree(one.master);
    const Tree original = testing::FileTree(pair.master.root);
    EXPECT_TRUE(back == original) << Differences(original, back);
  }
}

TEST_F(SeveralSlavesTest, TextFilePairsFollowTheirSlaveInOrder) {
  const TestClock clock("2024-06-01 09:30:00 77");
  // A file of the master named by the pairs of slaves 1 and 3, and one named
  // by slave 2 alone.
  auto write = [](const fs::path& root, const std::string& rel, const std::string& lines) {
    WriteBytes(root / PathFromText(rel), Utf8ToGbk(lines));
  };
  write(pair.master.root, "extra/Notice.txt", "master one\r\nshared\r\n");
  write(pair.master.root, "extra/Only2.txt", "master two\r\n");
  write(slaves[0], "extra/Notice.txt", "slave one\r\nshared\r\n");
  write(slaves[1], "extra/Only2.txt", "slave two\r\n");
  write(slaves[2], "extra/Notice.txt", "slave three\r\nshared\r\n");

  const Setup seq = Prepare("seq");
  const Setup one = Prepare("one");
  auto pairList = [&](const fs::path& file, const fs::path& master, const std::vector<std::pair<size_t, std::string>>& pairs) {
    std::string text;
    for (const auto& [k, rel] : pairs) text += PairLine(master / PathFromText(rel), slaves[k] / PathFromText(rel));
    WriteBytes(file, text);
    return file;
  };
  const std::vector<fs::path> seqLists = {
      pairList(scratch.path() / "pairs1.txt", seq.master, {{0, "extra/Notice.txt"}}),
      pairList(scratch.path() / "pairs2.txt", seq.master, {{1, "extra/Only2.txt"}}),
      pairList(scratch.path() / "pairs3.txt", seq.master, {{2, "extra/Notice.txt"}}),
  };
  const std::vector<fs::path> seqSaves = Sequential(seq, 3, seqLists);

  const fs::path oneList = pairList(scratch.path() / "pairs.txt", one.master,
                                    {{2, "extra/Notice.txt"}, {1, "extra/Only2.txt"}, {0, "extra/Notice.txt"}});
  const auto r = Merge(one, slaves, one.save, {"--replace", "--backup"}, oneList);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectSameResult(one, seq, seqSaves);
  EXPECT_TRUE(fs::exists(one.save / "Only2.txt"));
}

// What the run refuses before it writes anything into the master or the save folder.
struct Refusal {
  const char* name;
  // The slaves to give (indexes into slaves, -1 the master, 10 + k a copy of slave k).
  std::vector<int> from;
  std::vector<std::string> options;
  const char* message;
};

class SeveralSlavesRefusalTest : public SeveralSlavesTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SeveralSlavesRefusalTest, RefusesAndWritesNothing) {
  const Refusal& c = GetParam();
  const Setup s = Prepare("run");
  std::vector<fs::path> from;
  for (int k : c.from) {
    if (k < 0) {
      from.push_back(s.master);
    } else if (k >= 10) {
      const fs::path copy = scratch.path() / ("copy" + std::to_string(k));
      if (!fs::exists(copy)) fs::copy(Folder(slaves[static_cast<size_t>(k - 10)]), copy, fs::copy_options::recursive);
      from.push_back(copy);
    } else {
      from.push_back(slaves[static_cast<size_t>(k)]);
    }
  }
  const Tree before = testing::FileTree(s.master);
  const auto r = Merge(s, from, s.save, c.options);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err + r.out, c.message)) << r.err << r.out;
  EXPECT_TRUE(testing::FileTree(s.master) == before);
  EXPECT_FALSE(fs::exists(s.save / "ID.DB"));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, SeveralSlavesRefusalTest,
    ::testing::Values(Refusal{"ConsignmentSales", {0, 1}, {"--gmm"}, "Gmm"},
                      Refusal{"SameSlaveTwice", {0, 1, 0}, {}, "第1个从库与第3个从库是同一组数据文件"},
                      Refusal{"MasterAsSlave", {0, -1}, {}, "主库与第2个从库是同一组数据文件"},
                      Refusal{"SameDataTwice", {1, 11}, {}, "第2个从库与第1个从库的数据相同"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(SeveralSlavesTest, RefusesASlaveMergedBeforeAndAPairOfNoSlave) {
  const Setup s = Prepare("run");
  const auto first = Merge(s, {slaves[0]}, s.save, {"--replace", "--backup"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const Tree before = testing::FileTree(s.master);
  const fs::path save2 = s.save.parent_path() / "save2";
  const auto again = Merge(s, {slaves[1], slaves[0]}, save2, {"--replace", "--backup"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(Contains(again.err + again.out, "第2个从库已于")) << again.err << again.out;
  EXPECT_TRUE(testing::FileTree(s.master) == before);

  // A pair whose slave file lies below none of the slaves' roots.
  WriteBytes(s.master / "extra.txt", "m\r\n");
  WriteBytes(scratch.path() / "elsewhere.txt", "s\r\n");
  const fs::path list = scratch.path() / "stray.txt";
  WriteBytes(list, PairLine(s.master / "extra.txt", scratch.path() / "elsewhere.txt"));
  const auto stray = Merge(s, {slaves[1], slaves[2]}, save2, {}, list);
  EXPECT_EQ(stray.exitCode, 1);
  EXPECT_TRUE(Contains(stray.err + stray.out, "不在任何一个从库的目录下")) << stray.err << stray.out;
  EXPECT_FALSE(fs::exists(save2 / "ID.DB"));
}

}  // namespace
}  // namespace razere
