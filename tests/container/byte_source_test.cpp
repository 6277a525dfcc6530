// SPDX-License-Identifier: Apache-2.0
// A source that cannot seek is copied to a temporary file only as far as
// its container reaches, and never beyond a limit: a device that never
// ends cannot fill the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tools/container/byte_order.h"
#include "tools/container/byte_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A CAF file's header and chunks up to the start of its audio: 'desc',
// 'kuki', 'pakt' of one packet, and 'data' of `dataSize` bytes (~0: to the
// end of the file).
Bytes CafHead(uint64_t dataSize) {
  alacio::ByteSink s;
  s.PutFourCC("caff");
  s.PutBE16(1);
  s.PutBE16(0);
  const auto chunk = [&s](const char* type, uint64_t size) {
    s.PutFourCC(type);
    s.PutBE64(size);
  };
  chunk("desc", 32);
  s.PutZeros(32);
  chunk("kuki", 24);
  s.PutZeros(24);
  chunk("pakt", 25);
  s.PutBE64(1);
  s.PutZeros(16);
  s.PutU8(8);
  chunk("data", dataSize);
  return s.bytes();
}

// Writes `head` into a named pipe, then zeros until the reader goes away.
class EndlessPipe {
 public:
  EndlessPipe(const std::string& path, Bytes head) : path_(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
    writer_ = std::thread([this, head = std::move(head)] {
      const int fd = open(path_.c_str(), O_WRONLY);
      if (fd < 0) return;
      const std::vector<uint8_t> zeros(1 << 16, 0);
      bool openEnd = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
      while (openEnd) {
        openEnd = write(fd, zeros.data(), zeros.size()) > 0;
      }
      close(fd);
    });
  }
  ~EndlessPipe() { writer_.join(); }
  EndlessPipe(const EndlessPipe&) = delete;
  EndlessPipe& operator=(const EndlessPipe&) = delete;

 private:
  std::string path_;
  std::thread writer_;
};

TEST(PipeSpool, StopsWhereTheContainerEndsOrAtTheLimit) {
  alac_test::ScratchDir dir("pipe_spool");
  {
    // A data chunk of 1000 bytes: the copy ends there, whatever follows.
    EndlessPipe pipe(dir.Path("known"), CafHead(1000));
    const alacio::FileSource source(dir.Path("known"), uint64_t{1} << 20);
    EXPECT_EQ(source.Size(), CafHead(1000).size() + 1000);
  }
  {
    // Audio to the end of a stream that never ends: refused at the limit.
    EndlessPipe pipe(dir.Path("endless"), CafHead(~uint64_t{0}));
    try {
      const alacio::FileSource source(dir.Path("endless"), uint64_t{1} << 20);
      ADD_FAILURE() << "an endless stream was copied whole";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("more than 1048576 bytes before the end of the file; "
                                           "the temporary copy stops there"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
