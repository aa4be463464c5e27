/*
 * Checks a data set's record, shop, mail and guild files on disk against each other, reading only
 * and reporting damage as problems rather than exceptions. Checker reads ID, Hum, Qel and HeroQel
 * in that order, filling name-key maps that later files are checked against. It also collects
 * every item serial from characters, heroes, shop items and mail, and gives progress through
 * RecordReader's read callback against the summed file sizes. Serials runs last: it finds repeated
 * serials and, when there are any, rereads the item-bearing files with duplicates_ set so that
 * only the records sharing a serial are named.
 */
#include "app/data_set_check.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "app/settings.h"
#include "app/side_rows.h"
#include "dbfiles/db_format.h"
#include "dbfiles/db_header.h"
#include "dbfiles/le_bytes.h"
#include "dbfiles/name_field.h"
#include "dbfiles/records.h"
#include "dbfiles/xo_custom_database.h"
#include "merge/item_serials.h"
#include "stages/guild_store.h"
#include "stages/mail_format.h"
#include "stages/shop_format.h"
#include "support/ansi.h"
#include "support/file_system.h"
#include "support/iniprofile.h"
#include "support/messages.h"
#include "support/text_util.h"

namespace fs = std::filesystem;

namespace razere {

namespace {

// Reads a file front to back in records of one size, many records a read.
class RecordReader {
 public:
  // The read callback gets the byte count of every block read, including the final short or empty
  // one.
  RecordReader(const std::string& path, int64_t start, size_t recordSize, std::function<void(uint64_t)> read)
      : file_(Fs().Open(PathFromText(path), OpenMode::Read)), size_(file_->Size()), offset_(start), recordSize_(recordSize),
        read_(std::move(read)) {
    // The buffer holds a whole number of records, at least one: with 3000-byte records it is
    // 4194304 / 3000 = 1398 records, 4194000 bytes.
    buf_.resize(std::max<size_t>(1, kBlock / recordSize_) * recordSize_);
  }

  int64_t Size() const { return size_; }
  File& Raw() { return *file_; }

  // The next whole record, or nullptr at the end (a torn last record included).
  const uint8_t* Next() {
    // The buffer is refilled only when the next record would run past the bytes held. Since every
    // full read is a multiple of the record size, a partial tail is left only at the end of the
    // file, and the next read there returns 0.
    if (at_ + recordSize_ > have_) {
      const size_t n = file_->ReadAt(offset_, buf_.data(), buf_.size());
      offset_ += static_cast<int64_t>(n);
      have_ = n;
      at_ = 0;
      if (read_) read_(n);
      // A read shorter than one record, 0 bytes included, ends the file; a torn trailing record is
      // never handed out.
      if (n < recordSize_) return nullptr;
    }
    const uint8_t* rec = buf_.data() + at_;
    at_ += recordSize_;
    return rec;
  }

 private:
  static constexpr size_t kBlock = size_t{4} << 20;
  std::unique_ptr<File> file_;
  int64_t size_;
  int64_t offset_;
  size_t recordSize_;
  std::function<void(uint64_t)> read_;
  std::vector<uint8_t> buf_;
  size_t have_ = 0, at_ = 0;
};

// An empty path, a folder or a path that does not exist all count as absent.
bool Present(const std::string& path) { return !path.empty() && Fs().KindOf(PathFromText(path)) == FileKind::File; }



class Checker {
 public:
  // total_ sums the sizes of the files that are read for progress; the guild folder and Setup are
  // not counted.
  Checker(const DataSetFiles& files, const DataSetCheckOptions& options) : f_(files), o_(options) {
    for (const std::string* p : {&f_.ID, &f_.Hum, &f_.Qel, &f_.HeroQel, &f_.Shop, &f_.ShopItem, &f_.Email}) {
      if (Present(*p)) total_ += static_cast<uint64_t>(Fs().FileSize(PathFromText(*p)));
    }
    bounds_ = o_.bounds;
    // Counters from options win; from Setup both ItemNumber and ItemNumberEx must parse, or no
    // range check is made.
    if (!bounds_ && Present(f_.Setup)) {
      const auto number = ParseDecimal(IniReadString(PathFromText(f_.Setup), "Setup", "ItemNumber", ""), DecimalSign::kPlusThenAny);
      const auto ex = ParseDecimal(IniReadString(PathFromText(f_.Setup), "Setup", "ItemNumberEx", ""), DecimalSign::kPlusThenAny);
      if (number && ex) bounds_ = SerialBounds{*number, *ex};
    }
  }

