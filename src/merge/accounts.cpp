/*
 * Carries out the account stage in two calls that must run in order: LoadAccounts reads both ID.DB
 * files into collections keyed by name key and keeps the files open, then MergeAccounts moves each
 * slave entry into the master collection, renaming those whose key is taken, and writes the new
 * ID.DB by copying each record from its source file, patching the name of renamed ones. Afterwards
 * the rename map points at entries owned by the master collection. Status texts with names are
 * built in GBK and cut before being decoded for display.
 */
#include "merge/accounts.h"

#include <stdexcept>

#include "dbfiles/db_writer.h"
#include "dbfiles/read_pass.h"
#include "merge/record_tally.h"
#include "merge/unique_name.h"
#include "support/ansi.h"
#include "support/file_system.h"
#include "support/messages.h"

namespace razere {

// Both overloads key by the old name; only one of EntryRef's two pointers is set.
void NameRenameMap::Add(std::string_view oldName, AccountEntry* entry) {
  list.Add(NameKey(oldName), EntryRef{entry, nullptr});
}

void NameRenameMap::Add(std::string_view oldName, CharIndexEntry* entry) {
  list.Add(NameKey(oldName), EntryRef{nullptr, entry});
}

// An entry with an empty new name counts as not renamed, so callers get nullptr just as for an
// unknown name.
const std::string* NameRenameMap::NewNameOf(std::string_view gbkName) const {
  const EntryRef* ref = list.Find(NameKey(gbkName));
  if (ref == nullptr || ref->NewName().empty()) return nullptr;
  return &ref->NewName();
}

std::string NameRenameMap::Renamed(std::string_view gbkName) const {
  const std::string* n = NewNameOf(gbkName);
  return n ? *n : std::string(gbkName);
}

// The cut is made on the joined GBK text, so the byte limit covers prefix and name together.
// Example: with 52 bytes and a prefix of 20 GBK bytes, at most 32 bytes of name remain, or 31 if
// byte 32 would split a two-byte character.
std::string StatusTextWithName(std::string_view utf8Prefix, std::string_view gbkName, int32_t maxBytes) {
  std::string gbk = Utf8ToGbk(utf8Prefix);
  gbk.append(gbkName);
  return GbkToUtf8(TruncateAnsiName(gbk, maxBytes));
}

std::string StatusTextWithName(Msg status, std::string_view gbkName, int32_t maxBytes) {
  const std::string_view text = MessageText(status);
  // "{1}" is exactly three bytes, which the slice below relies on to drop the mark; a template
  // without it throws rather than losing the end of its text.
  if (!text.ends_with("{1}")) throw std::logic_error("a status text with a name ends in {1}");
  return StatusTextWithName(text.substr(0, text.size() - 3), gbkName, maxBytes);
}

namespace {

// Reads one ID.DB into `into` (first record of each name key). Returns the
// still open file.
std::shared_ptr<DbSourceFile> ReadAccounts(RunServices& services, const std::string& path, uint8_t side,
                                           std::string_view loadText, AccountCollection& into, RecordTally& tally) {
  std::unique_ptr<DbSourceFile> file =
      ReadPass(PathFromText(path), DbKind::ID, services.Bar, loadText, [&](int64_t offset, const uint8_t* bytes, size_t n) {
        auto entry = std::make_unique<AccountEntry>(ParseAccountRecord(bytes, n, side, offset));
        ++tally.Of(side == kSideMaster).accounts;
        std::string key = NameKey(entry->name);
        // Only the first record of a name key is kept; later ones are recorded in the tally as
        // left out, with the name moved into it, and the entry is discarded.
        if (into.Exists(key)) {  // a later record of a name already loaded
          tally.Leave(RecordTally::Kind::Account, "repeated name", std::move(entry->name));
          return;
        }
        into.Add(key, std::move(entry));
      });
  // Shared ownership lets the stage products keep the file open past the load for MergeAccounts.
  return std::shared_ptr<DbSourceFile>(std::move(file));
}

}  // namespace

void LoadAccounts(const RunSettings& run, RunServices& services, AccountStageProducts& out) {
  out.AccountRenames = std::make_shared<NameRenameMap>();
  out.MasterAccounts = std::make_shared<AccountCollection>();
  out.Tally = std::make_shared<RecordTally>();
  out.MasterIdFile = ReadAccounts(services, run.Master.ID, kSideMaster, MessageText(Msg::StatusLoadingMasterIdDb), *out.MasterAccounts,
                                  *out.Tally);

  out.SlaveAccounts = std::make_shared<AccountCollection>();
  out.SlaveIdFile = ReadAccounts(services, run.Slave.ID, kSideSlave, MessageText(Msg::StatusLoadingSlaveIdDb), *out.SlaveAccounts,
                                 *out.Tally);
}

void MergeAccounts(const RunSettings& run, RunServices& services, AccountStageProducts& accounts) {
  // MergeAccounts on products that LoadAccounts has not filled throws here instead of
  // dereferencing null.
  if (!accounts.MasterAccounts || !accounts.SlaveAccounts || !accounts.AccountRenames || !accounts.MasterIdFile ||
      !accounts.SlaveIdFile) {
    throw std::logic_error("MergeAccounts: the accounts have not been loaded");
  }
  AccountCollection& master = *accounts.MasterAccounts;
  AccountCollection& slave = *accounts.SlaveAccounts;

  services.Bar.SetMax(slave.Count());
  services.Bar.SetPosition(0);
  const NameTakenFn inMaster = [&master](std::string_view key) { return master.Exists(key); };
  const NameTakenFn inSlave = [&slave](std::string_view key) { return slave.Exists(key); };
  // Each slave node is removed during the walk, which the collection allows for the current node.
  for (AccountCollection::Node& node : slave) {
    services.ShowStatusText(1, StatusTextWithName(Msg::StatusMergingIdDb, node.Item->name));
    // Out of SlaveAccounts first, so that the name does not block itself.
    std::unique_ptr<AccountEntry> entry = slave.Take(&node);
    std::string finalKey = NameKey(entry->name);
    // Example: a slave "abc" whose key master already holds gets a name free in both master and
    // the slave entries not yet moved, so it cannot clash with a later arrival; it is added under
    // that name's key and recorded in AccountRenames by its old name. A name free in master keeps
    // its key and gets no rename entry.
    if (master.Exists(finalKey)) {
      entry->newName =
          MakeUniqueNameOrThrow(NameInstance::Account, entry->name, kAccountNameKeep, inMaster, inSlave);
      finalKey = NameKey(entry->newName.str());
      // The map keeps the raw pointer; master owns the entry from the next line on.
      accounts.AccountRenames->Add(entry->name, entry.get());
    }
    master.Add(finalKey, std::move(entry));
  }
  // Leaves SlaveAccounts empty whatever the walk left in it.
  slave.list.Clear();

  const int32_t count = master.Count();
  // The output path is SavePath and the ID.DB file name joined by plain concatenation; the writer
  // is told the record count up front.
  DbWriter writer(PathFromText(run.SavePath + std::string(KindInfo(DbKind::ID).fileName)), DbKind::ID, count);
  services.Bar.SetMax(count);
  services.Bar.SetPosition(0);
  // The copies must come from the files as they are now, not from a read
  // window that may still hold what the load saw.
  accounts.MasterIdFile->ReleaseWindow();
  accounts.SlaveIdFile->ReleaseWindow();
  const AccountEntry* current = nullptr;
  const DbWriter::Patch unchanged;
  // The patch reads current, which each loop pass sets before Append, so it always writes the new
  // name of the entry being copied.
  const DbWriter::Patch rename = [&current](std::span<uint8_t> rec) { PatchAccountName(rec, current->newName.str()); };
  // Records are written in master's insertion order: master's own accounts in load order, then the
  // slave's in merge order.
  for (AccountCollection::Node& node : master) {
    current = node.Item.get();
    services.ShowStatusText(1, StatusTextWithName(Msg::StatusSavingIdDb, current->name));
    // A record gone from its file, deleted or renamed since the load: the
    // file changed under the run.
    if (current->side == kSideMaster) {
      // Master records are copied unchanged; slave records get the rename patch only when their
      // entry has a new name.
      if (!writer.Append(*accounts.MasterIdFile, current->offset, current->name)) {
        ThrowSourceChanged(accounts.MasterIdFile->Path());
      }
    } else if (!writer.Append(*accounts.SlaveIdFile, current->offset, current->name,
                              current->newName.empty() ? unchanged : rename)) {
      ThrowSourceChanged(accounts.SlaveIdFile->Path());
    }
  }
  writer.Close();

  services.ShowStatusText(0, Say(Msg::StatusIdDbMerged, count));
  // Setting maximum and position to 0 clears the bar once the stage is done.
  services.Bar.SetMax(0);
  services.Bar.SetPosition(0);
}

}  // namespace razere
