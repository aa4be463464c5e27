// Error types that end a run. Anything derived from std::exception that
// reaches the driver ends the run as an unexpected failure; these types only
// let callers tell the common causes apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/messages.h"

namespace razere {

// The program was asked to end (window closed, Ctrl-C, SIGTERM) while a run
// was working. The run must not be reported as complete.
class RunInterrupted : public std::runtime_error {
 public:
  RunInterrupted() : std::runtime_error(Say(Msg::RunInterruptedText)) {}
};

// What the file layer was doing when a call failed; each has its own text at
// the head of the message, the template FileOp<name> (FileOpOpen, ...).
enum class FileOp : uint8_t {
  Open,
  Create,
  Read,
  Write,
  Truncate,
  Flush,
  Close,
  Rename,
  Remove,
  MakeFolder,
  ListFolder,
  Inspect,
  FreeSpace,
};

const char* FileOpText(FileOp op);

// An input or output file could not be opened, read, written, renamed or
// closed. Every file failure of the program is one of these and prints in
// one shape, FileErrorShape or FileErrorShapeTwoPaths (a rename's source and
// target). The reason is the system's text for the error (strerror,
// FormatMessage) or a template of our own for failures that have no system
// error.
class FileError : public std::runtime_error {
 public:
  FileError(FileOp op, std::filesystem::path path, std::string reason, std::filesystem::path secondPath = {});

  FileOp Op() const { return op_; }
  const std::filesystem::path& Path() const { return path_; }
  const std::filesystem::path& SecondPath() const { return secondPath_; }
  const std::string& Reason() const { return reason_; }

 private:
  FileOp op_;
  std::filesystem::path path_;
  std::filesystem::path secondPath_;
  std::string reason_;
};

}  // namespace razere
