// SPDX-License-Identifier: Apache-2.0
// insn_counter: a qemu-user plugin that counts the guest instructions run
// between the entry of one function of the main program and the entry of
// another, summed over every such span.
//
//   qemu-arm -d plugin -D LOG -plugin ./insn_counter.so,sym=START,end=STOP[,hist=FILE] PROGRAM...
//
// LOG then holds "span_insns N", "spans S" and "total_insns T" (every
// instruction the program ran). With hist=FILE every translated block that
// ran inside a span is written as "VADDR INSNS EXECUTIONS", for a profile
// by function (profile.py).
//
// The counts are exact and repeat from run to run: each block adds its
// instruction count to a running total with an inline operation (no call
// per block), and only the blocks that start at START or STOP call back, to
// read the total. qemu sees only the main program's symbols, so both
// functions must be in it and kept out of line.
//
// Written against the plugin interface of qemu 7.2 (version 1). The few
// entry points used are declared below, so no qemu headers are needed.
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---- The plugin interface, as far as this plugin uses it.
typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;  // not read
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);
void qemu_plugin_outs(const char* string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

// ---- The counter.

// One translated block. Blocks are translated again after a flush; each
// translation has its own record, and the histogram merges them.
struct Block {
  uint64_t vaddr;
  uint64_t insns;
  uint64_t executions;       // every run, kept by an inline add
  uint64_t executionsShown;  // the runs inside the spans
  uint64_t executionsAtStart;
};

static struct {
  const char* startName;
  const char* stopName;
  const char* histPath;
  // A function's entry is where its first block starts: it runs first
  // through a call, so the first block seen inside it begins at its entry,
  // and every later block inside it lies above.
  uint64_t startEntry;
  uint64_t stopEntry;
  bool startSeen;
  bool stopSeen;
  uint64_t total;  // every instruction run, summed inline
  uint64_t spanInsns;
  uint64_t spans;
  uint64_t totalAtStart;
  bool inSpan;
  struct Block** blocks;
  size_t blockCount;
  size_t blockCapacity;
} counter;

static struct Block* NewBlock(uint64_t vaddr, uint64_t insns) {
  if (counter.blockCount == counter.blockCapacity) {
    const size_t capacity = counter.blockCapacity ? 2 * counter.blockCapacity : 4096;
    struct Block** grown = realloc(counter.blocks, capacity * sizeof *grown);
    if (grown == NULL) return NULL;
    counter.blocks = grown;
    counter.blockCapacity = capacity;
  }
  struct Block* b = calloc(1, sizeof *b);
  if (b == NULL) return NULL;
  b->vaddr = vaddr;
  b->insns = insns;
  counter.blocks[counter.blockCount++] = b;
  return b;
}

static void OnSpanStart(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  (void)userdata;
  if (counter.inSpan) return;  // a nested entry belongs to the open span
  counter.inSpan = true;
  counter.totalAtStart = counter.total;
  if (counter.histPath == NULL) return;
  for (size_t i = 0; i < counter.blockCount; ++i)
    counter.blocks[i]->executionsAtStart = counter.blocks[i]->executions;
}

static void OnSpanStop(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  (void)userdata;
  if (!counter.inSpan) return;
  counter.inSpan = false;
  counter.spanInsns += counter.total - counter.totalAtStart;
  ++counter.spans;
  if (counter.histPath == NULL) return;
  for (size_t i = 0; i < counter.blockCount; ++i) {
    struct Block* b = counter.blocks[i];
    b->executionsShown += b->executions - b->executionsAtStart;
    b->executionsAtStart = b->executions;
  }
}

// The block's first instruction is in `name` at or below its entry seen so far.
static bool StartsFunction(const char* symbol, const char* name, uint64_t vaddr, bool* seen,
                           uint64_t* entry) {
  if (symbol == NULL || strcmp(symbol, name) != 0) return false;
  if (!*seen || vaddr < *entry) {
    *seen = true;
    *entry = vaddr;
  }
  return vaddr == *entry;
}

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const size_t insns = qemu_plugin_tb_n_insns(tb);
  const uint64_t vaddr = qemu_plugin_tb_vaddr(tb);
  if (insns == 0) return;
  const char* symbol = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
  // The callbacks come before the block's own add: a span takes in the
  // block at its start and leaves out the block at its end.
  if (StartsFunction(symbol, counter.startName, vaddr, &counter.startSeen, &counter.startEntry))
    qemu_plugin_register_vcpu_tb_exec_cb(tb, OnSpanStart, QEMU_PLUGIN_CB_NO_REGS, NULL);
  if (StartsFunction(symbol, counter.stopName, vaddr, &counter.stopSeen, &counter.stopEntry))
    qemu_plugin_register_vcpu_tb_exec_cb(tb, OnSpanStop, QEMU_PLUGIN_CB_NO_REGS, NULL);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &counter.total, insns);
  if (counter.histPath != NULL) {
    struct Block* b = NewBlock(vaddr, insns);
    if (b != NULL)
      qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->executions, 1);
  }
}

