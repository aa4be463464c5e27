// A record database file opened for reading. The read pass opens it and the
// write pass of the same run reads records from it again by offset, so it
// stays open until the run's release step closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/byte_pool.h"
#include "support/file_system.h"

namespace razere {

class RecordBlockReader;

class DbSourceFile {
 public:
  // Read-only, taking no lock, so a running game server may keep the file
  // open. Throws FileError naming the path when the file cannot be opened.
  explicit DbSourceFile(std::filesystem::path path);
  ~DbSourceFile();
  DbSourceFile(const DbSourceFile&) = delete;
  DbSourceFile& operator=(const DbSourceFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // Size in bytes when opened. The file is assumed not to change during a run.
  int64_t Size() const { return size_; }

  // Reads up to len bytes at offset into buf and returns how many arrived;
  // fewer than len only at the end of the file (none for a negative offset).
  // Throws FileError on an I/O error.
  size_t ReadAt(int64_t offset, void* buf, size_t len);

  // As ReadAt, for small reads that mostly move forward through the file:
  // served from a read-ahead window of kWindowSize bytes, so that records of a
  // few hundred bytes cost one system call per window, not one each.
  size_t ReadAtBuffered(int64_t offset, void* buf, size_t len);

  // len bytes at offset inside the read-ahead window, or nullptr when the
  // file holds fewer. Valid until the next call on this object. len must not
  // exceed kWindowSize.
  const uint8_t* View(int64_t offset, size_t len);

  static constexpr size_t kWindowSize = 1 << 20;

  // See File::DropCached and File::Prefetch.
  void DropCached(int64_t offset, int64_t len) { file_->DropCached(offset, len); }
  void Prefetch(int64_t offset, int64_t len) { file_->Prefetch(offset, len); }

  // The run reads the file once more, mostly forward, and never again after
  // that: from here on the pages behind the reads leave the system's cache,
  // kDropWindow bytes at a time (see File::DropCached). A read that goes
  // back finds its bytes on the disk instead.
  void ReadingForTheLastTime() {
    dropBehind_ = true;
    droppedTo_ = 0;
  }
  static constexpr int64_t kDropWindow = int64_t{64} << 20;

  // For the read after ReadingForTheLastTime of records of len bytes (more
  // than kWindowSize / 4) one after another from the header on, mostly in
  // file order: the record at offset, read past the system's cache ahead of
  // the caller (see RecordBlockReader), in memory the caller may change until
  // the next call. nullptr when it must come through ReadAt instead: before
  // ReadingForTheLastTime, where the platform or the file system cannot read
  // so, and for a record the file no longer holds whole.
  uint8_t* LendRecord(int64_t offset, size_t len);

  // Gives the read-ahead window (and the blocks read ahead for LendRecord)
  // back once the run is done with the file's records but keeps the file open
  // (the run's release step closes it); a later buffered read takes a new
  // window.
  void ReleaseWindow();

 private:
  size_t WindowCapacity() const {
    return size_ < static_cast<int64_t>(kWindowSize) ? static_cast<size_t>(size_) : kWindowSize;
  }

  // Called once a read starting at readFrom is done: its first page, too, is
  // behind the reads from here on.
  void DropBehind(int64_t readFrom) {
    if (!dropBehind_ || readFrom < droppedTo_ + kDropWindow) return;
    file_->DropCached(droppedTo_, readFrom - droppedTo_);
    droppedTo_ = readFrom;
  }

  std::filesystem::path path_;
  FileSystem& fs_;  // the layer that opened the file
  std::unique_ptr<File> file_;
  int64_t size_ = 0;
  PooledBytes window_;  // read into before use; no bigger than the file
  int64_t windowOffset_ = 0;
  size_t windowLen_ = 0;
  bool dropBehind_ = false;
  int64_t droppedTo_ = 0;  // pages below it handed back
  std::unique_ptr<RecordBlockReader> blocks_;
  bool uncachedTried_ = false;  // blocks_ made, or found impossible
};

}  // namespace razere
