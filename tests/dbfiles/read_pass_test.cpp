/*
 * Tests the read pass that walks a database file's record slots and hands each live record's
 * offset and leading bytes to a handler, and the source file it reads through. Load writes the
 * bytes to a temporary file, runs ReadRecords over a DbSourceFile and keeps the offset, name and
 * byte count of every handler call. The cases cover each kind, deleted and nameless records,
 * header counts that disagree with the file, short headers, progress, shutdown, read-ahead windows
 * and missing files. They also cover last-time reads, offsets past 4 GiB, and a write pass that
 * reads records back through the open file ReadPass returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbfiles/db_test_util.h"
#include "dbfiles/db_writer.h"
#include "dbfiles/read_pass.h"
#include "dbfiles/source_file.h"
#include "dbfiles/records.h"
#include "support/errors.h"
#include "support/file_system.h"

namespace razere {
namespace {

using testing::Bytes;
using testing::MakeFileBytes;
using testing::MakeRecord;
using testing::TempDir;
using testing::WriteFile;

// A host whose shutdown flag a test can raise in the middle of a pass, and which keeps the last
// status text painted so the progress message can be checked.
class RecordingHost : public NullHost {
 public:
  bool IsShuttingDown() const override { return shuttingDown; }
  void PaintStatus(const std::string& text) override { lastStatus = text; }
  bool shuttingDown = false;
  std::string lastStatus;
};

// One handler call: the record's offset in the file, the name read from its body, and how many
// bytes were handed over.
struct Seen {
  int64_t offset;
  std::string name;
  size_t n;
};

// Runs the read pass over bytes written to a file and returns what reached
// the handler.
std::vector<Seen> Load(const Bytes& file, DbKind kind, ReadPassStats* stats = nullptr, Progress* progress = nullptr) {
  TempDir dir;
  WriteFile(dir / "f.db", file);
  // Without a caller's progress a local one takes the updates, so tests that do not check progress
  // pass nothing.
  Progress local;
  Progress& p = progress ? *progress : local;
  std::vector<Seen> seen;
  DbSourceFile src(dir / "f.db");
  ReadPassStats s = ReadRecords(src, kind, p, "正在加载(%d/%d)", [&](int64_t off, const uint8_t* b, size_t n) {
    // The name is read at the kind's body offset within the handed bytes, so the handler never
    // needs the whole record.
    seen.push_back({off, ReadNameField(b + KindInfo(kind).body), n});
  });
  if (stats) *stats = s;
  return seen;
}

std::vector<std::string> Names(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const Seen& s : seen) out.push_back(s.name);
  return out;
}

const DbKind kAllKinds[] = {DbKind::ID, DbKind::Hum, DbKind::Qel, DbKind::HeroQel};

// Hum.DB records are index records that need both a name and an account (see the test below), so
// they are built with an account; the other kinds only need a name.
Bytes Live(DbKind kind, std::string_view name) {
  return kind == DbKind::Hum ? testing::MakeIndexRecord(name, "acc") : MakeRecord(kind, name);
}

TEST(ReadPass, HandsOverOffsetsAndTheKindsPrefix) {
  for (DbKind kind : kAllKinds) {
    SCOPED_TRACE(std::string(KindInfo(kind).fileName));
    ReadPassStats stats;
    auto seen = Load(MakeFileBytes(kind, 3, {Live(kind, "a"), Live(kind, "b"), Live(kind, "c")}), kind, &stats);
    ASSERT_EQ(seen.size(), 3u);
    const int64_t size = KindInfo(kind).recordSize;
    for (int i = 0; i < 3; ++i) {
      // 124 is the header's size: the first record starts there and each next one a record size
      // further, e.g. the third at 124 + 2 * size.
      EXPECT_EQ(seen[i].offset, 124 + i * size);
      // Only the kind's read prefix, not the whole record, reaches the handler.
      EXPECT_EQ(seen[i].n, KindInfo(kind).readPrefix);
    }
    EXPECT_EQ(Names(seen), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(stats.headerCount, 3);
    EXPECT_EQ(stats.complete, 3);
    EXPECT_EQ(stats.handled, 3);
  }
}

TEST(ReadPass, DeletedRecordsAreSkipped) {
  for (DbKind kind : kAllKinds) {
    SCOPED_TRACE(std::string(KindInfo(kind).fileName));
    Bytes del1 = Live(kind, "d1"), delFF = Live(kind, "d2"), del2 = Live(kind, "d3");
    // Any nonzero deleted flag, whether 1, 0xFF or 2, skips the record, but each still takes its
    // slot, so "b" lands in slot 4.
    del1[KindInfo(kind).deletedFlag] = 1;
    delFF[KindInfo(kind).deletedFlag] = 0xFF;
    del2[KindInfo(kind).deletedFlag] = 2;
    auto seen = Load(MakeFileBytes(kind, 5, {Live(kind, "a"), del1, delFF, del2, Live(kind, "b")}), kind);
    EXPECT_EQ(Names(seen), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].offset, 124 + 4 * static_cast<int64_t>(KindInfo(kind).recordSize));
  }
}

TEST(ReadPass, RecordsWithoutTheRequiredNamesAreSkipped) {
  // ID.DB: the name at 51, not the record key, decides.
  Bytes keyOnly = MakeRecord(DbKind::ID, "k");
  // Clearing the first byte of the name empties it while the record key stays set.
  keyOnly[account_rec::kName] = 0;
  EXPECT_TRUE(Load(MakeFileBytes(DbKind::ID, 1, {keyOnly}), DbKind::ID).empty());

  // Hum.DB needs the name and the account.
  Bytes noAccount = testing::MakeIndexRecord("x", "");
  Bytes noName = testing::MakeIndexRecord("", "acc");
  EXPECT_EQ(Names(Load(MakeFileBytes(DbKind::Hum, 3, {noAccount, noName, Live(DbKind::Hum, "ok")}), DbKind::Hum)),
            (std::vector<std::string>{"ok"}));

  for (DbKind kind : {DbKind::Qel, DbKind::HeroQel}) {
    EXPECT_TRUE(Load(MakeFileBytes(kind, 1, {MakeRecord(kind, "")}), kind).empty());
  }
}

TEST(ReadPass, CountLargerThanTheRecordsPresentLoadsWhatIsThere) {
  for (DbKind kind : kAllKinds) {
    SCOPED_TRACE(std::string(KindInfo(kind).fileName));
    std::vector<Bytes> recs;
    for (int i = 0; i < 7; ++i) recs.push_back(Live(kind, "n" + std::to_string(i)));
    Bytes file = MakeFileBytes(kind, 10, recs);
    // Most of an eighth record: still not a record.
    Bytes partial = Live(kind, "cut");
    // Dropping the last byte leaves most of an eighth record, so seven are complete although the
    // header claims ten.
    file.insert(file.end(), partial.begin(), partial.end() - 1);
    ReadPassStats stats;
    auto seen = Load(file, kind, &stats);
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(stats.complete, 7);
    EXPECT_EQ(stats.headerCount, 10);
  }
}

TEST(ReadPass, ShortHeaderMeansNoRecordsAndNoProgressChange) {
  // Lengths 0, 1 and 123 are all shorter than the 124-byte header.
  for (size_t len : {size_t{0}, size_t{1}, size_t{123}}) {
    Bytes file = MakeFileBytes(DbKind::Hum, 1, {Live(DbKind::Hum, "a")});
    file.resize(len);
    Progress p;
    p.SetRange(0, 42);
    p.SetPosition(17);
    ReadPassStats stats;
    EXPECT_TRUE(Load(file, DbKind::Hum, &stats, &p).empty());
    EXPECT_EQ(stats.headerCount, 0);
    // The progress range and position stay as they were set before the pass.
    EXPECT_EQ(p.Max(), 42);
    EXPECT_EQ(p.Position(), 17);
  }
}

TEST(ReadPass, NegativeOrHugeCountsAreHarmless) {
  // A negative count loads nothing; INT32_MAX loads only the one record the file really holds.
  for (int32_t count : {-5, INT32_MAX}) {
    auto seen = Load(MakeFileBytes(DbKind::Qel, count, {Live(DbKind::Qel, "a")}), DbKind::Qel);
    EXPECT_EQ(seen.size(), count > 0 ? 1u : 0u) << count;
  }
}

TEST(ReadPass, ProgressCountsEveryRecordSlot) {
  Bytes del = Live(DbKind::ID, "d");
  // Setting byte 0 marks this record deleted, as the two results below show.
  del[0] = 1;
  RecordingHost host;
  Progress p(host);
  auto seen = Load(MakeFileBytes(DbKind::ID, 4, {Live(DbKind::ID, "a"), del, Live(DbKind::ID, "b")}), DbKind::ID,
                   nullptr, &p);
  EXPECT_EQ(seen.size(), 2u);
  // The maximum follows the header's count of 4, not the three records written.
  EXPECT_EQ(p.Max(), 4);
  // Three complete records and the missing fourth, which is reported before
  // the pass finds it is not there.
  EXPECT_EQ(p.Position(), 4);
  EXPECT_EQ(host.lastStatus, "正在加载(4/4)");
}

TEST(ReadPass, ShutdownEndsThePassWithAnError) {
  RecordingHost host;
  Progress p(host);
  TempDir dir;
  WriteFile(dir / "f.db", MakeFileBytes(DbKind::ID, 3, {Live(DbKind::ID, "a"), Live(DbKind::ID, "b"),
                                                        Live(DbKind::ID, "c")}));
  DbSourceFile src(dir / "f.db");
  int handled = 0;
  EXPECT_THROW(ReadRecords(src, DbKind::ID, p, "x", [&](int64_t, const uint8_t*, size_t) {
                 ++handled;
                 // Raising the flag inside the first call makes the pass throw RunInterrupted
                 // before the second record is handed over.
                 host.shuttingDown = true;
               }),
               RunInterrupted);
  EXPECT_EQ(handled, 1);
}

TEST(ReadPass, WindowBoundariesDoNotSplitRecords) {
  // More than one read-ahead window of small records; record boundaries do
  // not line up with window boundaries.
  std::vector<Bytes> recs;
  // About three windows' worth of index records; with the 124-byte header in front, some records
  // straddle a window edge.
  const int count = static_cast<int>(3 * DbSourceFile::kWindowSize / index_rec::kSize);
  for (int i = 0; i < count; ++i) recs.push_back(Live(DbKind::Hum, std::to_string(i)));
  auto seen = Load(MakeFileBytes(DbKind::Hum, count, recs), DbKind::Hum);
  ASSERT_EQ(seen.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(seen[i].name, std::to_string(i));
}

TEST(ReadPass, MissingFileRaisesFileError) {
  TempDir dir;
  Progress p;
  // Both a path that does not exist and a directory raise FileError.
  EXPECT_THROW(ReadPass(dir / "none.db", DbKind::ID, p, "x", [](int64_t, const uint8_t*, size_t) {}), FileError);
  EXPECT_THROW(ReadPass(dir.path(), DbKind::ID, p, "x", [](int64_t, const uint8_t*, size_t) {}), FileError);
}

TEST(ReadPass, ReturnsTheOpenFileForTheWritePass) {
  TempDir dir;
  WriteFile(dir / "f.db", MakeFileBytes(DbKind::Hum, 1, {Live(DbKind::Hum, "a")}));
  Progress p;
  int64_t where = -1;
  auto file = ReadPass(dir / "f.db", DbKind::Hum, p, "x", [&](int64_t off, const uint8_t*, size_t) { where = off; });
  // Removing the path afterwards shows the returned file is already open, which is what lets the
  // write pass read records by offset.
  std::filesystem::remove(dir / "f.db");  // the open file still reads
  Bytes rec(index_rec::kSize);
  ASSERT_EQ(file->ReadAt(where, rec.data(), rec.size()), rec.size());
  EXPECT_EQ(ReadNameField(rec.data() + index_rec::kName), "a");
}

// Read for the last time, the file hands the pages behind the reads back to
// the system as it goes; every byte still reads as it is, and so do bytes
// read again behind that point.
TEST(SourceFile, ReadForTheLastTimeStillReadsEveryByteForwardAndBack) {
  TempDir dir;
  // Two and a half drop windows plus 123 bytes, so pages are handed back more than once and the
  // end is not window-aligned.
  const int64_t size = DbSourceFile::kDropWindow * 5 / 2 + 123;
  {
    std::unique_ptr<File> f = PlatformFileSystem().Open(dir / "f.db", OpenMode::Replace);
    // Each word holding its own offset lets any read be checked against where it started.
    std::vector<int64_t> words(1 << 17);  // each 8-byte word holds its own offset
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(words.size() * 8)) {
      for (size_t i = 0; i < words.size(); ++i) words[i] = at + static_cast<int64_t>(i * 8);
      f->WriteAt(at, words.data(), static_cast<size_t>(std::min<int64_t>(size - at, words.size() * 8)));
    }
    f->Close();
  }
  DbSourceFile file(dir / "f.db");
  // From here the file hands pages behind its reads back to the system as reading moves forward.
  file.ReadingForTheLastTime();
  auto wordAt = [&](int64_t at) {
    int64_t w = -1;
    EXPECT_EQ(file.ReadAt(at, &w, sizeof w), sizeof w) << at;
    return w;
  };
  constexpr int64_t kRecord = chardata_rec::kSize;  // reads that start anywhere in a page
  Bytes rec(kRecord);
  for (int64_t at = 124; at + kRecord <= size; at += kRecord) {
    ASSERT_EQ(file.ReadAt(at, rec.data(), rec.size()), rec.size());
    // Rounds at up to the next multiple of 8, the record's first whole word: at 124 that is 128,
    // four bytes into rec.
    const int64_t firstWord = (at + 7) / 8 * 8;
    int64_t w;
    std::memcpy(&w, rec.data() + (firstWord - at), sizeof w);
    ASSERT_EQ(w, firstWord);
  }
  // Reads behind the handed-back pages: the file's start, its second page, just past the first
  // drop window, and the last whole word.
  for (const int64_t at : {int64_t{0}, int64_t{4096}, DbSourceFile::kDropWindow + 8, size / 8 * 8 - 8}) {
    EXPECT_EQ(wordAt(at), at);
  }
}

// A Qel.DB larger than 4 GiB whose only live record lies beyond 4 GiB. The
// file is sparse, so it costs no disk.
TEST(ReadPass, OffsetsBeyondFourGiB) {
  TempDir dir;
  const auto path = dir / "Qel.DB";
  const int64_t size = chardata_rec::kSize;
  const int32_t index = 7400;  // 124 + 7400 * 580591 > 2^32
  const int64_t offset = 124 + index * size;
  ASSERT_GT(offset, int64_t{1} << 32);
  {
    std::unique_ptr<File> f = PlatformFileSystem().Open(path, OpenMode::Replace);
    // The header counts index + 1 records, so the live record is the last slot.
    DbHeaderBytes h = BuildHeader(DbKind::Qel, index + 1, 0, 0);
    f->WriteAt(0, h.data(), h.size());
    // Every record before it reads as zeros: deleted flag 0 but no name.
    try {
      // Extending the file leaves a hole of zeros before the record; a system without large sparse
      // files makes this throw, and the test is skipped.
      f->Truncate(offset + size);
    } catch (const FileError&) {
      GTEST_SKIP() << "no large sparse files here";
    }
    Bytes rec = MakeRecord(DbKind::Qel, "far");
    // A serial in item array 9 lies beyond the name, so reading it back shows the bytes came from
    // the far offset.
    SetItemSerial(rec.data() + chardata_rec::kItemArrays[9].offset, 99);
    f->WriteAt(offset, rec.data(), rec.size());
    f->Close();
  }
  Progress p;
  std::vector<int64_t> offsets;
  auto src = ReadPass(path, DbKind::Qel, p, "x", [&](int64_t off, const uint8_t* b, size_t) {
    offsets.push_back(off);
    EXPECT_EQ(ReadNameField(b + chardata_rec::kName), "far");
  });
  ASSERT_EQ(offsets, std::vector<int64_t>{offset});
  Bytes item(item_rec::kSize);
  // The file ReadPass returned still reads the full record at its 64-bit offset.
  ASSERT_EQ(src->ReadAt(offset + chardata_rec::kItemArrays[9].offset, item.data(), item.size()), item.size());
  EXPECT_EQ(ItemSerial(item.data()), 99);

  // The write pass reads it back by that offset.
  DbWriter w(dir / "out.DB", DbKind::Qel, 1);
  // Append copies the record at that offset from the source and lets the callback rename it before
  // writing, so the output holds the header and one record.
  ASSERT_TRUE(w.Append(*src, offset, "far", [](std::span<uint8_t> rec) {
    PatchName(rec, DbKind::Qel, chardata_rec::kSlots[chardata_rec::kNameSlot], "near");
  }));
  w.Close();
  Bytes out = testing::ReadFile(dir / "out.DB");
  ASSERT_EQ(out.size(), 124u + chardata_rec::kSize);
  EXPECT_EQ(testing::NameAtOffset(out, 124 + chardata_rec::kName), "near");
  EXPECT_EQ(ItemSerial(out.data() + 124 + chardata_rec::kItemArrays[9].offset), 99);
}

}  // namespace
}  // namespace razere
