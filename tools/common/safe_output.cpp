// SPDX-License-Identifier: Apache-2.0
// Shared by the command-line tools: output files written through a
// temporary file and renamed on success.
#include "tools/common/safe_output.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace cli {
namespace {

// The temporary files to remove when a signal ends the program. A signal
// handler may only use plain memory and async-signal-safe calls, so the
// paths live in fixed arrays, and a slot is published by its flag.
constexpr int kCleanupSlots = 8;
constexpr size_t kMaxTempPath = 4096;
char gTempPaths[kCleanupSlots][kMaxTempPath];
volatile sig_atomic_t gSlotInUse[kCleanupSlots];

extern "C" void RemoveTempFilesAndDie(int sig) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (gSlotInUse[i] != 0) unlink(gTempPaths[i]);
  }
  // Die of the same signal, so that the parent sees what happened.
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTempFilesAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

// Blocks the cleanup signals while a slot changes, so that the handler
// never sees a half-written path.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalGuard() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

int ClaimSlot(const std::string& path) {
  if (path.size() >= kMaxTempPath) return -1;
  SignalGuard guard;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (gSlotInUse[i] == 0) {
      std::memcpy(gTempPaths[i], path.c_str(), path.size() + 1);
      gSlotInUse[i] = 1;
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  SignalGuard guard;
  gSlotInUse[slot] = 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Reason(int error) { return std::strerror(error); }

// The permissions a newly created file gets: what the umask allows of 0666.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Renames without replacing an existing file, where the system can; the
// caller checked beforehand, this closes the gap between check and rename.
int RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

// What `path` names once symbolic links are followed: the link's target,
// read relative to the link's folder, which need not exist yet (a dangling
// link). Only links at the last component are followed; a folder reached
// through a link is the same folder for the temporary file and the rename.
std::string ThroughLinks(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as the system's own lookups allow
  std::string at = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(at.c_str(), target.data(), target.size());
    if (n < 0) throw std::runtime_error(path + ": cannot read the link: " + Reason(errno));
    if (static_cast<size_t>(n) >= target.size()) {
      throw std::runtime_error(path + ": the link changed while it was read");
    }
    const std::string next(target.data(), static_cast<size_t>(n));
    at = !next.empty() && next.front() == '/' ? next : FolderOf(at) + "/" + next;
  }
  throw std::runtime_error(path + ": " + Reason(ELOOP));
}

// The outputs this process has completed: a later output of the same run
// never replaces one of them. The change time tells one of them from a
// file made since under a reused inode number.
struct WrittenFile {
  dev_t device;
  ino_t inode;
  struct timespec changed;
};

bool gGuardRunOutputs = false;

std::vector<WrittenFile>& WrittenThisRun() {
  static std::vector<WrittenFile> written;
  return written;
}

bool SameChangeTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool WrittenBefore(const std::string& path) {
  if (!gGuardRunOutputs) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  for (const WrittenFile& w : WrittenThisRun()) {
    if (w.device == st.st_dev && w.inode == st.st_ino && SameChangeTime(w.changed, st.st_ctim)) {
      return true;
    }
  }
  return false;
}

void RecordWritten(const std::string& path) {
  if (!gGuardRunOutputs) return;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) WrittenThisRun().push_back({st.st_dev, st.st_ino, st.st_ctim});
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity& id) {
  struct stat st;
  const int r = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
  if (r != 0) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return true;
}