  // The order matters: ID fills idKeys_ before Hum is held against it, Hum fills humKeys_ before
  // characters, shops and guilds, Qel fills qelKeys_ before mail, and Serials needs every serial
  // collected first.
  DataSetCheckResult Run() {
    // The rules come from what a merge writes: each new record file holds
    // the live records of both sides under names unique by name key, linked
    // account -> index -> data; every item serial is handed out once from
    // the run's counters; guild members, shop owners and mail recipients are
    // the new data set's characters.
    ReadRecords(f_.ID, DbKind::ID, [&](const uint8_t* rec, size_t n, uint32_t i, const std::string& name) {
      (void)rec;
      (void)n;
      // The ID.DB pass only checks that names are unique and fills idKeys_.
      Unique(f_.ID, idKeys_, name, i);
    });
    ReadRecords(f_.Hum, DbKind::Hum, [&](const uint8_t* rec, size_t n, uint32_t i, const std::string& name) {
      Unique(f_.Hum, humKeys_, name, i);
      const std::string account(ReadName(rec, n, index_rec::kSlots[index_rec::kAccountSlot]));
      // Without an ID.DB there is nothing to hold the accounts against.
      if (Present(f_.ID) && !idKeys_.count(NameKey(account))) {
        Problem(f_.Hum, Say(Msg::CheckAccountNotInIdDb, f_.Hum, i, GbkToUtf8(name), GbkToUtf8(account)));
      }
    });
    for (auto [path, kindOf] : {std::pair{&f_.Qel, DbKind::Qel}, std::pair{&f_.HeroQel, DbKind::HeroQel}}) {
      const DbKind kind = kindOf;  // clang before 16 cannot capture a structured binding
      // Characters and heroes keep separate key maps, so a name may appear once in each.
      auto& keys = kind == DbKind::Qel ? qelKeys_ : heroKeys_;
      const std::string& file = *path;
      ReadRecords(file, kind, [&](const uint8_t* rec, size_t n, uint32_t i, const std::string& name) {
        Unique(file, keys, name, i);
        // A character or hero needs an index record in Hum.DB, but only when Hum.DB is there to
        // look in.
        if (Present(f_.Hum) && !humKeys_.count(NameKey(name))) {
          Problem(file, Say(Msg::CheckNoIndexRecord, file, i, GbkToUtf8(name)));
        }
        Items(file, kind, rec, n, i, name);
      });
    }
    ReadShopItems();
    ReadShops();
    ReadMail();
    ReadGuilds();
    Serials();
    // result_ is moved out, so a Checker runs once.
    return std::move(result_);
  }

 private:
  using Visit = std::function<void(const uint8_t* rec, size_t n, uint32_t index, const std::string& name)>;

  // The second pass over the item files looks for shared serials only;
  // everything else it meets was reported by the first.
  void Problem(const std::string& file, std::string text) {
    // The repeated-serial reports of the second pass go straight into result_ and do not come
    // through here.
    if (!duplicates_) result_.problems.push_back({file, std::move(text)});
  }

  void Read(uint64_t n) {
    done_ += n;
    if (o_.progress) o_.progress(done_, total_);
  }

