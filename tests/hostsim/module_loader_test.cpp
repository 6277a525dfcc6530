// SPDX-License-Identifier: Apache-2.0
// Tests of the module loader, and of the executables' export of the host
// services to a module they load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "tests/hostsim/hostsim_test_support.h"

namespace {

using hostsim_test::HostsimTest;
using hostsim_test::LittleEndianWords;

// Loads the probe library and runs a module's life in order: ask for the instance size, initialise
// an instance in caller-owned memory, then end it through its vtable. The host's records show
// whether calls made inside the library reached this process. Two further tests cover libraries
// that cannot be used and the default path.
TEST_F(HostsimTest, LoadedModuleReachesTheHostServices) {
  hostsim::ModuleLoader loader(HOSTSIM_PROBE_MODULE_PATH);
  ASSERT_TRUE(loader.ok()) << loader.error();
  EXPECT_TRUE(loader.error().empty());

  uint8_t size_answer[4] = {};
  prop_entry_t query{0, data_buf_t{size_answer, 0, 4}, {}};
  prop_list_t static_props{1, &query};
  EXPECT_EQ(loader.get_static_properties()(nullptr, &static_props), RESULT_OK);
  EXPECT_EQ(query.payload.actual_data_len, 4u);
  // The probe writes its size into the first byte of the record alone, so one byte is enough here.
  const uint32_t instance_size = size_answer[0];
  ASSERT_GT(instance_size, 0u);

  std::vector<uint8_t> heap = LittleEndianWords({6});
  std::vector<uint8_t> callback = LittleEndianWords({0x77, 0x88});
  prop_entry_t init_entries[] = {
      {PROP_ID_HEAP_ID, data_buf_t{heap.data(), 4, 4}, {}},
      {PROP_ID_EVENT_CALLBACK, data_buf_t{callback.data(), 8, 8}, {}},
  };
  prop_list_t init_props{2, init_entries};
  // Rounds up to whole 64-bit words, which also aligns the memory for the instance: a size of 17
  // gives (17 + 7) / 8 = 3 words. The vector must outlive the instance.
  std::vector<uint64_t> memory((instance_size + 7) / 8);
  auto *instance = reinterpret_cast<tavo_module_t *>(memory.data());
  ASSERT_EQ(loader.init()(instance, &init_props), RESULT_OK);

  // The probe's init allocates its block on the heap named in the property list, so a block on
  // heap 6 proves that the payload was read.
  EXPECT_EQ(hostsim::OutstandingBlocksOnHeap(6), 1u);
  ASSERT_EQ(hostsim::Events().size(), 1u);
  EXPECT_EQ(hostsim::Events()[0].a, 50000u);
  EXPECT_EQ(hostsim::Events()[0].cb_info.word[1], 0x88u);
  ASSERT_EQ(hostsim::Logs().size(), 1u);
  EXPECT_EQ(hostsim::Logs()[0].text, "probe 6");
  // The module finds RUV_debug_v2 exactly when this executable provides it.
  EXPECT_EQ(hostsim::Logs()[0].via_v2, HOSTSIM_EXPECT_DEBUG_V2 != 0);

  ASSERT_NE(instance->vtbl, nullptr);
  // The probe's end function frees that block, which brings the outstanding count back to 0.
  EXPECT_EQ(instance->vtbl->end(instance), RESULT_OK);
  EXPECT_EQ(hostsim::OutstandingBlocks(), 0u);
  EXPECT_EQ(hostsim::BadFrees(), 0u);
}

TEST(ModuleLoader, ReportsWhyALibraryCannotBeUsed) {
  struct Case {
    std::string path;
    std::string error_mentions;
  };
  // The first path cannot be opened at all; the second opens but lacks a symbol. The error must
  // name the path in one case and the symbol in the other.
  const Case cases[] = {
      {"/nonexistent/libtavo_alac_dec.so", "/nonexistent/libtavo_alac_dec.so"},
      {"libm.so.6", "tavo_alac_dec_get_static_properties"},  // a library without the entry points
  };
  for (const Case &c : cases) {
    hostsim::ModuleLoader loader(c.path);
    EXPECT_FALSE(loader.ok()) << c.path;
    // After a failed load both entry points must read as null, even if the library itself could be
    // opened.
    EXPECT_EQ(loader.get_static_properties(), nullptr);
    EXPECT_EQ(loader.init(), nullptr);
    EXPECT_NE(loader.error().find(c.error_mentions), std::string::npos) << loader.error();
  }
}

TEST(ModuleLoader, DefaultPathIsTheLibDirectoryBesideTheExecutable) {
  // The expected string keeps "/../" as it is, so the path must not be normalised.
  EXPECT_EQ(hostsim::DefaultModulePath(),
            std::string(HOSTSIM_TEST_BIN_DIR) + "/../lib/libtavo_alac_dec.so");
}

}  // namespace
