// SPDX-License-Identifier: Apache-2.0
// No heap allocation while frames are processed: once the stream is
// configured, the process call decodes real encoder-made frames without a
// single call of the host's allocator, and the module does not even link
// against the C library's allocator or the C++ one.
#include <elf.h>
#include <link.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/module/encoded_stream.h"
#include "tests/module/module_harness.h"
#include "tools/container/engine_config.h"
#include "tools/encoder/alac_encoder.h"

namespace module_test {
namespace {

using ::module_test::operator<<;

struct StreamCase {
  const char *name;
  uint32_t channels;
  uint32_t bits;
  uint32_t rate;
};

// Music-like interleaved samples: a few partials per channel with slowly
// moving amplitudes and a little noise, at about half of full scale.
std::vector<int32_t> MusicLike(const StreamCase &c, uint32_t frames) {
  std::vector<int32_t> out(size_t{frames} * c.channels);
  // Largest sample value of the width, 32767 for 16 bits. The partials and the noise add up to at
  // most 0.452 of it, so the rounded samples fit without clipping.
  const double full = std::ldexp(1.0, static_cast<int>(c.bits) - 1) - 1;
  // A fixed seed, so every run encodes the same samples. The generator below relies on unsigned
  // arithmetic wrapping at 32 bits.
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / c.rate;
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      const double f = 110.0 * (1 + ch % 3);
      double v = 0.3 * std::sin(2 * M_PI * f * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t));
      v += 0.1 * std::sin(2 * M_PI * 3.01 * f * t + ch) + 0.05 * std::sin(2 * M_PI * 7.3 * f * t);
      noise = noise * 1664525u + 1013904223u;
      // The top 24 bits of noise run from 0 to 16777215, which this scales to the range from -1 to
      // just below 1.
      v += 0.002 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      out[size_t{i} * c.channels + ch] = static_cast<int32_t>(std::lround(v * full));
    }
  }
  return out;
}

class AllocationTest : public ModuleTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(AllocationTest, ProcessingRealFramesAllocatesNothing) {
  const StreamCase &c = GetParam();
  alacenc::AlacEncoderOptions options;
  options.numChannels = c.channels;
  options.bitDepth = c.bits;
  options.sampleRate = c.rate;
  alacenc::AlacEncoder encoder(options);
  // Eight full frames and a partial one.
  const uint32_t frames = 8 * 4096 + 1000;
  const std::vector<int32_t> pcm = MusicLike(c, frames);
  const std::vector<std::vector<uint8_t>> packets = EncodePackets(encoder, pcm, c.channels, 4096);
  const alacio::AlacStreamConfig config = encoder.Config();

  Instance inst;
  inst.Construct();
  ASSERT_EQ(inst.SetMediaFormat(alacio::ToMediaFormat(config)), RESULT_OK);
  const uint32_t allocations = hostsim::AllocationCount();
  const uint32_t blocks = hostsim::OutstandingBlocks();

