#include "app/restore.h"

#include <algorithm>
#include <utility>

#include "app/merge_history.h"
#include "app/result_output.h"
#include "app/settings.h"
#include "app/undo_record.h"
#include "dbfiles/db_format.h"
#include "support/file_system.h"
#include "support/messages.h"

namespace razere {

namespace {

bool Exists(const std::string& path) { return Fs().KindOf(PathFromText(path), false) != FileKind::None; }

// The record file's kind named by a sampled fingerprint ("<name> <size> <sha>").
const DbKindInfo* KindOfSample(const FileFingerprint& f) {
  if (f.folder || f.sample.empty()) return nullptr;
  const std::string name = f.sample.substr(0, f.sample.find(' '));
  for (const DbKindInfo& kind : kDbKinds) {
    if (kind.fileName == name) return &kind;
  }
  return nullptr;
}

bool Matches(const std::string& path, const FileFingerprint& f) {
  return TakeFingerprint(path, KindOfSample(f)) == f;
}

// The target holds what the merge (or a server since) put there, rather than
// the old file the replacement had not yet retired when it stopped.
bool HoldsNew(const UndoTarget& t) {
  if (!Exists(t.target)) return false;
  return !(t.existed && t.old == t.target && Matches(t.target, t.before));
}

// The old form is not in place, so its backup must bring it back.
bool NeedsBackup(const UndoTarget& t) {
  return t.existed && !(Exists(t.old) && Matches(t.old, t.before));
}

void RemoveTree(const std::string& path) {
  if (Fs().KindOf(PathFromText(path), false) == FileKind::Folder) {
    DeleteFolderTree(path, true);
  } else {
    Fs().Remove(PathFromText(path));
  }
}

std::string TimeOf(const std::string& path) {
  try {
    const FileFingerprint f = TakeFingerprint(path);
    if (!f.folder) return ModifiedTimeText(f.modified);
    // A folder: its newest file.
    int64_t newest = 0;
    for (const FolderEntry& e : Fs().List(PathFromText(path))) {
      const std::filesystem::path p = PathFromText(path) / PathFromText(e.name);
      if (e.kind == FileKind::File) newest = std::max(newest, Fs().ModifiedTime(p));
    }
    return ModifiedTimeText(newest);
  } catch (const FileError&) {
    return "?";
  }
}

std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "\n  " + item;
  return text;
}

void SyncFolderOf(const std::string& path) {
  Fs().SyncFolder(PathFromText(WithoutTrailingSeparators(FolderPart(WithoutTrailingSeparators(path)))));
}

// A file written atomically (the undo record, a staged copy's item counters)
// that a kill interrupted leaves its temporary file beside it (see
// CreateTempBeside); the master had none before the merge.
void RemoveTempsBeside(const std::string& path) {
  const std::string folder = FolderPart(path);
  const std::string tempPrefix = "." + path.substr(folder.size()) + ".tmp";
  if (!folder.empty() && Fs().KindOf(PathFromText(folder)) != FileKind::Folder) return;
  for (const FolderEntry& e : Fs().List(PathFromText(folder))) {
    if (e.kind == FileKind::File && e.name.starts_with(tempPrefix)) Fs().Remove(PathFromText(folder + e.name));
  }
  SyncFolderOf(path);
}

// Removes the folders the replacement made, innermost first, each only when
// empty; each removal is flushed in its parent before the next step, so that
// the record cannot outlive its removal while a removed folder comes back.
void RemoveMadeFolders(const std::vector<std::string>& madeFolders) {
  for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
    const std::filesystem::path folder = PathFromText(*it);
    if (Fs().KindOf(folder, false) == FileKind::Folder && Fs().List(folder).empty()) {
      Fs().Remove(folder);
      SyncFolderOf(*it);
    }
  }
}

// The restore's last step. The record's own temporary files go first: once
// the record is gone nothing would remove them, and a restore stopped after
// its record's removal has nothing left to do.
void RemoveRecord(const std::string& recordPath, const std::string* replacement) {
  RemoveTempsBeside(recordPath);
  if (replacement) {
    WriteFileAtomic(PathFromText(recordPath), *replacement);  // flushes its folder
  } else {
    Fs().Remove(PathFromText(recordPath));
    SyncFolderOf(recordPath);
  }
}

}  // namespace

RestoreMasterChanged::RestoreMasterChanged(const std::string& text, std::string time, std::vector<std::string> changed)
    : RestoreRefused(text), time(std::move(time)), changed(std::move(changed)) {}