  // A record file: its header against its size, then every live record.
  void ReadRecords(const std::string& path, DbKind kind, const Visit& visit) {
    if (!Present(path)) return;
    const DbKindInfo& info = KindInfo(kind);
    // The reader starts past the header; the header itself is read separately from offset 0.
    RecordReader in(path, db_header::kSize, info.recordSize, [this](uint64_t n) { Read(n); });
    DbHeaderBytes header{};
    const size_t got = in.Raw().ReadAt(0, header.data(), header.size());
    if (got < header.size()) {
      Problem(path, Say(Msg::CheckFileShorterThanHeaderBytes, path, in.Size()));
      return;
    }
    // For example, with 100-byte records a 1050-byte body gives 10 records and a remainder of 50,
    // which is a problem even if the header says 10; the torn half record is never visited.
    const int64_t body = in.Size() - static_cast<int64_t>(db_header::kSize);
    const int64_t records = body / info.recordSize;
    const int32_t counted = ParseHeader(header).recordCount;
    if (body % info.recordSize != 0 || counted != records) {
      Problem(path, Say(Msg::CheckRecordCountNotSize, path, counted, in.Size(), records));
    }
    uint32_t index = 0;
    // index counts deleted records too, so a reported index is the record's position in the file.
    for (const uint8_t* rec = in.Next(); rec != nullptr; rec = in.Next(), ++index) {
      // Deleted records enter no key map and no serial count.
      if (rec[info.deletedFlag] != 0) continue;
      const std::string name(ReadName(rec, info.recordSize, NameSlotOf(kind)));
      visit(rec, info.recordSize, index, name);
    }
  }

  static const NameSlot& NameSlotOf(DbKind kind) {
    switch (kind) {
      case DbKind::ID: return account_rec::kSlots[account_rec::kNameSlot];
      case DbKind::Hum: return index_rec::kSlots[index_rec::kNameSlot];
      case DbKind::Qel: return chardata_rec::kSlots[chardata_rec::kNameSlot];
      case DbKind::HeroQel: return hero_rec::kSlots[hero_rec::kNameSlot];
    }
    // Reached only for a kind outside the four handled above.
    return account_rec::kSlots[0];
  }

  void Unique(const std::string& file, std::unordered_map<std::string, uint32_t>& keys, const std::string& name,
              uint32_t index) {
    // try_emplace keeps the first index, so a repeat is reported against the earliest record with
    // that name key.
    auto [it, fresh] = keys.try_emplace(NameKey(name), index);
    if (!fresh) {
      Problem(file, Say(Msg::CheckNameRepeated, file, index, GbkToUtf8(name), it->second));
    }
  }

  // Occupied items of a character or hero record: their serials, and the
  // range the run's counters allow.
  void Items(const std::string& file, DbKind kind, const uint8_t* rec, size_t n, uint32_t index,
             const std::string& name) {
    // The item walkers take a mutable span; visit only reads from it.
    std::span<uint8_t> span(const_cast<uint8_t*>(rec), n);
    auto visit = [&](uint8_t* item) {
      if (ItemOccupied(item)) Serial(file, index, name, ItemSerial(item));
    };
    if (kind == DbKind::Qel) {
      ForEachCharDataItem(span, ItemOrder::Layout, visit);
    } else {
      ForEachHeroDataItem(span, ItemOrder::Layout, visit);
    }
  }

  void Serial(const std::string& file, uint32_t index, std::string_view name, int32_t serial) {
    // In the second pass nothing is collected or range-checked: a serial is reported only when it
    // is in the repeated set, and each of its holders gets a line.
    if (duplicates_) {
      if (duplicates_->count(serial)) {
        result_.problems.push_back({file, Say(Msg::CheckSerialRepeated, file, index, GbkToUtf8(name), serial)});
      }
      return;
    }
    serials_.push_back(serial);
    // Serials at or above kItemNumberExMin belong to the extended counter and are counted apart
    // for the wrap test in Serials.
    const bool extended = serial >= kItemNumberExMin;
    ++(extended ? extended_ : ordinary_);
    if (!bounds_) return;
    // An ordinary serial must lie in 1..itemNumber and an extended one must not exceed
    // itemNumberEx. With itemNumber 5000, an ordinary serial of 5001 is outside.
    const bool inside = extended ? serial <= bounds_->itemNumberEx : serial >= 1 && serial <= bounds_->itemNumber;
    if (inside) return;
    // Only the first kOutsideKept are kept with their record; the rest are only counted, which
    // bounds memory on a badly wrapped data set.
    if (outOfRange_.size() < kOutsideKept) {
      outOfRange_.push_back({file, index, std::string(name), serial});
    } else {
      ++outsideNotKept_;
    }
  }