static int ByAddress(const void* a, const void* b) {
  const struct Block* x = *(struct Block* const*)a;
  const struct Block* y = *(struct Block* const*)b;
  if (x->vaddr != y->vaddr) return x->vaddr < y->vaddr ? -1 : 1;
  return x->insns < y->insns ? -1 : x->insns > y->insns;
}

static void WriteHistogram(void) {
  FILE* out = fopen(counter.histPath, "w");
  if (out == NULL) {
    qemu_plugin_outs("insn_counter: cannot write the histogram\n");
    return;
  }
  qsort(counter.blocks, counter.blockCount, sizeof *counter.blocks, ByAddress);
  for (size_t i = 0; i < counter.blockCount;) {
    const struct Block* first = counter.blocks[i];
    uint64_t executions = 0;
    for (; i < counter.blockCount && counter.blocks[i]->vaddr == first->vaddr &&
           counter.blocks[i]->insns == first->insns;
         ++i) {
      executions += counter.blocks[i]->executionsShown;
    }
    if (executions != 0)
      fprintf(out, "%" PRIx64 " %" PRIu64 " %" PRIu64 "\n", first->vaddr, first->insns, executions);
  }
  fclose(out);
}

static void OnExit(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  char line[160];
  snprintf(line, sizeof line,
           "span_insns %" PRIu64 "\nspans %" PRIu64 "\ntotal_insns %" PRIu64 "\n",
           counter.spanInsns, counter.spans, counter.total);
  qemu_plugin_outs(line);
  if (!counter.startSeen || !counter.stopSeen)
    qemu_plugin_outs("insn_counter: a span function never ran (or is not in the main program)\n");
  if (counter.histPath != NULL) WriteHistogram();
}

// Arguments "sym=NAME", "end=NAME", "hist=FILE"; the strings are qemu's and
// outlive the plugin.
static const char* ValueOf(const char* arg, const char* key) {
  const size_t n = strlen(key);
  return strncmp(arg, key, n) == 0 && arg[n] == '=' ? arg + n + 1 : NULL;
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv) {
  (void)info;
  for (int i = 0; i < argc; ++i) {
    const char* v;
    if ((v = ValueOf(argv[i], "sym")) != NULL) {
      counter.startName = v;
    } else if ((v = ValueOf(argv[i], "end")) != NULL) {
      counter.stopName = v;
    } else if ((v = ValueOf(argv[i], "hist")) != NULL) {
      counter.histPath = v;
    } else {
      fprintf(stderr, "insn_counter: unknown argument '%s' (sym=, end=, hist=)\n", argv[i]);
      return -1;
    }
  }
  if (counter.startName == NULL || counter.stopName == NULL) {
    fprintf(stderr, "insn_counter: needs sym=START and end=STOP\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
  qemu_plugin_register_atexit_cb(id, OnExit, NULL);
  return 0;
}