RestoreResult RestoreLastReplacement(const ServerPaths& master, bool force,
                                     const std::function<void(size_t done, size_t total)>& progress) {
  const std::string recordPath = UndoRecordPath(master);
  std::optional<UndoRecord> found = ReadUndoRecord(recordPath);
  if (!found) {
    throw RestoreRefused(Say(Msg::RestoreNoRecord, recordPath));
  }
  UndoRecord& record = *found;
  RestoreResult result;
  result.time = record.time;
  const size_t total = std::max<size_t>(record.targets.size(), 1);
  size_t done = 0;
  auto report = [&] {
    if (progress) progress(done, total);
  };
  if (record.staging) {
    // Nothing of the master was replaced: the copies go, and the record of
    // the replacement before comes back.
    result.copiesOnly = true;
    report();
    for (const UndoTarget& t : record.targets) {
      const std::string staged = t.target + kStagedSuffix;
      if (Exists(staged)) RemoveTree(staged);
      RemoveTempsBeside(staged);
      SyncFolderOf(t.target);
      ++done;
      report();
    }
    RemoveMadeFolders(record.madeFolders);
    RemoveRecord(recordPath, record.previous.empty() ? nullptr : &record.previous);
    return result;
  }
  if (!record.backup) {
    throw RestoreRefused(Say(Msg::RestoreNoBackup, record.time));
  }
  if (!record.restoring) {
    std::vector<std::string> changed, missing, inTheWay;
    for (const UndoTarget& t : record.targets) {
      if (HoldsNew(t)) {
        if (!(t.placed && Matches(t.target, t.after))) changed.push_back(Say(Msg::RestoreChangedFile, t.target, TimeOf(t.target)));
        if (force && Exists(t.target + kUndoneSuffix)) inTheWay.push_back(t.target + kUndoneSuffix);
      }
      if (NeedsBackup(t) && (t.backup.empty() || !Exists(t.backup))) {
        missing.push_back(t.backup.empty() ? t.old + ".bak" : t.backup);
      }
    }
    if (!missing.empty()) {
      throw RestoreRefused(Say(Msg::RestoreBackupsMissing, record.time, Listed(missing)));
    }
    if (!changed.empty() && !force) {
      throw RestoreMasterChanged(Say(Msg::RestoreMasterChanged, record.time, Listed(changed), kUndoneSuffix),
                                 record.time, changed);
    }
    if (!inTheWay.empty()) {
      throw RestoreRefused(Say(Msg::RestoreUndoneFilesInTheWay, Listed(inTheWay)));
    }
    result.changed = changed;
    record.restoring = true;
    record.force = force;
    WriteUndoRecord(recordPath, record);
  }
  force = record.force;

  // The reverse of the replacement's order: the merge history first, so that
  // a master part-way back no longer counts the slave as merged.
  report();
  for (auto it = record.targets.rbegin(); it != record.targets.rend(); ++it) {
    const UndoTarget& t = *it;
    const std::string staged = t.target + kStagedSuffix;
    if (Exists(staged)) RemoveTree(staged);
    const std::string retired = t.target + kRetiredSuffix;
    if (HoldsNew(t)) {
      if (force) {
        Fs().Rename(PathFromText(t.target), PathFromText(t.target + kUndoneSuffix));
        result.kept.push_back(t.target + kUndoneSuffix);
      } else if (t.folder) {
        // Moved aside in one step, then deleted: a restore stopped during the
        // deletion finds the rest under this name.
        Fs().Rename(PathFromText(t.target), PathFromText(retired));
      } else {
        Fs().Remove(PathFromText(t.target));
      }
    }
    if (t.folder && Exists(retired)) DeleteFolderTree(retired, true);
    if (!t.backup.empty() && Exists(t.backup) && !Exists(t.old)) {
      Fs().Rename(PathFromText(t.backup), PathFromText(t.old));
    }
    SyncFolderOf(t.target);
    if (t.old != t.target) SyncFolderOf(t.old);
    ++result.restored;
    ++done;
    report();
  }
  RemoveMadeFolders(record.madeFolders);
  RemoveRecord(recordPath, nullptr);
  return result;
}

MergeList ListMerges(const ServerPaths& master) {
  MergeList list;
  const std::vector<std::string> lines = ReadMasterHistory(master);
  std::optional<UndoRecord> record;
  try {
    record = ReadUndoRecord(UndoRecordPath(master));
  } catch (const std::runtime_error& e) {
    list.notRestorable = e.what();
  }
  for (const std::string& line : lines) {
    MergeEntry entry;
    entry.line = line;
    const std::vector<std::string> fields = HistoryFields(line);
    if (fields.size() >= 10) {
      entry.time = fields[0];
      entry.slave = fields[1];
      entry.files.assign(fields.begin() + 6, fields.begin() + 10);
    }
    list.merges.push_back(std::move(entry));
  }
  list.pending = record && (record->staging || record->restoring);
  if (record && record->staging) {
    list.notRestorable = Say(Msg::HistoryReplacementNotBegun, record->time);
  } else if (record) {
    // Only the last line can be the record's: a later run's line follows it.
    if (!list.merges.empty() && list.merges.back().line == record->historyLine) {
      if (record->restoring) {
        list.notRestorable = Say(Msg::HistoryRestoreUnfinished, record->time);
      } else if (!record->backup) {
        list.notRestorable = Say(Msg::HistoryNoBackup, record->time);
      } else {
        // A run with several slaves is undone whole: each of its lines.
        const size_t lines = std::min(list.merges.size(), record->earlierHistoryLines.size() + 1);
        for (size_t i = list.merges.size() - lines; i < list.merges.size(); ++i) list.merges[i].restorable = true;
      }
    } else if (record->restoring) {
      list.notRestorable = Say(Msg::HistoryRestoreUnfinished, record->time);
    } else {
      list.notRestorable = Say(Msg::HistoryRecordNotLastMerge);
    }
  } else if (list.notRestorable.empty()) {
    list.notRestorable = Say(list.merges.empty() ? Msg::HistoryNoMerges : Msg::HistoryNoRecord);
  }
  return list;
}

std::vector<std::string> HistoryListing(const MergeList& list, bool withFiles) {
  std::vector<std::string> lines;
  for (const MergeEntry& m : list.merges) {
    if (m.time.empty()) {
      lines.push_back(m.line);
      continue;
    }
    std::string line = m.time + "  " + m.slave;
    if (withFiles) {
      for (const std::string& f : m.files) line += "  " + f;
    }
    if (m.restorable) line += MessageText(Msg::HistoryRestorableMark);
    lines.push_back(std::move(line));
  }
  if (!list.notRestorable.empty()) lines.push_back(list.notRestorable);
  return lines;
}

}  // namespace razere
