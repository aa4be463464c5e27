// What the layer does the same on every platform: the error's message, the
// layer in use, whole-file helpers.
#include "support/file_system.h"

#include "support/ansi.h"
#include "support/messages.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>
#include <stdexcept>
#include <algorithm>

namespace razere {

namespace fs = std::filesystem;

#if defined(_WIN32)
fs::path PathFromText(std::string_view text) { return fs::path(Utf8ToWide(text)); }
std::string TextOfPath(const fs::path& path) { return WideToUtf8(path.native()); }
#else
fs::path PathFromText(std::string_view text) { return fs::path(text); }
std::string TextOfPath(const fs::path& path) { return path.string(); }
#endif

const char* FileOpText(FileOp op) {
  Msg text = Msg::FileOpOther;
  switch (op) {
    case FileOp::Open: text = Msg::FileOpOpen; break;
    case FileOp::Create: text = Msg::FileOpCreate; break;
    case FileOp::Read: text = Msg::FileOpRead; break;
    case FileOp::Write: text = Msg::FileOpWrite; break;
    case FileOp::Truncate: text = Msg::FileOpTruncate; break;
    case FileOp::Flush: text = Msg::FileOpFlush; break;
    case FileOp::Close: text = Msg::FileOpClose; break;
    case FileOp::Rename: text = Msg::FileOpRename; break;
    case FileOp::Remove: text = Msg::FileOpRemove; break;
    case FileOp::MakeFolder: text = Msg::FileOpMakeFolder; break;
    case FileOp::ListFolder: text = Msg::FileOpListFolder; break;
    case FileOp::Inspect: text = Msg::FileOpInspect; break;
    case FileOp::FreeSpace: text = Msg::FileOpFreeSpace; break;
  }
  return MessageText(text).data();  // a literal of the table: NUL-terminated
}

namespace {

// A rename names both paths; every other failure leaves the second path empty and uses the
// one-path shape.
std::string FileErrorText(FileOp op, const fs::path& path, const std::string& reason, const fs::path& second) {
  if (second.empty()) return Say(Msg::FileErrorShape, FileOpText(op), TextOfPath(path), reason);
  return Say(Msg::FileErrorShapeTwoPaths, FileOpText(op), TextOfPath(path), TextOfPath(second), reason);
}

std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

// The base class is initialised first, so the message is built from path and reason before they
// are moved into the members.
FileError::FileError(FileOp op, fs::path path, std::string reason, fs::path secondPath)
    : std::runtime_error(FileErrorText(op, path, reason, secondPath)),
      op_(op),
      path_(std::move(path)),
      secondPath_(std::move(secondPath)),
      reason_(std::move(reason)) {}

FileSystem& Fs() {
  FileSystem* fs = g_current.load(std::memory_order_acquire);
  return fs ? *fs : PlatformFileSystem();
}

// Keeping the layer that was in use lets scopes nest: each destructor puts back the layer that was
// current when it was made.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(g_current.exchange(&fs)) {}

ScopedFileSystem::~ScopedFileSystem() { g_current.store(previous_); }

bool ReadWholeFile(const fs::path& path, std::string& out) {
  out.clear();
  FileSystem& fsys = Fs();
  const FileKind kind = fsys.KindOf(path);
  // Other and Unknown kinds go on to Open, whose FileError gives the reason.
  if (kind == FileKind::None || kind == FileKind::Folder) return false;
  std::unique_ptr<File> f = fsys.Open(path, OpenMode::Read);
  const int64_t size = f->Size();
  if (size > 0) out.reserve(static_cast<size_t>(size));
  // Read to the end rather than to the size seen at open: a file that grows
  // meanwhile is read whole, one that shrinks ends early.
  constexpr size_t kChunk = 1 << 16;
  int64_t offset = 0;
  for (;;) {
    const size_t before = out.size();
    out.resize(before + kChunk);
    const size_t n = f->ReadAt(offset, out.data() + before, kChunk);
    out.resize(before + n);
    offset += static_cast<int64_t>(n);
    // A short read marks the end. A 100000-byte file reads 65536 bytes and then 34464; a file of
    // exactly 65536 bytes needs a second read that returns 0.
    if (n < kChunk) break;
  }
  return true;
}

std::unique_ptr<File> CreateTempBeside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A random tag per process keeps two runs (or a crashed run's leftovers)
  // from meeting on one name without asking the platform for a process id.
  static const unsigned tag = std::random_device{}();
  // For target a.dat and tag 7 the names run .a.dat.tmp7-0, .a.dat.tmp7-1 and so on, with one
  // counter shared by every call in the process.
  const std::string stem = "." + TextOfPath(target.filename()) + ".tmp" + std::to_string(tag) + "-";
  for (int attempt = 0;; ++attempt) {
    const fs::path temp = dir / PathFromText(stem + std::to_string(counter.fetch_add(1)));
    try {
      // A failure with nothing at the name is not a clash and is rethrown at once. Clashes are
      // retried until attempt 100, so at most 101 names are tried.
      return Fs().Open(temp, OpenMode::CreateNew, target);
    } catch (const FileError&) {
      // Another file took the name (a crashed run's leftover): try the next.
      if (attempt >= 100 || Fs().KindOf(temp, false) == FileKind::None) throw;
    }
  }
}

void WriteFileAtomic(const fs::path& path, std::string_view bytes) {
  FileSystem& fsys = Fs();
  // Links are resolved first, so the rename replaces the file the link names and not the link
  // itself.
  const fs::path target = fsys.ResolveLinks(path);
  switch (fsys.KindOf(target)) {
    case FileKind::None:
    case FileKind::File: break;
    case FileKind::Folder: throw FileError(FileOp::Write, path, std::strerror(EISDIR));
    case FileKind::Other: throw FileError(FileOp::Write, path, Say(Msg::NotARegularFile));
    case FileKind::Unknown: break;  // creating the temporary file beside it reports why
  }
  // A buffer size of 0 sends each Append straight to the temporary file, since the bytes are
  // already in memory.
  AtomicFileWriter out(target, 0);
  out.Append(bytes);
  out.Commit();
}

fs::path AbsoluteCanonical(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  fs::path canon = fs::weakly_canonical(abs, ec);
  // Either step may fail, and the result falls back from canonical to absolute to the path as
  // given, normalised as text.
  return ec ? abs.lexically_normal() : canon;
}

uint64_t BytesBelow(const fs::path& path) {
  switch (Fs().KindOf(path)) {
    case FileKind::File:
      return static_cast<uint64_t>(Fs().FileSize(path));
    case FileKind::Folder: {
      uint64_t sum = 0;
      // KindOf follows links here, so a link inside the folder counts the bytes of what it names.
      for (const FolderEntry& e : Fs().List(path)) sum += BytesBelow(path / PathFromText(e.name));
      return sum;
    }
    default:
      return 0;
  }
}

namespace {
std::atomic<bool> keepWrittenPages{false};
std::atomic<bool> scratchFiles{false};
}  // namespace

void WriteScratchFiles(bool scratch) { scratchFiles.store(scratch, std::memory_order_relaxed); }
bool ScratchFilesWritten() { return scratchFiles.load(std::memory_order_relaxed); }

void KeepWrittenPagesCached(bool keep) { keepWrittenPages.store(keep, std::memory_order_relaxed); }
bool WrittenPagesKeptCached() { return keepWrittenPages.load(std::memory_order_relaxed); }

bool FileSystem::CopyInSystem(const fs::path&, const fs::path&, const std::function<void(uint64_t)>&, bool) {
  return false;
}

void FileSystem::SyncFiles(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    // Each file is opened, flushed and closed in turn; Close reports errors that some file systems
    // hold back until then.
    std::unique_ptr<File> f = Open(file, OpenMode::ReadWrite);
    f->Sync();
    f->Close();
  }
}

namespace {

void CopyFile(const fs::path& source, const fs::path& target, const std::function<void(uint64_t)>& copied,
              bool flush) {
  FileSystem& fsys = Fs();
  // The system copy receives the flush flag itself, so a true result finishes the copy.
  if (fsys.CopyInSystem(source, target, copied, flush)) return;
  std::unique_ptr<File> in = fsys.Open(source, OpenMode::Read);
  // Replace empties an existing target, and source lends its permission bits.
  std::unique_ptr<File> out = fsys.Open(target, OpenMode::Replace, source);
  std::vector<uint8_t> buf(1 << 20);
  int64_t offset = 0;
  for (;;) {
    const size_t n = in->ReadAt(offset, buf.data(), buf.size());
    if (n == 0) break;
    out->WriteAt(offset, buf.data(), n);
    offset += static_cast<int64_t>(n);
    // copied hears each chunk's size, up to 1 MiB, not a running total.
    if (copied) copied(n);
  }
  if (flush) out->Sync();
  out->Close();
}

}  // namespace

void CopyFileDurably(const fs::path& source, const fs::path& target, const std::function<void(uint64_t)>& copied) {
  CopyFile(source, target, copied, true);
}

void CopyFileUnflushed(const fs::path& source, const fs::path& target, const std::function<void(uint64_t)>& copied) {
  CopyFile(source, target, copied, false);
}

namespace {

// The temporary file is ours; a failure on it is the target's to the operator.
template <class Fn>
auto AsTarget(const fs::path& target, Fn&& fn) {
  try {
    return fn();
  } catch (const FileError& e) {
    // Op and reason are kept, while the temporary path and any second path give way to target.
    throw FileError(e.Op(), target, e.Reason());
  }
}

}  // namespace

// Members are initialised in declaration order with target_ first, so the lambda reads a
// constructed target_, and tempPath_ copies the path of the file just created.
AtomicFileWriter::AtomicFileWriter(fs::path target, size_t bufferSize)
    : target_(std::move(target)),
      temp_(AsTarget(target_, [&] { return CreateTempBeside(target_); })),
      tempPath_(temp_->Path()),
      out_(std::make_unique<FileAppender>(*temp_, 0, bufferSize)) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (committed_) return;
  // The appender holds a reference to the temporary file, so it is destroyed first, and the file
  // is closed before Remove deletes it.
  out_.reset();
  temp_.reset();
  try {
    Fs().Remove(tempPath_);
  } catch (const FileError&) {
    // The failure that brought us here is the one to report.
  }
}

