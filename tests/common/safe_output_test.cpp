// SPDX-License-Identifier: Apache-2.0
// Output files: no silent overwrite, never the input, nothing partial left
// behind on an error or a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/safe_output.h"

namespace {

namespace fs = std::filesystem;

class SafeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders; the removal clears what an interrupted run with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("safe_output_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string Get(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every name in the folder: a leftover temporary file shows up here.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs `body` in a child process; returns its wait status.
  template <typename Body>
  static int InChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    return WaitOrKill(pid);
  }
  // The child's wait status, or, when it has not ended within the limit,
  // kills it and fails: a stuck child fails the test rather than hanging it.
  static int WaitOrKill(pid_t pid) {
    int status = 0;
    for (int waited = 0; waited < kChildLimitMs; waited += kPollMs) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) return status;
      if (done < 0) {
        ADD_FAILURE() << "waitpid failed";
        return status;
      }
      usleep(kPollMs * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the child process did not end within " << kChildLimitMs / 1000
                  << " s and was killed";
    return status;
  }
  // Generous for qemu-user, still far below the test's own ctest timeout.
  static constexpr int kChildLimitMs = 30000;
  static constexpr int kPollMs = 10;

  fs::path dir_;
};

TEST_F(SafeOutputTest, WritesOnlyOnCommitAndLeavesNoTemporaryFile) {
  const std::string out = Path("out.wav");
  {
    cli::SafeOutput o(out, false, {});
    o.Write("abc", 3);
    EXPECT_FALSE(fs::exists(out)) << "the final name appears only on success";
    o.Commit();
  }
  EXPECT_EQ(Get(out), "abc");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.wav"});
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a normal file, not the temporary file's 0600";
}

