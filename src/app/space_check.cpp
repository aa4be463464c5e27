/*
 * Estimates how many bytes a run will write on each file system and refuses the run when any file
 * system lacks the room. EstimateSpace totals the sizes of both sides' files, plus room for new
 * mail records, into a need for the save folder. When the run replaces the master's files, it also
 * adds a need for each of the master's folders. Volumes merges needs that land on the same volume,
 * keeping the first-added folder's name and free space. SpaceRefusal then reports the first volume
 * whose need exceeds its free space.
 */
#include "app/space_check.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/merge_history.h"
#include "app/result_output.h"
#include "app/run_driver.h"
#include "app/settings.h"
#include "app/side_rows.h"
#include "dbfiles/db_format.h"
#include "dbfiles/xo_custom_database.h"
#include "support/file_system.h"
#include "support/messages.h"

namespace fs = std::filesystem;

namespace razere {

namespace {

uint64_t SizeOf(const std::string& path) { return path.empty() ? 0 : BytesBelow(PathFromText(path)); }

uint64_t Records(const std::string& file, const DbKindInfo& kind) {
  const uint64_t size = SizeOf(file);
  // A file no larger than the header counts as holding no records; the rest is divided by the
  // kind's record size, dropping any partial record.
  return size > db_header::kSize ? (size - db_header::kSize) / kind.recordSize : 0;
}

// The nearest folder of path that exists (a save folder is made by the run).
fs::path ExistingFolder(fs::path path) {
  path = Fs().Canonical(path);
  // The path is canonicalized first, then climbed until a folder exists; the loop also stops at
  // the top, where parent_path returns the path itself.
  while (!path.empty() && Fs().KindOf(path) != FileKind::Folder) {
    const fs::path parent = path.parent_path();
    if (parent == path) break;
    path = parent;
  }
  return path;
}

// The folder a file (or a folder's new copy) is written into.
std::string FolderOf(const std::string& path) {
  const std::string folder = FolderPart(WithoutTrailingSeparators(path));
  return folder.empty() ? std::string(".") : folder;
}

// Room for an atomic rewrite of a small file and a history line.
constexpr uint64_t kSmallFileSlack = 4096;

class Volumes {
 public:
  void Add(const std::string& folder, uint64_t bytes, bool master) {
    const fs::path existing = ExistingFolder(PathFromText(folder));
    const std::string volume = Fs().VolumeOf(existing);
    // Needs are keyed by volume, so two folders on one file system share one entry; its folder,
    // master flag and free space come from the first Add, and later calls only add bytes.
    auto [it, fresh] = index_.try_emplace(volume, needs_.size());
    if (fresh) needs_.push_back({folder, master, 0, Fs().FreeSpace(existing)});
    needs_[it->second].needed += bytes;
  }
  std::vector<SpaceNeed> Take() { return std::move(needs_); }

 private:
  std::map<std::string, size_t> index_;
  std::vector<SpaceNeed> needs_;
};

std::string Megabytes(uint64_t bytes, bool up) {
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char number[64];
  // The need is rounded up and the free space down, so the message never shows less needed or more
  // free than was counted: 1,600,000 bytes reads 1.6 as a need but 1.5 as free space.
  std::snprintf(number, sizeof number, "%.1f", up ? std::ceil(mb * 10) / 10 : std::floor(mb * 10) / 10);
  return Say(Msg::SizeInMegabytes, number);
}

}  // namespace

std::vector<SpaceNeed> EstimateSpace(const RunContext& ctx) {
  const ServerPaths& m = ctx.Master;
  const ServerPaths& s = ctx.Slave;
  const uint64_t characters = Records(m.Qel, kDbKinds[2]) + Records(s.Qel, kDbKinds[2]);
  const uint64_t mailSlot = static_cast<uint64_t>(kMailDataSize) + xodb::kRecordHeaderSize;

  Volumes volumes;
  uint64_t save = 0;
  std::vector<std::pair<std::string, uint64_t>> staged;  // target folder, bytes
  for (const auto field : kReplacedRows) {
    uint64_t bytes = SizeOf(m.*field) + SizeOf(s.*field);
    if (field == &ServerPaths::Email) bytes += characters * mailSlot;
    save += bytes;
    if (!(m.*field).empty()) staged.emplace_back(FolderOf(m.*field), bytes);
  }
  for (const TTextFileName& pair : ctx.TextFilePairs) {
    const uint64_t bytes = SizeOf(pair.Master) + SizeOf(pair.Slave);
    save += bytes;
    staged.emplace_back(FolderOf(pair.Master), bytes);
  }
  const uint64_t history = SizeOf(MasterHistoryPath(m)) + kSmallFileSlack;
  save += SizeOf(s.ID) + SizeOf(s.Hum) + history;
  staged.emplace_back(FolderOf(m.ID), history);

  // This is added first, so the save folder's file system leads the result, as CombinedSpace
  // expects.
  volumes.Add(ctx.SavePath, save, false);
  if (ctx.Replace) {
    for (const auto& [folder, bytes] : staged) volumes.Add(folder, bytes, true);
  }
  // The counters are written into the master's !Setup.txt in any case.
  if (!m.Setup.empty()) volumes.Add(FolderOf(m.Setup), SizeOf(m.Setup) + kSmallFileSlack, true);
  return volumes.Take();
}

std::string SpaceRefusal(const std::vector<SpaceNeed>& needs) {
  for (const SpaceNeed& need : needs) {
    if (need.needed <= need.free) continue;
    return Say(need.master ? Msg::MasterDiskFull : Msg::SaveFolderDiskFull, need.folder, Megabytes(need.needed, true),
               Megabytes(need.free, false));
  }
  return {};
}

}  // namespace razere