void AtomicFileWriter::Append(const void* data, size_t len) {
  AsTarget(target_, [&] { out_->Append(data, len); });
}

namespace {

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// The pointer is per thread, so a batch open on one thread never takes the commits of another.
thread_local CommitBatch* innermostCommitBatch = nullptr;

}  // namespace

void AtomicFileWriter::Commit() {
  // Inside a CommitBatch the file is only flushed out of the appender and closed; its Sync and its
  // rename wait for Finish, which flushes all held files together.
  if (innermostCommitBatch != nullptr) {
    AsTarget(target_, [&] {
      out_->Flush();
      temp_->Close();
    });
    // Once the batch holds the file, committed_ keeps the destructor from removing it, and the
    // batch removes it if the batch never finishes.
    committed_ = CommitBatch::HoldBack(tempPath_, target_);
    return;
  }
  AsTarget(target_, [&] {
    out_->Flush();
    // The data is synced before the rename, so the target's bytes are on the disk before its name
    // changes.
    temp_->Sync();
    temp_->Close();
    Fs().Rename(tempPath_, target_);
  });
  committed_ = true;
  const fs::path folder = FolderOf(target_);
  if (!FolderSyncBatch::HoldBack(folder)) Fs().SyncFolder(folder);
}

CommitBatch::CommitBatch() : outer_(innermostCommitBatch) { innermostCommitBatch = this; }

