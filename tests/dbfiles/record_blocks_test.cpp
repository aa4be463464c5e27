#include "dbfiles/record_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbfiles/db_header.h"
#include "dbfiles/db_test_util.h"
#include "dbfiles/source_file.h"
#include "support/errors.h"
#include "support/file_system.h"

namespace razere {
namespace {

using testing::TempDir;

constexpr int64_t kFirst = db_header::kSize;  // records start after the header, at no aligned offset

// Every byte of the files here is a function of its offset, so a record
// read from the wrong place, or one changed in place and lent again, shows.
uint8_t ByteAt(int64_t offset) { return static_cast<uint8_t>(offset ^ (offset >> 9) ^ (offset >> 17) ^ 0x5A); }

std::string FileBytes(int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t o = 0; o < size; ++o) bytes[static_cast<size_t>(o)] = static_cast<char>(ByteAt(o));
  return bytes;
}

// The first byte that differs from the file's, or -1.
int64_t FirstWrongByte(const uint8_t* rec, int64_t offset, int64_t len) {
  for (int64_t i = 0; i < len; ++i) {
    if (rec[i] != ByteAt(offset + i)) return i;
  }
  return -1;
}

struct Access {
  const char* name;
  int64_t recordSize;
  std::vector<int64_t> records;  // indexes, in the order asked for
};

class RecordBlockReaderTest : public ::testing::TestWithParam<Access> {};

// Each record comes whole and as the file holds it, whatever order it is
// asked for in, although every record lent is scribbled over at once as the
// write pass patches it: a record asked for again comes from the file.
TEST_P(RecordBlockReaderTest, LendsEveryRecordAsTheFileHolds) {
  const Access& a = GetParam();
  const int64_t records = 12;
  const int64_t size = kFirst + records * a.recordSize + 77;  // and a record cut short
  MemoryFileSystem mem;
  mem.WriteWhole("/f.db", FileBytes(size));
  RecordBlockReader reader(mem.Open("/f.db", OpenMode::Read), kFirst, a.recordSize, size);
  for (const int64_t index : a.records) {
    const int64_t offset = kFirst + index * a.recordSize;
    uint8_t* rec = reader.Lend(offset);
    ASSERT_NE(rec, nullptr) << "record " << index;
    ASSERT_EQ(FirstWrongByte(rec, offset, a.recordSize), -1) << "record " << index;
    std::memset(rec, 0xEE, static_cast<size_t>(a.recordSize));
  }
}

constexpr int64_t kTwoABlock = RecordBlockReader::kBlockBytes / 2 - 1000;
constexpr int64_t kBiggerThanABlock = RecordBlockReader::kBlockBytes + 4096 + 3;
constexpr int64_t kManyABlock = 580591;

INSTANTIATE_TEST_SUITE_P(
    Orders, RecordBlockReaderTest,
    ::testing::Values(Access{"InFileOrder", kTwoABlock, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                      Access{"OneABlockInFileOrder", kBiggerThanABlock, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                      Access{"ManyABlockInFileOrder", kManyABlock, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                      Access{"SmallGaps", kTwoABlock, {0, 2, 3, 6, 7, 11}},
                      Access{"StartingLate", kTwoABlock, {5, 6, 7}},
                      Access{"FarAhead", kTwoABlock, {0, 1, 10, 11}},
                      Access{"BackAfterPatching", kTwoABlock, {0, 1, 2, 3, 1, 2, 0, 4}},
                      Access{"TheSameTwice", kBiggerThanABlock, {3, 3, 4}},
                      Access{"Backwards", kBiggerThanABlock, {11, 9, 7, 5, 3, 1, 0}}),
    [](const ::testing::TestParamInfo<Access>& info) { return std::string(info.param.name); });

TEST(RecordBlockReader, LendsNothingTheFileDoesNotHoldWhole) {
  const int64_t recordSize = kTwoABlock;
  const int64_t size = kFirst + 5 * recordSize + recordSize / 2;
  MemoryFileSystem mem;
  mem.WriteWhole("/f.db", FileBytes(size));
  RecordBlockReader reader(mem.Open("/f.db", OpenMode::Read), kFirst, recordSize, size);
  EXPECT_EQ(reader.Lend(kFirst + 1), nullptr);  // not where a record starts
  EXPECT_EQ(reader.Lend(0), nullptr);           // the header
  EXPECT_EQ(reader.Lend(kFirst + 5 * recordSize), nullptr);  // cut short by the file's end
  EXPECT_EQ(reader.Lend(kFirst + 9 * recordSize), nullptr);
  uint8_t* last = reader.Lend(kFirst + 4 * recordSize);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(FirstWrongByte(last, kFirst + 4 * recordSize, recordSize), -1);
}

// The file shrank after its size was taken: the records still there come,
// the rest is left to the caller's own reads, which report the change.
TEST(RecordBlockReader, AFileThatShrankLendsWhatItStillHolds) {
  const int64_t recordSize = kTwoABlock;
  const int64_t size = kFirst + 10 * recordSize;
  MemoryFileSystem mem;
  mem.WriteWhole("/f.db", FileBytes(kFirst + 3 * recordSize + 10));
  RecordBlockReader reader(mem.Open("/f.db", OpenMode::Read), kFirst, recordSize, size);
  for (int64_t i = 0; i < 3; ++i) {
    uint8_t* rec = reader.Lend(kFirst + i * recordSize);
    ASSERT_NE(rec, nullptr) << i;
    EXPECT_EQ(FirstWrongByte(rec, kFirst + i * recordSize, recordSize), -1) << i;
  }
  for (int64_t i = 3; i < 10; ++i) EXPECT_EQ(reader.Lend(kFirst + i * recordSize), nullptr) << i;
}

// Reads that fail from some offset on.
class FailingFile final : public File {
 public:
  FailingFile(std::unique_ptr<File> base, int64_t failFrom) : File(base->Path()), base_(std::move(base)), failFrom_(failFrom) {}
  size_t ReadAt(int64_t offset, void* buf, size_t len) override {
    if (offset + static_cast<int64_t>(len) > failFrom_) throw FileError(FileOp::Read, Path(), "I/O error");
    return base_->ReadAt(offset, buf, len);
  }
  void WriteAt(int64_t, const void*, size_t) override {}
  int64_t Size() override { return base_->Size(); }
  void Truncate(int64_t) override {}
  void Sync() override {}
  void Close() override {}

 private:
  std::unique_ptr<File> base_;
  int64_t failFrom_;
};

// A failed read never ends the run here: the caller reads through the cache
// then, and that read reports a fault of the file itself.
TEST(RecordBlockReader, AFailedReadLeavesTheRecordsToTheCaller) {
  const int64_t recordSize = kTwoABlock;
  const int64_t size = kFirst + 12 * recordSize;
  MemoryFileSystem mem;
  mem.WriteWhole("/f.db", FileBytes(size));
  RecordBlockReader reader(std::make_unique<FailingFile>(mem.Open("/f.db", OpenMode::Read), kFirst + 5 * recordSize),
                           kFirst, recordSize, size);
  for (int64_t i = 0; i < 4; ++i) {
    uint8_t* rec = reader.Lend(kFirst + i * recordSize);
    ASSERT_NE(rec, nullptr) << i;
    EXPECT_EQ(FirstWrongByte(rec, kFirst + i * recordSize, recordSize), -1) << i;
  }
  for (int64_t i = 4; i < 12; ++i) EXPECT_EQ(reader.Lend(kFirst + i * recordSize), nullptr) << i;
}

// Through the platform's reads past the cache, where the file system offers
// them: aligned reads, a file end at no aligned offset, the bytes unchanged.
TEST(SourceFile, LendsRecordsReadPastTheCacheAsTheFileHoldsThem) {
  TempDir dir;
  const int64_t recordSize = kManyABlock;
  const int64_t records = 17;
  const int64_t size = kFirst + records * recordSize + 1000;
  {
    std::unique_ptr<File> f = PlatformFileSystem().Open(dir / "Qel.DB", OpenMode::Replace);
    const std::string bytes = FileBytes(size);
    f->WriteAt(0, bytes.data(), bytes.size());
    f->Close();
  }
  if (!PlatformFileSystem().OpenUncached(dir / "Qel.DB")) {
    GTEST_SKIP() << "no reads past the cache here";
  }
  DbSourceFile file(dir / "Qel.DB");
  EXPECT_EQ(file.LendRecord(kFirst, static_cast<size_t>(recordSize)), nullptr) << "only for the last read";
  file.ReadingForTheLastTime();
  for (int64_t i = 0; i < records; ++i) {
    const int64_t offset = kFirst + i * recordSize;
    uint8_t* rec = file.LendRecord(offset, static_cast<size_t>(recordSize));
    ASSERT_NE(rec, nullptr) << i;
    ASSERT_EQ(FirstWrongByte(rec, offset, recordSize), -1) << i;
    std::memset(rec, 0, static_cast<size_t>(recordSize));
  }
  // Records read again after being patched in place come from the file.
  uint8_t* again = file.LendRecord(kFirst + 3 * recordSize, static_cast<size_t>(recordSize));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(FirstWrongByte(again, kFirst + 3 * recordSize, recordSize), -1);
}

}  // namespace
}  // namespace razere
