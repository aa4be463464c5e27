/*
 * Supports a run that merges several slaves in turn. ChainedMaster points the master's paths into
 * the folder an earlier merge wrote, so the next merge reads that output as its master.
 * PairsBySlave splits the text-file pairs among the slaves with LiesBelow's prefix test on each
 * slave's root. CombinedSpace folds each merge's per-file-system needs into one list. The
 * functions share no state.
 */
#include "app/slave_chain.h"

#include <algorithm>

#include "app/settings.h"
#include "app/side_rows.h"
#include "support/text_util.h"

namespace razere {

ServerPaths ChainedMaster(const ServerPaths& master, const std::string& folder) {
  ServerPaths view = master;
  for (const SideRow& row : kSideRows) {
    std::string& path = view.*row.path;
    // The root keeps the master's own server folder, and an empty path stays empty. Example: the
    // Guild row's layout "Qel200\GuildBase\" gives OutputName "GuildBase", so the path becomes
    // folder + "GuildBase" plus a separator.
    if (row.IsRoot() || path.empty()) continue;
    path = folder + std::string(row.OutputName());
    if (row.IsFolder()) path = WithTrailingSeparator(path);
  }
  return view;
}

bool LiesBelow(const std::string& path, const std::string& root) {
  const std::string base = WithTrailingSeparator(root);
  // A path equal to the root, or shorter, does not count as below it.
  if (base.empty() || path.size() <= base.size()) return false;
#if defined(_WIN32)
  // Either separator, any ASCII letter case: one folder to Windows.
  for (size_t i = 0; i < base.size(); ++i) {
    const char a = path[i], b = base[i];
    if (IsPathSep(a) && IsPathSep(b)) continue;
    if (!EqualsIgnoringAsciiCase(std::string_view(&a, 1), std::string_view(&b, 1))) return false;
  }
  return true;
#else
  return path.compare(0, base.size(), base) == 0;
#endif
}

std::vector<std::vector<TTextFileName>> PairsBySlave(const std::vector<TTextFileName>& pairs,
                                                     const std::vector<ServerPaths>& slaves, std::string& refused) {
  refused.clear();
  std::vector<std::vector<TTextFileName>> bySlave(slaves.size());
  for (const TTextFileName& pair : pairs) {
    size_t best = slaves.size();
    for (size_t k = 0; k < slaves.size(); ++k) {
      if (!LiesBelow(pair.Slave, slaves[k].QelServer)) continue;
      // The longest root string wins; among roots of equal length the slave listed first keeps the
      // pair.
      if (best == slaves.size() || slaves[k].QelServer.size() > slaves[best].QelServer.size()) best = k;
    }
    if (best == slaves.size()) {
      refused = pair.Slave;
      return bySlave;
    }
    bySlave[best].push_back(pair);
  }
  return bySlave;
}

std::vector<SpaceNeed> CombinedSpace(const std::vector<std::vector<SpaceNeed>>& eachSlave, bool betweenBesideSave) {
  std::vector<SpaceNeed> total;
  for (const std::vector<SpaceNeed>& needs : eachSlave) {
    for (const SpaceNeed& need : needs) {
      auto it = std::find_if(total.begin(), total.end(), [&](const SpaceNeed& t) { return t.folder == need.folder; });
      if (it == total.end()) {
        total.push_back(need);
      } else {
        it->needed += need.needed;
      }
    }
  }
  // Each merge's data set is bounded by the sum of the merges up to it; the
  // last one's predecessor stays beside it in the save folder.
  if (betweenBesideSave && eachSlave.size() > 1 && !total.empty() && !eachSlave.back().empty()) {
    // The added amount is the save folder's total minus the last merge's own need there, which is
    // what the earlier merges need: with needs 100, 150 and 200, the total 450 grows by 250 to
    // 700.
    total.front().needed += total.front().needed - eachSlave.back().front().needed;
  }
  return total;
}

}  // namespace razere