  // Shop files: an 8-byte header (mark, count) and records of one size.
  template <class Visit2>
  void ReadShopFile(const std::string& path, size_t recordSize, Visit2&& visit) {
    if (!Present(path)) return;
    RecordReader in(path, static_cast<int64_t>(shop_file::kHeaderSize), recordSize, [this](uint64_t n) { Read(n); });
    uint8_t header[shop_file::kHeaderSize] = {};
    if (in.Raw().ReadAt(0, header, sizeof header) < sizeof header) {
      // An empty shop file is not a problem, only one that is shorter than its header.
      if (in.Size() != 0) Problem(path, Say(Msg::CheckFileShorterThanHeader, path));
      return;
    }
    const int32_t counted = LoadInt32LE(header + shop_file::kCount);
    const int64_t body = in.Size() - static_cast<int64_t>(shop_file::kHeaderSize);
    if (body % static_cast<int64_t>(recordSize) != 0 || counted != body / static_cast<int64_t>(recordSize)) {
      Problem(path, Say(Msg::CheckShopRecordCountNotSize, path, counted, in.Size()));
    }
    uint32_t index = 0;
    for (const uint8_t* rec = in.Next(); rec != nullptr; rec = in.Next(), ++index) {
      // Record indices still count unused slots, so they stay file positions.
      if (rec[0] == 0) visit(rec, index);  // state 0: in use
    }
  }

  void Owner(const std::string& file, uint32_t index, const uint8_t* nameField) {
    const std::string owner = ReadNameField(nameField);
    // Names are compared by NameKey, as they were when humKeys_ was filled.
    if (!humKeys_.count(NameKey(owner))) Problem(file, Say(Msg::CheckShopOwnerNotInHumDb, file, index, GbkToUtf8(owner)));
  }

  void ReadShopItems() {
    ReadShopFile(f_.ShopItem, shop_item_rec::kSize, [&](const uint8_t* rec, uint32_t index) {
      // The owner is read in both passes because it names the record in a serial report.
      const std::string owner = ReadNameField(rec + shop_item_rec::kOwner);
      if (!duplicates_ && Present(f_.Hum)) Owner(f_.ShopItem, index, rec + shop_item_rec::kOwner);
      if (ItemOccupied(rec + shop_item_rec::kItem)) {
        Serial(f_.ShopItem, index, owner, ItemSerial(rec + shop_item_rec::kItem));
      }
    });
  }

  void ReadShops() {
    // Shops carry no serials, so the second pass skips them, as it does when Hum.DB is absent.
    if (duplicates_ || !Present(f_.Hum)) return;
    ReadShopFile(f_.Shop, shop_rec::kSize,
                 [&](const uint8_t* rec, uint32_t index) { Owner(f_.Shop, index, rec + shop_rec::kOwner); });
  }

  // Email.db: every slot in use belongs to a character of Qel.DB; the serials
  // of its item attachments are the run's.
  void ReadMail() {
    if (!Present(f_.Email)) return;
    // The probe is used only for the header and is closed before the reader opens the file again.
    std::unique_ptr<File> probe = Fs().Open(PathFromText(f_.Email), OpenMode::Read);
    uint8_t header[xodb::kHeaderSize] = {};
    if (probe->ReadAt(0, header, sizeof header) < sizeof header) {
      Problem(f_.Email, Say(Msg::CheckFileShorterThanHeader, f_.Email));
      return;
    }
    const int32_t dataSize = LoadInt32LE(header + xodb::kDataSizeOffset);
    const int32_t count = LoadInt32LE(header + xodb::kCountOffset);
    // A data size too small for the payload cannot be parsed; a header with both size and count
    // zero is an empty mailbox and passes.
    if (dataSize < mail_payload::kSize) {
      if (dataSize != 0 || count != 0) Problem(f_.Email, Say(Msg::CheckMailRecordSize, f_.Email, dataSize));
      return;
    }
    const size_t slot = static_cast<size_t>(xodb::kRecordHeaderSize + dataSize);
    // A count that runs past the file is reported, but the slots that are there are still read.
    if (probe->Size() < xodb::kHeaderSize + static_cast<int64_t>(count) * static_cast<int64_t>(slot)) {
      Problem(f_.Email, Say(Msg::CheckMailCountBeyondSize, f_.Email, count, probe->Size()));
    }
    probe.reset();
    RecordReader in(f_.Email, xodb::kHeaderSize, slot, [this](uint64_t n) { Read(n); });
    uint32_t index = 0;
    // Reading stops at the header's count or at the file's end, whichever comes first; slots past
    // the count are ignored.
    for (const uint8_t* rec = in.Next(); rec != nullptr && index < static_cast<uint32_t>(count);
         rec = in.Next(), ++index) {
      const uint16_t status = LoadUint16LE(rec + xodb::kStatusOffset);
      const std::string user = ReadNameField(rec + xodb::kNameOffset);
      // Deleted slots and slots with no recipient are skipped entirely, attachments included.
      if ((status & XoStatus(xops_delete)) != 0 || user.empty()) continue;
      if (!duplicates_ && Present(f_.Qel) && !qelKeys_.count(NameKey(user))) {
        Problem(f_.Email, Say(Msg::CheckRecipientNotInQelDb, f_.Email, index, GbkToUtf8(user)));
      }
      const uint8_t* payload = rec + xodb::kRecordHeaderSize;
      for (int32_t k = 0; k < mail_payload::kAttachmentCount; ++k) {
        const uint8_t* a = payload + mail_payload::kAttachments + k * mail_payload::kAttachmentSize;
        // Only item attachments carry serials, and a zero serial is taken as an empty item.
        if (a[mail_attachment::kKind] != mail_attachment::kKindItem) continue;
        const int32_t serial = ItemSerial(a + mail_attachment::kItem);
        if (serial != 0) Serial(f_.Email, index, user, serial);
      }
    }
  }

