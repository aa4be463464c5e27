// The pieces of a run with several slaves that decide where things go: the
// master each later merge reads, the slave each text-file pair belongs to,
// and the space the whole run needs.
#include "app/slave_chain.h"

#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/side_rows.h"
#include "fixtures/portable.h"

namespace razere {
namespace {

using testing::Native;

ServerPaths Side(const std::string& root) {
  ServerPaths side;
  DeriveServerPaths(side, Native(root));
  side.QelServer = Native(root);
  BuildUneditedPaths(side);
  return side;
}

TEST(ChainedMasterTest, ReadsEveryReplacedFileFromTheFolderAndKeepsEmptyPathsEmpty) {
  ServerPaths master = Side("/srv/master/");
  master.Email.clear();  // an edit the operator cleared: the replacement leaves it alone
  const std::string folder = Native("/save/合区中间数据1/");
  const ServerPaths view = ChainedMaster(master, folder);
  EXPECT_EQ(view.QelServer, master.QelServer);
  EXPECT_EQ(view.ID, folder + "ID.DB");
  EXPECT_EQ(view.Qel, folder + "Qel.DB");
  EXPECT_EQ(view.Setup, folder + "!Setup.txt");
  EXPECT_EQ(view.Guild, folder + "GuildBase" + kPathSep);
  EXPECT_EQ(view.RememberItemList, folder + "RememberItemList.txt");
  EXPECT_EQ(view.Email, "");
}

struct PairCase {
  const char* name;
  const char* slaveFile;
  int slave;  // -1: refused
};

class PairsBySlaveTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairsBySlaveTest, APairBelongsToTheDeepestRootThatHoldsItsSlaveFile) {
  // The third root lies inside the first (a server kept in a sub-folder).
  const std::vector<ServerPaths> slaves = {Side("/srv/a/"), Side("/srv/b/"), Side("/srv/a/inner/")};
  const PairCase& c = GetParam();
  const std::vector<TTextFileName> pairs = {{Native("/srv/master/x.txt"), Native(c.slaveFile)}};
  std::string refused;
  const auto bySlave = PairsBySlave(pairs, slaves, refused);
  ASSERT_EQ(bySlave.size(), slaves.size());
  if (c.slave < 0) {
    EXPECT_EQ(refused, Native(c.slaveFile));
    return;
  }
  EXPECT_EQ(refused, "");
  for (size_t k = 0; k < slaves.size(); ++k) {
    EXPECT_EQ(bySlave[k].size(), static_cast<size_t>(k) == static_cast<size_t>(c.slave) ? 1u : 0u) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roots, PairsBySlaveTest,
    ::testing::Values(PairCase{"First", "/srv/a/Envir/x.txt", 0}, PairCase{"Second", "/srv/b/x.txt", 1},
                      PairCase{"Nested", "/srv/a/inner/x.txt", 2},
                      // A root's name is a prefix of this folder's, not its parent.
                      PairCase{"NamePrefixIsNoParent", "/srv/ab/x.txt", -1}, PairCase{"Elsewhere", "/tmp/x.txt", -1}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST(CombinedSpaceTest, SumsEachFileSystemAndKeepsTheLastInBetweenSetBesideTheSaveFolder) {
  const std::vector<std::vector<SpaceNeed>> each = {
      {{"save", false, 100, 1000}, {"master", true, 40, 500}},
      {{"save", false, 70, 1000}, {"master", true, 30, 500}},
      {{"save", false, 60, 1000}},
  };
  const std::vector<SpaceNeed> total = CombinedSpace(each);
  ASSERT_EQ(total.size(), 2u);
  // 230 for the merges, and up to 170 of the data set before the last.
  EXPECT_EQ(total[0].folder, "save");
  EXPECT_EQ(total[0].needed, 400u);
  EXPECT_EQ(total[1].needed, 70u);
  EXPECT_TRUE(total[1].master);

  const std::vector<SpaceNeed> one = CombinedSpace({each[0]});
  EXPECT_EQ(one[0].needed, 100u);

  // In-between data sets in the memory folder take nothing beside the save folder.
  EXPECT_EQ(CombinedSpace(each, false)[0].needed, 230u);
}

}  // namespace
}  // namespace razere
