/*
 * Reads a record database file by offset in one of three ways: a plain read, a read from a
 * read-ahead window kept in pooled memory, or, for big records in the last pass, a record lent by
 * a RecordBlockReader on a second, uncached handle. Plain reads and window fills go through
 * ReadAt, so once ReadingForTheLastTime is set every one of them can hand the pages behind it back
 * to the cache. View and ReadAtBuffered share the window. LendRecord makes the block reader the
 * first time it runs after that switch. ReleaseWindow frees the window and the block reader but
 * keeps the file open.
 */
#include "dbfiles/source_file.h"

#include <cstring>

#include "dbfiles/db_header.h"
#include "dbfiles/record_blocks.h"

namespace razere {

DbSourceFile::DbSourceFile(std::filesystem::path path)
    : path_(std::move(path)), fs_(Fs()), file_(fs_.Open(path_, OpenMode::Read)), size_(file_->Size()) {}

DbSourceFile::~DbSourceFile() = default;

size_t DbSourceFile::ReadAt(int64_t offset, void* buf, size_t len) {
  const size_t got = file_->ReadAt(offset, buf, len);
  DropBehind(offset);
  return got;
}

const uint8_t* DbSourceFile::View(int64_t offset, size_t len) {
  if (offset < 0 || len > kWindowSize) return nullptr;
  // Example: a window at 1000 holding 4096 bytes serves offset 5000 with len 96, since 4000 + 96
  // <= 4096, and returns window + 4000.
  bool inside = offset >= windowOffset_ &&
                static_cast<uint64_t>(offset - windowOffset_) + len <= windowLen_;
  if (!inside) {
    if (offset >= size_ || size_ - offset < static_cast<int64_t>(len)) return nullptr;
    if (!window_) window_ = PooledBytes(WindowCapacity());
    windowOffset_ = offset;
    windowLen_ = 0;  // stays empty if the read throws
    windowLen_ = ReadAt(offset, window_.get(), WindowCapacity());
    // The file held fewer bytes than at open. The window keeps what arrived, but this request gets
    // nullptr.
    if (windowLen_ < len) return nullptr;
  }
  return window_.get() + (offset - windowOffset_);
}

size_t DbSourceFile::ReadAtBuffered(int64_t offset, void* buf, size_t len) {
  // With kWindowSize at 1 MiB, reads over 262144 bytes go straight to the file.
  if (len > kWindowSize / 4) return ReadAt(offset, buf, len);
  if (const uint8_t* p = View(offset, len)) {
    std::memcpy(buf, p, len);
    return len;
  }
  // Fewer than len bytes in the window: the end of the file (or a file that
  // changed size). Let a direct read say how many there are.
  return ReadAt(offset, buf, len);
}

uint8_t* DbSourceFile::LendRecord(int64_t offset, size_t len) {
  // Records of a quarter window or less are left to ReadAtBuffered.
  if (!dropBehind_ || len <= kWindowSize / 4) return nullptr;
  // The uncached open is tried once. If it fails, blocks_ stays empty and every later call returns
  // nullptr.
  if (!uncachedTried_) {
    uncachedTried_ = true;
    if (std::unique_ptr<File> uncached = fs_.OpenUncached(path_)) {
      blocks_ = std::make_unique<RecordBlockReader>(std::move(uncached), db_header::kSize, static_cast<int64_t>(len), size_);
    }
  }
  // The reader is fixed to the first len it was made with. A different len gets nullptr.
  if (!blocks_ || blocks_->RecordSize() != static_cast<int64_t>(len)) return nullptr;
  return blocks_->Lend(offset);
}

void DbSourceFile::ReleaseWindow() {
  window_ = PooledBytes();
  windowOffset_ = 0;
  windowLen_ = 0;
  // Destroying the reader stops its thread and closes the uncached handle. uncachedTried_ stays
  // set, so LendRecord makes no new reader afterwards.
  blocks_.reset();
}

}  // namespace razere