  // Guild members, applicants and approvals: the loader asks for each name.
  void ReadGuilds() {
    // The guild folder must exist as a folder and Hum.DB must be present; the second pass never
    // reads guilds.
    if (duplicates_ || f_.Guild.empty() || Fs().KindOf(PathFromText(f_.Guild)) != FileKind::Folder || !Present(f_.Hum)) return;
    TGuildBase guilds;
    // The loader takes section titles from Setup, so that path is set before LoadFromFile.
    guilds.m_sSetupFileName = f_.Setup;
    std::vector<std::string> missing;
    guilds.LoadFromFile(f_.Guild, [&](std::string_view key) {
      // The loader's key is looked up in humKeys_ as given, with no NameKey applied here.
      const bool known = humKeys_.count(std::string(key)) > 0;
      // The callback returns whether the name is known; unknown names are reported after loading,
      // once per time the loader asked.
      if (!known) missing.emplace_back(key);
      return known;
    });
    for (const std::string& key : missing) {
      Problem(f_.Guild, Say(Msg::CheckGuildMemberNotInHumDb, f_.Guild, GbkToUtf8(key)));
    }
  }

  // Every serial once; within the counters' range when they are known and
  // have not wrapped (a wrapped counter hands out low numbers again).
  void Serials() {
    // Sorting puts equal serials side by side: [7, 3, 7, 7] becomes [3, 7, 7, 7] and dup holds {7}
    // once.
    std::sort(serials_.begin(), serials_.end());
    std::unordered_set<int32_t> dup;
    for (size_t i = 1; i < serials_.size(); ++i) {
      if (serials_[i] == serials_[i - 1]) dup.insert(serials_[i]);
    }
    // The serial list is freed before the second pass, which collects nothing.
    serials_.clear();
    serials_.shrink_to_fit();
    if (bounds_) {
      // More serials of a range than its counter counts: the counter wrapped.
      const bool ordinaryWrapped = ordinary_ > bounds_->itemNumber;
      // The extended capacity is itemNumberEx minus kItemNumberExStart, computed in 64 bits.
      const bool extendedWrapped = extended_ > static_cast<int64_t>(bounds_->itemNumberEx) - kItemNumberExStart;
      for (const Outside& o : outOfRange_) {
        const bool extended = o.serial >= kItemNumberExMin;
        if (extended ? extendedWrapped : ordinaryWrapped) continue;
        Problem(o.file, extended ? Say(Msg::CheckSerialBeyondItemNumberEx, o.file, o.index, GbkToUtf8(o.name), o.serial,
                                       bounds_->itemNumberEx)
                                 : Say(Msg::CheckSerialBeyondItemNumber, o.file, o.index, GbkToUtf8(o.name), o.serial,
                                       bounds_->itemNumber));
      }
      if (outsideNotKept_ > 0) {
        // The kept list was full, so the remaining outside serials are reported as a count against
        // Setup.
        Problem(f_.Setup, Say(Msg::CheckMoreSerialsOutside, outsideNotKept_));
      }
    }
    if (dup.empty()) return;
    // A second pass names the records that share a serial.
    duplicates_ = &dup;
    for (auto [path, kindOf] : {std::pair{&f_.Qel, DbKind::Qel}, std::pair{&f_.HeroQel, DbKind::HeroQel}}) {
      const DbKind kind = kindOf;
      const std::string& file = *path;
      ReadRecords(file, kind, [&](const uint8_t* rec, size_t n, uint32_t i, const std::string& name) {
        Items(file, kind, rec, n, i, name);
      });
    }
    // Shop items and mail are reread here as well, because their serials joined the same sorted
    // list.
    ReadShopItems();
    ReadMail();
  }