  std::vector<uint8_t> output(4096u * c.channels * (c.bits / 8));
  for (size_t p = 0; p < packets.size(); ++p) {
    uint32_t produced = 0;
    ASSERT_EQ(ProcessPacket(inst, packets[p], output, produced), RESULT_OK) << "packet " << p;
    const uint32_t start = static_cast<uint32_t>(p) * 4096;
    const uint32_t n = std::min(4096u, frames - start);
    const std::vector<uint8_t> want =
        ChannelBlocks(pcm.data() + size_t{start} * c.channels, n, c.channels, c.bits);
    ASSERT_EQ(produced, want.size()) << "packet " << p;
    ASSERT_TRUE(std::equal(want.begin(), want.end(), output.begin()))
        << "packet " << p << " decoded wrongly";
    EXPECT_EQ(hostsim::AllocationCount(), allocations) << "allocated while processing packet " << p;
  }
  EXPECT_EQ(hostsim::OutstandingBlocks(), blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AllocationTest,
    ::testing::Values(StreamCase{"Stereo16", 2, 16, 44100}, StreamCase{"Mono16", 1, 16, 44100},
                      StreamCase{"Six24", 6, 24, 48000}, StreamCase{"Eight16", 8, 16, 48000}),
    [](const ::testing::TestParamInfo<StreamCase> &p) { return std::string(p.param.name); });

// The undefined symbols of a shared library of this process's word size,
// from its dynamic symbol table.
std::set<std::string> UndefinedDynamicSymbols(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, which the size check below reports.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(ElfW(Ehdr))) {
    ADD_FAILURE() << path << ": not an ELF file";
    return names;
  }
  const auto *eh = reinterpret_cast<const ElfW(Ehdr) *>(file.data());
  // The whole section header table must lie inside the file before it is indexed below.
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 ||
      static_cast<size_t>(eh->e_shoff) + size_t{eh->e_shnum} * sizeof(ElfW(Shdr)) > file.size()) {
    ADD_FAILURE() << path << ": not an ELF file of this word size";
    return names;
  }
  const auto *sections = reinterpret_cast<const ElfW(Shdr) *>(file.data() + eh->e_shoff);
  for (size_t s = 0; s < eh->e_shnum; ++s) {
    // For a dynamic symbol table, sh_link is the index of the section holding its names, so it is
    // checked before use as an index.
    if (sections[s].sh_type != SHT_DYNSYM || sections[s].sh_link >= eh->e_shnum) continue;
    const ElfW(Shdr) &symtab = sections[s];
    const ElfW(Shdr) &strtab = sections[symtab.sh_link];
    // Tables reaching past the end of the file are not read. Their names are then missing from the
    // set, and the caller's check for a known import fails instead of passing.
    if (symtab.sh_offset + symtab.sh_size > file.size() ||
        strtab.sh_offset + strtab.sh_size > file.size())
      break;
    const auto *syms = reinterpret_cast<const ElfW(Sym) *>(file.data() + symtab.sh_offset);
    const size_t count = symtab.sh_size / sizeof(ElfW(Sym));
    // Entry 0 of an ELF symbol table is reserved and names nothing.
    for (size_t i = 1; i < count; ++i) {
      // An undefined section index marks a symbol that another library must supply, which is what
      // an import is.
      if (syms[i].st_shndx != SHN_UNDEF || syms[i].st_name >= strtab.sh_size) continue;
      // Names end at a null byte; c_str() adds one after the last byte of the file, so even an
      // unterminated name stops there.
      names.insert(std::string(file.c_str() + strtab.sh_offset + syms[i].st_name));
    }
  }
  return names;
}

TEST(ModuleImports, NoAllocatorButTheHosts) {
  const std::set<std::string> undefined = UndefinedDynamicSymbols(hostsim::DefaultModulePath());
  // Without any import the table was not found, and the check would pass for nothing.
  ASSERT_TRUE(undefined.count("kelto_memory_malloc")) << "the module's imports were not read";
  static const char *const kAllocators[] = {"malloc",        "calloc",
                                            "realloc",       "reallocarray",
                                            "free",          "memalign",
                                            "valloc",        "pvalloc",
                                            "aligned_alloc", "posix_memalign",
                                            "strdup",        "strndup",
                                            "mmap",          "mmap64",
                                            "sbrk",          "brk",
                                            "__libc_malloc", "__cxa_allocate_exception"};
  // Whole names are compared, so a longer name that merely starts with free does not match. The
  // operators are matched by prefix instead, because the mangled name goes on with parameter
  // types, as in _Znwm or _Znwj.
  for (const std::string &name : undefined) {
    for (const char *a : kAllocators) EXPECT_NE(name, a) << "the module imports " << name;
    // operator new and new[] in every form.
    EXPECT_FALSE(name.rfind("_Znw", 0) == 0 || name.rfind("_Zna", 0) == 0)
        << "the module imports " << name;
  }
}

}  // namespace
}  // namespace module_test
