// SPDX-License-Identifier: Apache-2.0
// Shared by the command-line tools: writing an output file so that a failed
// or interrupted run never leaves a partial file behind and never replaces a
// file the user did not ask to replace.
#ifndef TOOLS_COMMON_SAFE_OUTPUT_H
#define TOOLS_COMMON_SAFE_OUTPUT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Device and inode: what makes two paths the same file, whatever their names.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

// The identity of an existing file ("-": standard input); false when the
// file does not exist or cannot be examined.
bool IdentityOf(const std::string& path, FileIdentity& id);

// An output file written to a temporary file in the output's folder and
// renamed onto the final name by Commit(). Until then, and whenever Commit()
// is not reached (an exception, a write error, SIGINT, SIGTERM, SIGHUP), the
// temporary file is removed. "-" writes standard output directly.
//
// An output that is a symbolic link is written through: the file it points
// to is replaced (or created, for a dangling link) and the link is kept.
//
// The constructor refuses (std::runtime_error naming the file) an output
// that exists unless `force` is set, and, even with `force`, an output that
// is one of the inputs or, once GuardRunOutputs() was called, that this
// process has already written (two inputs of one run whose outputs get the
// same name).
//
// The finished file takes the permissions and the access and modification
// times of the first input (as flac does), so that it is never more readable
// than what it came from; an input read from standard input leaves the
// umask's permissions and the current time.
class SafeOutput {
 public:
  // `keepInputAttributes` false: the umask's permissions and the current
  // time, whatever the input (flac's --no-preserve-modtime).
  SafeOutput(const std::string& path, bool force, const std::vector<std::string>& inputs,
             bool keepInputAttributes = true);
  ~SafeOutput();
  // From now on, an output this process completed is never replaced by a
  // later one: a tool's run calls this once, before its first input.
  static void GuardRunOutputs();

  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  // Throws std::runtime_error naming the output on a write error.
  void Write(const void* data, size_t size);
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  // Moves to an absolute offset to rewrite a header; false when the output
  // cannot seek (a pipe), in which case nothing moved.
  bool SeekTo(uint64_t offset);
  // Flushes, closes and renames the temporary file onto the output's name.
  // Throws (and removes the temporary file) when any of it fails.
  void Commit();

  bool IsStandardOutput() const { return path_ == "-"; }
  const std::string& path() const { return path_; }
  // "standard output" or the path, for messages.
  std::string DisplayName() const;

 private:
  void Abandon();
  [[noreturn]] void Fail(const std::string& what, int error);

  std::string path_;
  std::string targetPath_;  // path_ with symbolic links followed: what is replaced
  std::string tempPath_;
  bool force_ = false;
  std::vector<FileIdentity> inputs_;
  bool haveSource_ = false;  // the first input is a file: its mode and times are kept
  struct stat source_ {};
  std::FILE* file_ = nullptr;
  int slot_ = -1;        // this file's entry in the signal handler's cleanup list
  bool direct_ = false;  // a device or named pipe, written in place
  bool committed_ = false;
};

}  // namespace cli

#endif  // TOOLS_COMMON_SAFE_OUTPUT_H