  // An outside serial kept until Serials knows whether its counter wrapped.
  struct Outside {
    std::string file;
    uint32_t index;
    std::string name;
    int32_t serial;
  };

  const DataSetFiles& f_;
  const DataSetCheckOptions& o_;
  std::optional<SerialBounds> bounds_;
  uint64_t total_ = 0, done_ = 0;
  std::unordered_map<std::string, uint32_t> idKeys_, humKeys_, qelKeys_, heroKeys_;
  std::vector<int32_t> serials_;
  int64_t ordinary_ = 0, extended_ = 0;
  static constexpr size_t kOutsideKept = 1000;
  std::vector<Outside> outOfRange_;  // serials outside the counters' range, the first kOutsideKept
  uint64_t outsideNotKept_ = 0;
  // Set only during the second pass; it switches Problem off and Serial into reporting mode.
  const std::unordered_set<int32_t>* duplicates_ = nullptr;
  DataSetCheckResult result_;
};

}  // namespace

DataSetFiles ServerDataSetFiles(const ServerPaths& side) {
  DataSetFiles f;
  f.ID = side.ID;
  f.Hum = side.Hum;
  f.Qel = side.Qel;
  f.HeroQel = side.HeroQel;
  // The guild folder gets a trailing separator, but an empty path stays empty so that the guild
  // check is skipped.
  f.Guild = side.Guild.empty() ? std::string() : WithTrailingSeparator(side.Guild);
  f.Shop = side.Shop;
  f.ShopItem = side.ShopItem;
  f.Email = side.Email;
  f.Setup = side.Setup;
  return f;
}

DataSetFiles InstallationFiles(const std::string& root) {
  ServerPaths side;
  side.QelServer = WithTrailingSeparator(root);
  DeriveServerPaths(side, side.QelServer);
  // Unedited paths fill in the standard layout under the root before the files are taken from it.
  BuildUneditedPaths(side);
  return ServerDataSetFiles(side);
}

DataSetFiles SaveFolderFiles(const std::string& folder) {
  const std::string base = WithTrailingSeparator(folder);
  // Each file takes the flat name a run writes for that ServerPaths field; Setup stays empty, so
  // serial bounds come only from options.
  auto at = [&](std::string ServerPaths::*field) { return base + std::string(SideRowOf(field).OutputName()); };
  DataSetFiles f;
  f.ID = at(&ServerPaths::ID);
  f.Hum = at(&ServerPaths::Hum);
  f.Qel = at(&ServerPaths::Qel);
  f.HeroQel = at(&ServerPaths::HeroQel);
  f.Guild = at(&ServerPaths::Guild) + "/";
  f.Shop = at(&ServerPaths::Shop);
  f.ShopItem = at(&ServerPaths::ShopItem);
  f.Email = at(&ServerPaths::Email);
  return f;
}

DataSetFiles DataSetFilesOf(const std::string& path) {
  const DataSetFiles flat = SaveFolderFiles(path);
  // A save folder is recognised by ID.DB under its flat name; otherwise the path is taken as an
  // installation root.
  return Present(flat.ID) ? flat : InstallationFiles(path);
}

DataSetCheckResult CheckDataSet(const DataSetFiles& files, const DataSetCheckOptions& options) {
  return Checker(files, options).Run();
}

}  // namespace razere