TEST_F(SafeOutputTest, RefusesAnExistingFileUnlessForced) {
  const std::string out = Path("out.wav");
  Put(out, "old");
  // The refusal comes from the constructor, before any data is produced.
  EXPECT_THROW(cli::SafeOutput(out, false, {}), std::runtime_error);
  EXPECT_EQ(Get(out), "old");
  cli::SafeOutput o(out, true, {});
  o.Write("new", 3);
  o.Commit();
  EXPECT_EQ(Get(out), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.wav"});
}

TEST_F(SafeOutputTest, NeverWritesOverAnInputEvenForcedOrUnderAnotherName) {
  const std::string in = Path("in.caf");
  Put(in, "input");
  const std::string link = Path("same.wav");
  ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
  const std::string symlink = Path("sym.wav");
  fs::create_symlink(in, symlink);
  // Three routes to one file: the same path, a second hard link and a symbolic link. Comparing
  // path strings would catch only the first.
  for (const std::string& out : {in, link, symlink}) {
    try {
      cli::SafeOutput o(out, true, {in});
      ADD_FAILURE() << out << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("input"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Get(in), "input");
  EXPECT_EQ(Names(), (std::vector<std::string>{"in.caf", "same.wav", "sym.wav"}));
}

struct LinkCase {
  const char* name;
  // Symbolic links to make, in order: name, then what it points to, both
  // under the test's folder (a target starting with '/' is made absolute).
  std::vector<std::pair<std::string, std::string>> links;
  bool targetExists;  // b/real.wav holds "old" before the run
  bool force;
  bool written;  // b/real.wav holds "new" afterwards
};

// A symbolic link as the output is written through: the file it leads to
// is replaced (or created) and every link stays a link; without -f an
// existing target is kept. No temporary file is left in either folder.
TEST_F(SafeOutputTest, ASymbolicLinkIsWrittenThrough) {
  const LinkCase cases[] = {
      {"relative_link_forced", {{"a/out.wav", "../b/real.wav"}}, true, true, true},
      {"relative_link_not_forced", {{"a/out.wav", "../b/real.wav"}}, true, false, false},
      {"dangling_link_forced", {{"a/out.wav", "../b/real.wav"}}, false, true, true},
      {"chain_forced",
       {{"b/mid.wav", "/b/real.wav"}, {"a/out.wav", "../b/mid.wav"}},
       true,
       true,
       true},
      {"loop", {{"a/out.wav", "out.wav"}}, false, true, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "a");
    fs::remove_all(dir_ / "b");
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    const std::string real = Path("b/real.wav");
    if (c.targetExists) Put(real, "old");
    for (const auto& link : c.links) {
      const std::string to = link.second.front() == '/' ? dir_.string() + link.second : link.second;
      fs::create_symlink(to, Path(link.first));
    }
    const std::string out = Path("a/out.wav");
    try {
      cli::SafeOutput o(out, c.force, {});
      o.Write("new", 3);
      o.Commit();
      EXPECT_TRUE(c.written) << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.written) << e.what();
      EXPECT_NE(std::string(e.what()).find(out), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::exists(real) ? Get(real) : "", c.written ? "new" : c.targetExists ? "old" : "");
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(Path(link.first))) << link.first;
    for (const char* folder : {"a", "b"}) {
      for (const auto& e : fs::directory_iterator(dir_ / folder))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
  }
}

TEST_F(SafeOutputTest, AFileThatAppearsMeanwhileIsNotReplacedWithoutForce) {
  const std::string out = Path("out.wav");
  cli::SafeOutput o(out, false, {});
  o.Write("new", 3);
  // The name was free when the writer was constructed, so the check made there cannot help; Commit
  // itself has to notice the newcomer.
  Put(out, "someone else's");
  EXPECT_THROW(o.Commit(), std::runtime_error);
  EXPECT_EQ(Get(out), "someone else's");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.wav"});
}

TEST_F(SafeOutputTest, AnAbandonedOutputLeavesNothing) {
  const std::string out = Path("out.wav");
  try {
    cli::SafeOutput o(out, false, {});
    o.Write("partial", 7);
    // Unwinding destroys the writer without a Commit, and that alone must clean up.
    throw std::runtime_error("decode failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(Names().empty());
}

TEST_F(SafeOutputTest, AWriteErrorRemovesTheTemporaryFile) {
  const std::string out = Path("out.wav");
  const int status = InChild([&] {
    // Files may grow to 4 KiB; the write beyond fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is set in the child, as it would otherwise hold for the whole test program.
    // SIGXFSZ is ignored there because its default action would kill the child before the write
    // could return an error.
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      cli::SafeOutput o(out, false, {});
      std::vector<uint8_t> block(65536, 1);
      o.Write(block);
      o.Commit();
    } catch (const std::runtime_error& e) {
      // By now unwinding has destroyed the writer. Code 3 means the message holds the output path,
      // 4 that it does not, and 0 would mean that no error was raised.
      _exit(std::string(e.what()).find(out) != std::string::npos ? 3 : 4);
    }
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the error names the output";
  EXPECT_TRUE(Names().empty());
}

TEST_F(SafeOutputTest, ASignalRemovesTheTemporaryFilesAndEndsTheProgramWithIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const int status = InChild([&] {
      // Two writers are open at once, so cleaning up only the latest would leave a name behind. No
      // destructor runs when a signal kills the process.
      cli::SafeOutput a(Path("a.wav"), false, {});
      cli::SafeOutput b(Path("b.wav"), false, {});
      a.Write("partial", 7);
      b.Write("partial", 7);
      raise(sig);
      _exit(5);  // not reached: the signal ends the program
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
    // The parent must see death by the same signal, not an ordinary exit after cleanup.
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(Names().empty()) << "signal " << sig;
  }
}

TEST_F(SafeOutputTest, StandardOutputIsWrittenDirectly) {
  const std::string captured = Path("captured");
  const int status = InChild([&] {
    // Redirected in the child only, so the test program keeps its own standard output. The codes 6
    // and 7 tell a failed redirection from a wrong display name.
    if (std::freopen(captured.c_str(), "w", stdout) == nullptr) _exit(6);
    cli::SafeOutput o("-", false, {});
    if (o.DisplayName() != "standard output") _exit(7);
    // The child leaves through _exit, which does not flush stdio, so the bytes must be out by the
    // time the body returns.
    o.Write("pcm", 3);
    o.Commit();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get(captured), "pcm");
}

// A device or a named pipe is not a file to replace: it is written in place,
// without -f, and no temporary file appears beside it.
TEST_F(SafeOutputTest, DevicesAndNamedPipesAreWrittenInPlace) {
  {
    cli::SafeOutput o("/dev/null", false, {});
    o.Write("pcm", 3);
    o.Commit();
  }
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string captured = Path("captured");
  const pid_t reader = fork();
  if (reader == 0) {
    alarm(kChildLimitMs / 1000);  // never outlives a parent that is gone
    std::ifstream in(fifo);
    std::ofstream(captured) << std::string(std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>());
    _exit(0);
  }
  // Opening a named pipe for writing blocks until a reader opens it. Wait
  // for the reader here, without blocking, so that SafeOutput's open cannot
  // hang on a reader that died; holding this end open until the write is done
  // keeps the reader from seeing the end of the pipe too early.
  int held = -1;
  bool readerGone = false;
  for (int waited = 0; waited < kChildLimitMs; waited += kPollMs) {
    held = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (held >= 0 || errno != ENXIO) break;  // ENXIO: no reader yet
    readerGone = waitpid(reader, nullptr, WNOHANG) == reader;
    if (readerGone) break;
    usleep(kPollMs * 1000);
  }
  if (held < 0) {
    if (!readerGone) {
      kill(reader, SIGKILL);
      waitpid(reader, nullptr, 0);
    }
    FAIL() << "the reader never opened the named pipe";
  }
  {
    cli::SafeOutput o(fifo, false, {});
    o.Write("pcm", 3);
    o.Commit();
  }
  close(held);
  const int status = WaitOrKill(reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader failed";
  EXPECT_EQ(Get(captured), "pcm");
  EXPECT_EQ(Names(), (std::vector<std::string>{"captured", "fifo"}));
}

}  // namespace
