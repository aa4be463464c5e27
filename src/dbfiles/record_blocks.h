// The write pass's reads of a big record file, past the system's cache.
//
// Read through the cache, every byte of a record is copied by the kernel out
// of a page it first had to find memory for, and on some virtual machines
// that costs more processor time than the rest of the run. Here a thread of
// its own reads the file ahead of the pass, in blocks of whole records
// straight into the reader's memory, and the pass patches and writes each
// record where it lies in its block.
//
// The file must be opened so that reads bypass the cache (see
// FileSystem::OpenUncached): every read starts at a multiple of kAlign, asks
// for a multiple of kAlign bytes and lands at an address aligned so.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "support/file_system.h"

namespace razere {

class RecordBlockReader {
 public:
  static constexpr int64_t kAlign = 4096;
  // Bytes a block is read with, at least; a block holds as many whole records
  // as fit (always one, however big).
  static constexpr int64_t kBlockBytes = int64_t{4} << 20;
  // Blocks read ahead of the one the pass works in.
  static constexpr int kAhead = 2;

  // Records of recordSize bytes lie one after another from firstRecord on;
  // the file holds fileSize bytes. Reading starts with the first Lend.
  RecordBlockReader(std::unique_ptr<File> file, int64_t firstRecord, int64_t recordSize, int64_t fileSize);
  // Stops the reading thread (waiting for a read under way) and closes the file.
  ~RecordBlockReader();
  RecordBlockReader(const RecordBlockReader&) = delete;
  RecordBlockReader& operator=(const RecordBlockReader&) = delete;

  // The record at offset (firstRecord + a whole number of records), in memory
  // the caller may change until the next call. Records are meant to be asked
  // for in file order; one asked for behind the last one lent, or far ahead,
  // starts the reading again from there, so a record changed in place is
  // never lent again. nullptr when offset is not a record's, when the file
  // ends before the record does, and from a failed read on: the caller then
  // reads the record through the cache itself.
  uint8_t* Lend(int64_t offset);

  int64_t RecordSize() const { return recordSize_; }

 private:
  struct AlignedFree {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kAlign)); }
  };
  using Buffer = std::unique_ptr<uint8_t[], AlignedFree>;

  struct Block {
    int64_t first = 0;  // record index of the first record held
    int64_t count = 0;  // whole records held (fewer at the file's end)
    int64_t start = 0;  // file offset of data[0], a multiple of kAlign
    Buffer data;
  };

  int64_t RecordsPerBlock() const;
  // The block of records from `first` on, as the thread reads it.
  void ReadBlock(Block& block) const;
  void Work();
  // Drops what was read ahead and has the thread go on from record `first`.
  void Restart(int64_t first);

  std::unique_ptr<File> file_;
  const int64_t firstRecord_;
  const int64_t recordSize_;
  const int64_t records_;     // whole records in the file
  const size_t bufferBytes_;  // each block's buffer

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Block>> ready_;  // read, in file order
  std::deque<Buffer> spare_;                  // buffers free for the thread
  int64_t next_ = 0;                          // first record of the block the thread reads next
  uint64_t generation_ = 0;                   // advanced by each Restart
  bool reading_ = false;                      // the thread is reading a block
  bool stop_ = false;

  std::unique_ptr<Block> current_;  // the block of the last record lent
  int64_t lent_ = -1;               // record index last lent
  bool started_ = false;
  std::thread thread_;
};

}  // namespace razere
