// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the decoder module through its entry points and operation
// table, as a host drives it, with the whole call sequence drawn from the
// input. The module's code is linked in statically and the stand-in host
// provides the services; every buffer handed over is exactly sized.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "alac/byte_order.h"
#include "fuzz/fuzz_formats.h"
#include "fuzz/fuzz_input.h"
#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "module/tavo_alac_dec_api.h"

namespace {

using alac_fuzz::Check;
using alac_fuzz::FuzzInput;

// The first input byte sets up the host and the kind of construction, and the bytes after it steer
// one ModuleSession. The session asks the module for its instance size, initialises an instance in
// a heap block of that size, then loops over operations chosen by input bytes, calling through the
// instance's own table. Formats and output widths the module accepts are noted in a StreamShape,
// which later sizes the output of process calls. The session must end its instance before the
// host's block counts are checked. Results are tested against the mask below, so a bit outside
// these five flags fails a check.
constexpr uint32_t kAllResults =
    RESULT_FAILED | RESULT_BAD_PARAM | RESULT_UNSUPPORTED | RESULT_NO_MEMORY | RESULT_NEED_MORE;
constexpr uint32_t kMaxBufferRecords = 40;  // more than the 32 lengths the module records
// 4096 samples, 8 channels and 3 bytes give 98304, the same upper limits that NoteMediaFormat
// holds the noted shape to.
constexpr uint32_t kLargestFrameBytes = 4096u * 8u * 3u;

// A heap block of exactly the size asked for, or none for size 0.
class Block {
 public:
  // Size 0 yields a null pointer by design, so the check exempts it, and callers must skip memset
  // and memcpy in that case.
  explicit Block(size_t size)
      : size_(size), data_(size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr) {
    Check(size == 0 || data_ != nullptr, "allocation");
  }
  ~Block() { std::free(data_); }
  // A copy would free the same pointer twice. With copying deleted there is no implicit move
  // either, which is why blocks kept in a vector are held by unique_ptr.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* data() { return data_; }
  uint32_t size() const { return static_cast<uint32_t>(size_); }

 private:
  size_t size_;
  uint8_t* data_;
};

// Fills a block from the input and zeroes whatever the input could not supply. If 10 bytes are
// asked for and 4 are taken, the block holds those 4 followed by 6 zeros, so no uninitialised byte
// reaches the module.
std::unique_ptr<Block> BlockFrom(FuzzInput& in, size_t size) {
  auto block = std::make_unique<Block>(size);
  size_t taken = 0;
  const uint8_t* bytes = in.Bytes(size, &taken);
  if (size != 0) {
    std::memset(block->data(), 0, size);
    std::memcpy(block->data(), bytes, taken);
  }
  return block;
}

// Ids the choice bytes map to; a choice past the table reads an id of its own.
constexpr uint32_t kParamIds[] = {PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PARAM_ID_REMOVE_INITIAL_SILENCE,
                                  PARAM_ID_REMOVE_TRAILING_SILENCE,
                                  INTF_EXTN_PARAM_ID_METADATA_HANDLER, INTF_EXTN_METADATA};
// Callers cut the choice to four bits, so an entry past index 15 could not be picked. Reordering
// or inserting entries changes what existing inputs select.
constexpr uint32_t kPropIds[] = {PROP_ID_HEAP_ID,
                                 PROP_ID_EVENT_CALLBACK,
                                 PROP_ID_PORT_COUNTS,
                                 PROP_ID_STREAM_ID,
                                 PROP_ID_INPUT_MEDIA_FORMAT,
                                 PROP_ID_INSTANCE_SIZE,
                                 PROP_ID_STACK_SIZE,
                                 PROP_ID_MAX_PORTS,
                                 PROP_ID_MODULE_FLAGS,
                                 PROP_ID_ALGORITHM_DELAY,
                                 PROP_ID_INTF_EXTN_LIST,
                                 PROP_ID_PORT_DATA_THRESHOLD,
                                 PROP_ID_STACK_ALIGNMENT_VALUE,
                                 PROP_ID_OUTPUT_MEDIA_FORMAT};

// The extra slot past the table's end lets the input supply an arbitrary id. With the 14 property
// ids the modulus is 15: choice 4 takes entry 4, choice 14 reads four more input bytes, and choice
// 15 wraps to entry 0.
template <size_t N>
uint32_t ChooseId(FuzzInput& in, const uint32_t (&table)[N], uint8_t choice) {
  const uint32_t index = choice % static_cast<uint32_t>(N + 1);
  return index < N ? table[index] : in.U32();
}

// The stream shape the fuzzer last configured, to size output buffers at
// the module's limit. A guess only: the module decides what it accepts.
struct StreamShape {
  // Until a format is accepted the length and channel count stay 0, so FrameBytes is 0 and an
  // exact output is an empty block.
  uint32_t frameLength = 0;
  uint32_t channels = 0;
  uint32_t streamBytes = 2;
  uint32_t outputBytes = 2;
  // Uses the wider of the two sample sizes: 1024 samples of 2 channels with a 16-bit stream and
  // 24-bit output give 1024 * 2 * 3 = 6144 bytes.
  uint32_t FrameBytes() const {
    const uint32_t widest = streamBytes > outputBytes ? streamBytes : outputBytes;
    return frameLength * channels * widest;
  }
};

// Owns one module instance and the memory it lives in. Operations need a constructed instance
// because they call through its table. The destructor body runs End before memory_ is released, so
// the module never works on freed storage.
class ModuleSession {
 public:
  explicit ModuleSession(FuzzInput& in) : in_(in), memory_(InstanceSize()) {}
  ~ModuleSession() { End(); }