CommitBatch::~CommitBatch() {
  // A finished batch has already left the stack and emptied pending_, so only an unfinished one
  // restores its outer batch and removes files here.
  if (innermostCommitBatch == this) innermostCommitBatch = outer_;
  RemovePending();
}

bool CommitBatch::HoldBack(const fs::path& temp, const fs::path& target) {
  CommitBatch* batch = innermostCommitBatch;
  if (batch == nullptr) return false;
  batch->pending_.push_back({temp, target});
  return true;
}

void CommitBatch::RemovePending() {
  std::vector<Pending> pending;
  pending.swap(pending_);
  for (const Pending& p : pending) {
    try {
      Fs().Remove(p.temp);
    } catch (const std::exception&) {
      // The error that ends the batch early is the one to report.
    }
  }
}

void CommitBatch::Finish() {
  // The batch leaves the stack before renaming, so commits made on this thread from now on go to
  // the outer batch or straight to the disk.
  innermostCommitBatch = outer_;
  std::vector<fs::path> temps;
  temps.reserve(pending_.size());
  for (const Pending& p : pending_) temps.push_back(p.temp);
  size_t renamed = 0;
  try {
    if (!temps.empty()) {
      try {
        Fs().SyncFiles(temps);
      } catch (const FileError& e) {
        // Which file's data failed to arrive is not known: the first target
        // stands for the batch.
        throw FileError(e.Op(), pending_.front().target, e.Reason());
      }
    }
    std::vector<fs::path> folders;
    // renamed counts the targets already replaced; their temporary files left with the rename.
    for (; renamed < pending_.size(); ++renamed) {
      const Pending& p = pending_[renamed];
      AsTarget(p.target, [&] { Fs().Rename(p.temp, p.target); });
      const fs::path folder = FolderOf(p.target);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    pending_.clear();
    for (const fs::path& folder : folders) {
      if (!FolderSyncBatch::HoldBack(folder)) Fs().SyncFolder(folder);
    }
  } catch (...) {
    // With five pending files and the third rename failing, renamed is 2. The first two stay in
    // place, and the other three temporary files, including the failed one, are removed.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(renamed));
    RemovePending();
    throw;
  }
}

namespace {
thread_local FolderSyncBatch* innermostBatch = nullptr;
}  // namespace

FolderSyncBatch::FolderSyncBatch() : outer_(innermostBatch) { innermostBatch = this; }

FolderSyncBatch::~FolderSyncBatch() {
  innermostBatch = outer_;
  FlushAll(true);
}

void FolderSyncBatch::Finish() {
  innermostBatch = outer_;
  FlushAll(false);
}

void FolderSyncBatch::FlushAll(bool quietly) {
  std::vector<fs::path> folders;
  // The list is swapped out first, so a destructor that runs after Finish finds nothing. If Finish
  // throws, the folders it did not reach are not flushed by the destructor either.
  folders.swap(folders_);
  for (const fs::path& folder : folders) {
    if (!quietly) {
      Fs().SyncFolder(folder);
      continue;
    }
    try {
      Fs().SyncFolder(folder);
    } catch (const std::exception&) {
      // The error that ends the batch early is the one to report.
    }
  }
}

bool FolderSyncBatch::HoldBack(const fs::path& folder) {
  FolderSyncBatch* batch = innermostBatch;
  if (batch == nullptr) return false;
  if (std::find(batch->folders_.begin(), batch->folders_.end(), folder) == batch->folders_.end()) {
    batch->folders_.push_back(folder);
  }
  return true;
}

FileAppender::FileAppender(File& file, int64_t start, size_t bufferSize)
    : file_(file), end_(start), buf_(bufferSize), size_(bufferSize) {}

void FileAppender::Append(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (size_ - used_ < len) Flush();
  // Blocks as large as the buffer skip it. With an 8-byte buffer holding 5 bytes, a 4-byte append
  // flushes the 5 and buffers the 4, while a 10-byte append flushes the 5 and writes the 10
  // directly. A zero-size buffer sends every append this way.
  if (len >= size_) {
    file_.WriteAt(end_, p, len);
    end_ += static_cast<int64_t>(len);
    return;
  }
  std::memcpy(buf_.get() + used_, p, len);
  used_ += len;
}

uint8_t* FileAppender::Reserve(size_t n) {
  // A reservation must fit the buffer whole, because the caller fills it in place.
  if (n > size_) throw std::logic_error("FileAppender::Reserve beyond its buffer");
  if (size_ - used_ < n) Flush();
  uint8_t* p = buf_.get() + used_;
  used_ += n;
  return p;
}

// The count is clamped to what is buffered; bytes already flushed cannot be taken back.
void FileAppender::Unreserve(size_t n) { used_ -= std::min(n, used_); }

void FileAppender::Skip(int64_t n) {
  // The buffer is flushed first, so the hole lies after every byte appended before it.
  Flush();
  end_ += n;
}

void FileAppender::Flush() {
  if (used_ == 0) return;
  const size_t n = used_;
  used_ = 0;  // a failed write throws; nothing is retried
  file_.WriteAt(end_, buf_.get(), n);
  end_ += static_cast<int64_t>(n);
}

}  // namespace razere
