#include "dbfiles/record_blocks.h"

#include <algorithm>
#include <utility>

namespace razere {

namespace {

int64_t AlignDown(int64_t v) { return v / RecordBlockReader::kAlign * RecordBlockReader::kAlign; }
int64_t AlignUp(int64_t v) { return AlignDown(v + RecordBlockReader::kAlign - 1); }

}  // namespace

RecordBlockReader::RecordBlockReader(std::unique_ptr<File> file, int64_t firstRecord, int64_t recordSize,
                                     int64_t fileSize)
    : file_(std::move(file)),
      firstRecord_(firstRecord),
      recordSize_(recordSize),
      records_(fileSize > firstRecord ? (fileSize - firstRecord) / recordSize : 0),
      // A block's records start anywhere inside its first aligned piece and
      // end anywhere inside its last.
      bufferBytes_(static_cast<size_t>(AlignUp(std::max(kBlockBytes, recordSize)) + 2 * kAlign)) {}

RecordBlockReader::~RecordBlockReader() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int64_t RecordBlockReader::RecordsPerBlock() const { return std::max<int64_t>(1, kBlockBytes / recordSize_); }

void RecordBlockReader::ReadBlock(Block& block) const {
  const int64_t from = firstRecord_ + block.first * recordSize_;
  const int64_t to = from + block.count * recordSize_;
  block.start = AlignDown(from);
  const size_t want = static_cast<size_t>(AlignUp(to) - block.start);
  const size_t got = file_->ReadAt(block.start, block.data.get(), want);
  // The file may have shrunk since it was opened: keep the whole records that came.
  if (block.start + static_cast<int64_t>(got) < to) {
    block.count = std::max<int64_t>(0, (block.start + static_cast<int64_t>(got) - from) / recordSize_);
  }
}

void RecordBlockReader::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || (!spare_.empty() && next_ < records_); });
    if (stop_) return;
    auto block = std::make_unique<Block>();
    block->data = std::move(spare_.front());
    spare_.pop_front();
    block->first = next_;
    block->count = std::min(RecordsPerBlock(), records_ - next_);
    next_ += block->count;
    const uint64_t generation = generation_;
    reading_ = true;
    lock.unlock();
    try {
      ReadBlock(*block);
    } catch (...) {
      // The caller's own reads through the cache take over, and meet (and
      // report) the same fault if it is the file's rather than this path's.
      block->count = 0;
    }
    lock.lock();
    reading_ = false;
    if (generation != generation_) {
      cv_.notify_all();
      spare_.push_back(std::move(block->data));  // read for a position given up meanwhile
      continue;
    }
    // Nothing after a failed or short block: the pass ends there.
    if (block->first + block->count < next_) next_ = records_;
    ready_.push_back(std::move(block));
    cv_.notify_all();
  }
}

void RecordBlockReader::Restart(int64_t first) {
  std::lock_guard lock(mu_);
  ++generation_;
  for (auto& block : ready_) spare_.push_back(std::move(block->data));
  ready_.clear();
  if (current_) {
    spare_.push_back(std::move(current_->data));
    current_.reset();
  }
  next_ = first;
  cv_.notify_all();
}

uint8_t* RecordBlockReader::Lend(int64_t offset) {
  if (offset < firstRecord_ || (offset - firstRecord_) % recordSize_ != 0) return nullptr;
  const int64_t index = (offset - firstRecord_) / recordSize_;
  if (index >= records_) return nullptr;
  if (!started_) {
    started_ = true;
    {
      std::lock_guard lock(mu_);
      for (int k = 0; k < kAhead + 1; ++k) spare_.emplace_back(new (std::align_val_t(kAlign)) uint8_t[bufferBytes_]);
      next_ = index;
    }
    thread_ = std::thread([this] { Work(); });
  }
  // Behind the last record lent (which may have been changed in place), or
  // further ahead than the blocks read ahead reach: read from there anew.
  const int64_t reach = RecordsPerBlock() * (kAhead + 1);
  if (index <= lent_ || index >= std::max(lent_, int64_t{0}) + reach) Restart(index);
  lent_ = index;
  for (;;) {
    if (current_ && index >= current_->first && index < current_->first + current_->count) {
      return current_->data.get() + (firstRecord_ + index * recordSize_ - current_->start);
    }
    std::unique_lock lock(mu_);
    if (current_) {
      spare_.push_back(std::move(current_->data));
      current_.reset();
      cv_.notify_all();
    }
    cv_.wait(lock, [&] { return !ready_.empty() || (next_ >= records_ && !reading_); });
    if (ready_.empty()) return nullptr;  // every block read; the record is not among them
    current_ = std::move(ready_.front());
    ready_.pop_front();
    // A block past the record cannot come from the blocks in order; a short
    // one holds what the file still had, a failed one nothing. Left to the
    // caller's own read.
    if (current_->count == 0 || current_->first > index) return nullptr;
  }
}

}  // namespace razere