SafeOutput::SafeOutput(const std::string& path, bool force, const std::vector<std::string>& inputs,
                       bool keepInputAttributes)
    : path_(path), force_(force) {
  for (const std::string& input : inputs) {
    FileIdentity id;
    if (IdentityOf(input, id)) inputs_.push_back(id);
  }
  haveSource_ = keepInputAttributes && !inputs.empty() && inputs.front() != "-" &&
                stat(inputs.front().c_str(), &source_) == 0 && S_ISREG(source_.st_mode);
  if (IsStandardOutput()) {
    file_ = stdout;
    return;
  }
  FileIdentity existing;
  if (IdentityOf(path_, existing)) {
    for (const FileIdentity& input : inputs_) {
      if (input == existing) {
        throw std::runtime_error(path_ + ": is the input file; refusing to write over it");
      }
    }
    if (WrittenBefore(path_)) {
      throw std::runtime_error(path_ +
                               ": was written by this run for another input; refusing to replace "
                               "it (give each input its own output name)");
    }
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      throw std::runtime_error(path_ + ": is a directory");
    }
    if (stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      // A device or a named pipe (/dev/null, a FIFO a player reads): there
      // is no file to replace and nothing to remove, so it is written in
      // place, as standard output is.
      file_ = std::fopen(path_.c_str(), "wb");
      if (file_ == nullptr) throw std::runtime_error(path_ + ": cannot open: " + Reason(errno));
      direct_ = true;
      return;
    }
    if (!force_) {
      throw std::runtime_error(path_ + ": exists; use -f to overwrite it");
    }
  }
  // A symbolic link is written through, as `flac -f` does: its target is
  // replaced and the link stays, so the temporary file sits beside the target.
  targetPath_ = ThroughLinks(path_);
  InstallSignalHandlers();
  std::string pattern = FolderOf(targetPath_) + "/." + BaseNameOf(targetPath_) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd;
  {
    // No signal between creating the file and recording it for cleanup.
    SignalGuard guard;
    fd = mkstemp(name.data());
    if (fd >= 0) {
      tempPath_ = name.data();
      slot_ = ClaimSlot(tempPath_);
    }
  }
  if (fd < 0) throw std::runtime_error(path_ + ": cannot create: " + Reason(errno));
  // The input's permissions from the start: the file is never more
  // readable than its input, not even while it is written.
  const mode_t mode = haveSource_ ? (source_.st_mode & 0777) : NewFileMode();
  if (fchmod(fd, mode) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    const int error = errno;
    close(fd);
    Abandon();
    throw std::runtime_error(path_ + ": cannot create: " + Reason(error));
  }
}

void SafeOutput::GuardRunOutputs() { gGuardRunOutputs = true; }

SafeOutput::~SafeOutput() {
  if (!committed_) Abandon();
}

std::string SafeOutput::DisplayName() const {
  return IsStandardOutput() ? "standard output" : path_;
}

void SafeOutput::Abandon() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  direct_ = false;
  if (file_ == stdout) std::fflush(stdout);
  file_ = nullptr;
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  ReleaseSlot(slot_);
  slot_ = -1;
  tempPath_.clear();
}

void SafeOutput::Fail(const std::string& what, int error) {
  Abandon();
  committed_ = true;  // nothing left to remove
  throw std::runtime_error(DisplayName() + ": " + what + ": " + Reason(error));
}

void SafeOutput::Write(const void* data, size_t size) {
  if (file_ == nullptr) throw std::runtime_error(DisplayName() + ": write after close");
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) Fail("write error", errno);
}

bool SafeOutput::SeekTo(uint64_t offset) {
  if (file_ == nullptr || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (std::fflush(file_) != 0) Fail("write error", errno);
  return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
}

void SafeOutput::Commit() {
  if (file_ == nullptr) throw std::runtime_error(DisplayName() + ": commit after close");
  if (IsStandardOutput()) {
    if (std::fflush(file_) != 0) Fail("write error", errno);
    file_ = nullptr;
    committed_ = true;
    return;
  }
  if (direct_) {
    std::FILE* f = file_;
    file_ = nullptr;
    direct_ = false;
    const bool flushed = std::fflush(f) == 0;
    const int error = flushed ? 0 : errno;
    if (std::fclose(f) != 0 || !flushed) Fail("write error", error != 0 ? error : errno);
    committed_ = true;
    return;
  }
  std::FILE* f = file_;
  file_ = nullptr;
  const bool flushed = std::fflush(f) == 0;
  int error = flushed ? 0 : errno;
  if (flushed && haveSource_) {
    // The input's times, as flac keeps them: the output is the same audio.
    const struct timespec times[2] = {source_.st_atim, source_.st_mtim};
    if (futimens(fileno(f), times) != 0) error = errno;
  }
  if (std::fclose(f) != 0 && error == 0) error = errno;
  if (!flushed || error != 0) Fail("write error", error != 0 ? error : EIO);
  // The input may have appeared under the output's name since we started
  // (a link made meanwhile): check again right before the rename.
  FileIdentity existing;
  if (IdentityOf(path_, existing)) {
    for (const FileIdentity& input : inputs_) {
      if (input == existing) {
        Abandon();
        committed_ = true;
        throw std::runtime_error(path_ + ": is the input file; refusing to write over it");
      }
    }
  }
  const int renamed = force_ ? rename(tempPath_.c_str(), targetPath_.c_str())
                             : RenameNoReplace(tempPath_.c_str(), targetPath_.c_str());
  if (renamed != 0) {
    if (errno == EEXIST) {
      Abandon();
      committed_ = true;
      throw std::runtime_error(path_ + ": exists; use -f to overwrite it");
    }
    Fail("cannot rename the finished output into place", errno);
  }
  tempPath_.clear();
  ReleaseSlot(slot_);
  slot_ = -1;
  committed_ = true;
  RecordWritten(targetPath_);
}

}  // namespace cli