  bool Construct(bool withMediaFormat);
  void Run();

 private:
  static uint32_t InstanceSize();
  tavo_module_t* pif() { return reinterpret_cast<tavo_module_t*>(memory_.data()); }
  // Read afresh from the instance on each call, since end is expected to clear the pointer and a
  // later init sets it again.
  const tavo_vtbl_t* vtbl() { return pif()->vtbl; }
  void End();

  std::vector<uint8_t> MediaFormatPayload();
  void NoteMediaFormat(const std::vector<uint8_t>& payload, uint32_t result);
  uint32_t SetProperty(uint32_t id, uint8_t* data, uint32_t actual, uint32_t max);
  uint32_t SetParam(uint32_t id, uint8_t* data, uint32_t actual, uint32_t max);

  void OpSetMediaFormat();
  void OpSetSilence(uint32_t id);
  void OpSetPcmOutput();
  void OpSetMetadataHandler();
  void OpSetParamAny();
  void OpGetParam();
  void OpProcess();
  void OpGetProperties();
  void OpSetPropertyAny();
  void OpRestart();
  void OpNullArguments();

  FuzzInput& in_;
  Block memory_;
  // True from a successful init until End. It stops Run after a failed restart and makes a second
  // End harmless.
  bool constructed_ = false;
  uint32_t restarts_ = 0;
  StreamShape shape_;
};

// Asks the module once per process, with no instance yet, and caches the answer for later
// sessions. The four answer bytes are read as little-endian whatever the host's own order.
uint32_t ModuleSession::InstanceSize() {
  static const uint32_t size = [] {
    uint8_t answer[4] = {};
    prop_entry_t entry{};
    entry.id = PROP_ID_INSTANCE_SIZE;
    entry.payload = data_buf_t{answer, 0, sizeof answer};
    prop_list_t list{1, &entry};
    Check(tavo_alac_dec_get_static_properties(nullptr, &list) == RESULT_OK, "static properties");
    return alac::LoadLE32(answer);
  }();
  return size;
}

// The 36 payload bytes; unless the mode keeps them raw, the fields the module
// validates are made acceptable so that decoding is reached.
std::vector<uint8_t> ModuleSession::MediaFormatPayload() {
  // Bit 0 keeps the drawn bytes raw, bit 1 shortens the payload and bit 2 picks 24-bit depth over
  // 16 when the fields are repaired.
  const uint8_t mode = in_.U8();
  std::vector<uint8_t> p(ALAC_MEDIA_FMT_SIZE);
  for (uint8_t& b : p) b = in_.U8();
  if ((mode & 1u) == 0) {
    alac_media_fmt_t fmt;
    alac_media_fmt_unpack(p.data(), ALAC_MEDIA_FMT_SIZE, &fmt);
    fmt.data_format = ALAC_MEDIA_FMT_DATA_FORMAT;
    // Brings the length into 1 to 4096: 0x12345 is masked to 9029, leaves 837 after the modulo and
    // becomes 838.
    fmt.frame_length = (fmt.frame_length & 0xFFFFu) % 4096u + 1u;
    fmt.bit_depth = (mode & 4u) != 0 ? 24 : 16;
    // Maps the byte to 1 to 8 channels, so 0 gives 1 and 255 gives 8.
    fmt.num_channels = static_cast<uint8_t>(fmt.num_channels % 8u + 1u);
    alac_media_fmt_pack(&fmt, p.data());
  }
  // Applies to raw and repaired payloads alike. The modulus is 37, so the new size runs from 0 to
  // the full 36 and resize never grows the vector.
  if ((mode & 2u) != 0) p.resize(in_.U8() % (ALAC_MEDIA_FMT_SIZE + 1u));
  return p;
}

// A rejected or short payload leaves the previous shape in place. Payloads longer than the format
// are read from their first 36 bytes.
void ModuleSession::NoteMediaFormat(const std::vector<uint8_t>& p, uint32_t result) {
  if (result != RESULT_OK || p.size() < ALAC_MEDIA_FMT_SIZE) return;
  alac_media_fmt_t fmt;
  alac_media_fmt_unpack(p.data(), ALAC_MEDIA_FMT_SIZE, &fmt);
  shape_.frameLength = fmt.frame_length;
  shape_.streamBytes = fmt.bit_depth == 16 ? 2u : 3u;
  shape_.channels = fmt.num_channels;
  // An accepted raw format may hold large values. Falling back to the defaults bounds FrameBytes
  // at 98304, so its product cannot overflow or ask for a huge output block.
  if (shape_.frameLength > 4096u || shape_.channels > 8u) shape_ = StreamShape{};
}

// Must not run over a live instance, because it overwrites the instance memory; OpRestart calls
// End first. The format vector is declared at function scope so that its bytes outlive the init
// call that points at them.
bool ModuleSession::Construct(bool withMediaFormat) {
  uint8_t heap[4] = {7, 0, 0, 0};
  uint8_t callback[8] = {0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0};
  std::vector<uint8_t> format;
  prop_entry_t entries[3] = {};
  entries[0].id = PROP_ID_HEAP_ID;
  entries[0].payload = data_buf_t{heap, sizeof heap, sizeof heap};
  entries[1].id = PROP_ID_EVENT_CALLBACK;
  entries[1].payload = data_buf_t{callback, sizeof callback, sizeof callback};
  uint32_t count = 2;
  if (withMediaFormat) {
    format = MediaFormatPayload();
    const uint32_t len = static_cast<uint32_t>(format.size());
    entries[2].id = PROP_ID_INPUT_MEDIA_FORMAT;
    entries[2].payload = data_buf_t{format.empty() ? nullptr : format.data(), len, len};
    count = 3;
  }
  prop_list_t list{count, entries};
  // The pattern makes a field that init forgets to set show up as junk instead of a convenient
  // zero. On a restart it also wipes what the ended instance left behind.
  std::memset(memory_.data(), 0xA5, memory_.size());
  const uint32_t result = tavo_alac_dec_init(pif(), &list);
  constructed_ = result == RESULT_OK;
  Check(!constructed_ || vtbl() != nullptr, "a constructed instance has its table");
  if (constructed_ && withMediaFormat) NoteMediaFormat(format, RESULT_OK);
  return constructed_;
}

// Ends the instance but keeps the memory, which Construct can use again. The table pointer is
// fetched before the call and must be null after it.
void ModuleSession::End() {
  if (!constructed_) return;
  Check(vtbl()->end(pif()) == RESULT_OK, "end succeeds");
  Check(vtbl() == nullptr, "end clears the table pointer");
  constructed_ = false;
}

// Sends a list of one entry and returns the result, so that callers can note a format only when it
// was accepted.
uint32_t ModuleSession::SetProperty(uint32_t id, uint8_t* data, uint32_t actual, uint32_t max) {
  prop_entry_t entry{};
  entry.id = id;
  entry.payload = data_buf_t{data, actual, max};
  prop_list_t list{1, &entry};
  const uint32_t result = vtbl()->set_properties(pif(), &list);
  Check((result & ~kAllResults) == 0, "set properties returns result flags");
  return result;
}

uint32_t ModuleSession::SetParam(uint32_t id, uint8_t* data, uint32_t actual, uint32_t max) {
  data_buf_t buf{data, actual, max};
  port_info_t port{};
  const uint32_t result = vtbl()->set_param(pif(), id, &port, &buf);
  Check((result & ~kAllResults) == 0, "set param returns result flags");
  return result;
}

void ModuleSession::OpSetMediaFormat() {
  std::vector<uint8_t> payload = MediaFormatPayload();
  const uint32_t len = static_cast<uint32_t>(payload.size());
  // A shortened vector can keep spare capacity behind its end, where an overread would go
  // unnoticed. The copy into a block puts the end of the allocation at the end of the payload.
  Block block(len);
  if (len != 0) std::memcpy(block.data(), payload.data(), len);
  NoteMediaFormat(payload, SetProperty(PROP_ID_INPUT_MEDIA_FORMAT, block.data(), len, len));
}

void ModuleSession::OpSetSilence(uint32_t id) {
  std::vector<uint8_t> payload;
  alac_fuzz::PutU32(payload, in_.U32());
  Block block(payload.size());
  std::memcpy(block.data(), payload.data(), payload.size());
  SetParam(id, block.data(), block.size(), block.size());
}

void ModuleSession::OpSetPcmOutput() {
  const uint8_t mode = in_.U8();
  const uint16_t bits = in_.U16();
  const uint16_t channels = in_.U16();
  const uint32_t mapBytes = in_.U8() % 33u;
  // The fixed part is three 32-bit and eight 16-bit fields, 12 + 16 = 28 bytes, followed by 0 to
  // 32 map bytes. The fields pushed below must add up to this length, because the final memcpy
  // reads that many bytes from the vector.
  const uint32_t len = 28u + mapBytes;
  Block block(len);
  std::vector<uint8_t> p;
  alac_fuzz::PutU32(p, 0);
  alac_fuzz::PutU32(p, (mode & 1u) != 0 ? in_.U32() : MEDIA_FMT_ID_PCM);
  alac_fuzz::PutU32(p, 0);
  const uint16_t client[8] = {0xFFFE, 0xFFFE, bits, 0xFFFE, 0xFFFE, 0xFFFE, 0, channels};
  for (uint16_t v : client) alac_fuzz::PutU16(p, v);
  for (uint32_t i = 0; i < mapBytes; ++i) p.push_back(in_.U8());
  std::memcpy(block.data(), p.data(), len);
  // The width changes only on acceptance. A bit count of 0xFFFF is counted as 3 bytes, the larger
  // width, and other values leave the earlier one standing.
  if (SetParam(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, block.data(), len, len) == RESULT_OK) {
    if (bits == 16) shape_.outputBytes = 2;
    if (bits == 24 || bits == 0xFFFF) shape_.outputBytes = 3;
  }
}

void ModuleSession::OpSetMetadataHandler() {
  const uint32_t len = in_.U8() % 64u;
  std::unique_ptr<Block> block = BlockFrom(in_, len);
  SetParam(INTF_EXTN_PARAM_ID_METADATA_HANDLER, block->data(), len, len);
}

void ModuleSession::OpSetParamAny() {
  // The choice byte is drawn before the body of ChooseId runs, so an arbitrary id takes its four
  // bytes after the choice and before the length.
  const uint32_t id = ChooseId(in_, kParamIds, in_.U8());
  const uint32_t len = in_.U8();
  std::unique_ptr<Block> block = BlockFrom(in_, len);
  SetParam(id, block->data(), len, len);
}

void ModuleSession::OpGetParam() {
  const uint32_t id = ChooseId(in_, kParamIds, in_.U8());
  const uint32_t len = in_.U8();
  // Keeps the stated length within the block: with len 10, a byte of 25 gives 25 % 11 = 3. With
  // len 0 the modulus is 1, which avoids a division by zero.
  const uint32_t actual = in_.U8() % (len + 1u);
  std::unique_ptr<Block> block = BlockFrom(in_, len);
  data_buf_t buf{block->data(), actual, len};
  port_info_t port{};
  const uint32_t result = vtbl()->get_param(pif(), id, &port, &buf);
  Check((result & ~kAllResults) == 0, "get param returns result flags");
  Check(buf.actual_data_len <= len, "get param stays within the payload");
}

// Builds one input stream with 1 to 40 buffer records and one output stream with a single buffer,
// then checks what the module reports back. The scalar settings are drawn before the packet, so a
// short input shortens the packet rather than the settings.
void ModuleSession::OpProcess() {
  const uint8_t flags = in_.U8();
  const uint32_t records = in_.U8() % kMaxBufferRecords + 1u;
  const uint8_t outputMode = static_cast<uint8_t>(in_.U8() % alac_fuzz::kOutputModeCount);
  const uint32_t givenOutput = in_.U16();
  const uint32_t packetLength = in_.U16();
  const uint32_t room = in_.U8() & 0x0Fu;

  size_t taken = 0;
  const uint8_t* packetBytes = in_.Bytes(packetLength, &taken);
  // The packet is as long as the bytes actually taken, not the length asked for, so the later
  // checks compare against real data.
  const uint32_t length = static_cast<uint32_t>(taken);
  // The packet sits at the end of its block unless the buffer has room left.
  Block packet(length + room);
  if (packet.size() != 0) {
    std::memset(packet.data(), 0, packet.size());
    std::memcpy(packet.data(), packetBytes, length);
  }

  uint32_t outputSize = givenOutput;
  switch (outputMode) {
    case alac_fuzz::kOutExact: outputSize = shape_.FrameBytes(); break;
    // With no noted format the frame size is 0, and subtracting 1 would wrap to 4294967295 and
    // request an enormous block.
    case alac_fuzz::kOutOneShort:
      outputSize = shape_.FrameBytes() ? shape_.FrameBytes() - 1u : 0u;
      break;
    case alac_fuzz::kOutLargest: outputSize = kLargestFrameBytes; break;
    default: break;
  }
  Block output(outputSize);
  if (outputSize != 0) std::memset(output.data(), 0xA5, outputSize);

  std::vector<data_buf_t> inBufs(records);
  inBufs[0] = data_buf_t{packet.data(), length, packet.size()};
  // Only the first record carries data. The others have a null pointer with a length equal to
  // their index, so the lengths can be told apart while a read through one of them would crash.
  for (uint32_t i = 1; i < records; ++i) inBufs[i] = data_buf_t{nullptr, i, i};
  data_buf_t outBuf{output.data(), 0, outputSize};
  stream_data_t input{};
  input.flags = flags & (STREAM_FLAG_END_OF_FRAME | STREAM_FLAG_END_OF_STREAM | 8u);
  input.bufs = inBufs.data();
  input.bufs_num = records;
  stream_data_t out{};
  out.flags = (flags & 0x10u) != 0 ? STREAM_FLAG_TIMESTAMP_VALID : 0u;
  // The timestamp is filled in whether or not its valid flag is set: flags of 0x13 give 19000 with
  // the flag on, 0x03 gives 3000 with it off.
  out.timestamp = static_cast<int64_t>(flags) * 1000;
  out.bufs = &outBuf;
  out.bufs_num = 1;
  stream_data_t* inputs[1] = {&input};
  stream_data_t* outputs[1] = {&out};

  const uint32_t result = vtbl()->process(pif(), inputs, outputs);
  Check((result & ~kAllResults) == 0, "process returns result flags");
  // The call rewrites the length field with the amount consumed, so it is compared with the saved
  // packet length and not with the block size, which may include up to 15 spare bytes.
  Check(inBufs[0].actual_data_len <= length, "consumed no more than the packet");
  Check(outBuf.actual_data_len <= outputSize, "produced no more than the output holds");
  Check(inBufs[0].data_ptr == packet.data() && outBuf.data_ptr == output.data(),
        "buffers stay in place");
}

void ModuleSession::OpGetProperties() {
  const uint32_t count = in_.U8() % 4u + 1u;
  std::vector<prop_entry_t> entries(count);
  // Entries point into these blocks, and holding them by pointer keeps the bytes in place while
  // the vector grows.
  std::vector<std::unique_ptr<Block>> payloads;
  for (prop_entry_t& entry : entries) {
    // One byte drives the whole entry: 0xB4 selects id 4 from its low four bits, sets the valid
    // and input-port bits, and leaves port index 2 in the top two.
    const uint8_t choice = in_.U8();
    entry.id = ChooseId(in_, kPropIds, static_cast<uint8_t>(choice & 0x0Fu));
    const uint32_t len = in_.U8() % 128u;
    payloads.push_back(BlockFrom(in_, len));
    entry.payload = data_buf_t{payloads.back()->data(), 0, len};
    entry.port_info.is_valid = static_cast<uint8_t>((choice >> 4) & 1u);
    entry.port_info.is_input_port = static_cast<uint8_t>((choice >> 5) & 1u);
    entry.port_info.port_index = choice >> 6;
  }
  prop_list_t list{count, entries.data()};
  const uint32_t result = vtbl()->get_properties(pif(), &list);
  Check((result & ~kAllResults) == 0, "get properties returns result flags");
  // Applies even when the call reports an error, so a partly answered list must still respect the
  // size of each payload.
  for (const prop_entry_t& entry : entries) {
    Check(entry.payload.actual_data_len <= entry.payload.max_data_len,
          "answers fit their payloads");
  }
}

void ModuleSession::OpSetPropertyAny() {
  const uint32_t id = ChooseId(in_, kPropIds, static_cast<uint8_t>(in_.U8() & 0x0Fu));
  const uint32_t len = in_.U8();
  std::unique_ptr<Block> block = BlockFrom(in_, len);
  // Taken before the call, so the shape is noted from the bytes that were sent even if the module
  // writes to the block.
  std::vector<uint8_t> copy(block->data(), block->data() + len);
  const uint32_t result = SetProperty(id, block->data(), len, len);
  if (id == PROP_ID_INPUT_MEDIA_FORMAT) NoteMediaFormat(copy, result);
}

// Past the restart limit the operation does nothing and the current instance carries on. The shape
// is cleared because the new instance starts without a format. If Construct fails here,
// constructed_ stays false and Run stops.
void ModuleSession::OpRestart() {
  if (restarts_ >= alac_fuzz::kModuleMaxRestarts) return;
  ++restarts_;
  End();
  shape_ = StreamShape{};
  Construct(false);
}

// Each operation refuses null arguments without touching anything.
void ModuleSession::OpNullArguments() {
  const tavo_vtbl_t* table = vtbl();
  port_info_t port{};
  data_buf_t buf{nullptr, 0, 0};
  stream_data_t empty{};
  // A valid array holding a zeroed stream gets past the missing-streams case, so the third process
  // call tests a stream without buffers.
  stream_data_t* none[1] = {&empty};
  Check(table->process(nullptr, none, none) == RESULT_BAD_PARAM, "process refuses no instance");
  Check(table->process(pif(), nullptr, nullptr) == RESULT_BAD_PARAM, "process refuses no streams");
  Check(table->process(pif(), none, none) == RESULT_BAD_PARAM, "process refuses no buffers");
  Check(table->set_param(pif(), PARAM_ID_REMOVE_INITIAL_SILENCE, nullptr, &buf) == RESULT_BAD_PARAM,
        "set param refuses no port");
  Check(
      table->set_param(pif(), PARAM_ID_REMOVE_INITIAL_SILENCE, &port, nullptr) == RESULT_BAD_PARAM,
      "set param refuses no payload");
  Check(
      table->get_param(pif(), PARAM_ID_REMOVE_INITIAL_SILENCE, &port, nullptr) == RESULT_BAD_PARAM,
      "get param refuses no payload");
  Check(table->set_properties(pif(), nullptr) == RESULT_BAD_PARAM,
        "set properties refuses no list");
  Check(table->get_properties(pif(), nullptr) == RESULT_BAD_PARAM,
        "get properties refuses no list");
  // The count claims three entries while the pointer is null. The exact result is left open; the
  // calls must return known flags and not read through the pointer.
  prop_list_t emptyList{3, nullptr};
  Check((table->set_properties(pif(), &emptyList) & ~kAllResults) == 0, "a list without entries");
  Check((table->get_properties(pif(), &emptyList) & ~kAllResults) == 0, "a list without entries");
}

// Draws one byte per operation and reduces it modulo the operation count. The loop ends at the
// operation limit, when the input is used up, or when a restart leaves no instance.
void ModuleSession::Run() {
  for (uint32_t op = 0; op < alac_fuzz::kModuleMaxOps && constructed_ && !in_.Empty(); ++op) {
    switch (in_.U8() % alac_fuzz::kModuleOpCount) {
      case alac_fuzz::kOpSetMediaFormat: OpSetMediaFormat(); break;
      case alac_fuzz::kOpSetInitialSilence: OpSetSilence(PARAM_ID_REMOVE_INITIAL_SILENCE); break;
      case alac_fuzz::kOpSetTrailingSilence: OpSetSilence(PARAM_ID_REMOVE_TRAILING_SILENCE); break;
      case alac_fuzz::kOpSetPcmOutput: OpSetPcmOutput(); break;
      case alac_fuzz::kOpSetMetadataHandler: OpSetMetadataHandler(); break;
      case alac_fuzz::kOpSetParamAny: OpSetParamAny(); break;
      case alac_fuzz::kOpGetParam: OpGetParam(); break;
      case alac_fuzz::kOpProcess: OpProcess(); break;
      case alac_fuzz::kOpGetProperties: OpGetProperties(); break;
      case alac_fuzz::kOpSetPropertyAny: OpSetPropertyAny(); break;
      case alac_fuzz::kOpRestart: OpRestart(); break;
      case alac_fuzz::kOpNullArguments: OpNullArguments(); break;
      default: break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Host state outlives a single call, so both resets are needed for an input to behave the same
  // alone or after others.
  hostsim::Reset();
  hostsim::ResetMemory();
  FuzzInput in(data, size);
  // The low two bits are the allocation count to fail at and bit 2 adds a media format: a header
  // of 6 passes 2 and constructs with a format.
  const uint8_t header = in.U8();
  hostsim::FailNthAllocation(header & 3u);
  {
    // The inner scope matters: the session's destructor ends the instance at the closing brace,
    // before outstanding blocks are counted.
    ModuleSession session(in);
    const bool constructed = session.Construct((header & 4u) != 0);
    // Disarmed before Run, so the injected failure is confined to construction and does not strike
    // later operations or restarts.
    hostsim::FailNthAllocation(0);
    if (constructed) session.Run();
  }
  // Ended or never constructed: every block the module took is back.
  Check(hostsim::OutstandingBlocks() == 0, "every host block is given back");
  Check(hostsim::BadFrees() == 0, "no block is freed twice or unknown");
  return 0;
}
