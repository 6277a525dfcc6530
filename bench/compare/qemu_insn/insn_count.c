// SPDX-License-Identifier: Apache-2.0
/* A qemu-user TCG plugin: counts the guest instructions executed between the entry of the
 * function named by sym= (default decode_process) and the entry of end= (default decode_done),
 * summed over every such span, and prints "span_insns N" at exit. Also prints the total.
 * With hist=FILE it also writes, for every translated block executed inside the spans,
 * "VADDR INSNS EXECUTIONS" (hex vaddr) to FILE at exit, for a profile by function
 * (symbolize.py maps the addresses to a shared library's symbols).
 * Declares the few plugin-API entry points it uses (the API of qemu 7.2, version 1), so no
 * qemu headers are needed.  Build: cc -O2 -shared -fPIC -o insn_count.so insn_count.c
 * Use:   qemu-arm -d plugin -D LOG -plugin ./insn_count.so,sym=START,end=END[,hist=FILE] PROGRAM
 * ... START and END must be functions of PROGRAM itself (qemu sees the main program's symbols
 * only), kept out of line; the count runs from each entry of START to the next entry of END. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*tb_trans_cb)(qemu_plugin_id_t, struct qemu_plugin_tb*);
typedef void (*vcpu_udata_cb)(unsigned int vcpu_index, void* userdata);
typedef void (*udata_cb)(qemu_plugin_id_t, void*);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, tb_trans_cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb*, enum qemu_plugin_op, void*,
                                              uint64_t);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb*, vcpu_udata_cb,
                                          enum qemu_plugin_cb_flags, void*);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb*);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb*, size_t);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn*);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn*);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t, udata_cb, void*);
void qemu_plugin_outs(const char*);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t total, span_start, span_sum, spans;
static int inside;
static char start_sym[128] = "decode_process", end_sym[128] = "decode_done";
static char hist_path[512];

typedef struct block {
  uint64_t vaddr, execs, mark, in_span;
  uint32_t insns;
  struct block* next;
} block_t;
static block_t* blocks;

/* Block counters run all the time; a span's share is what they gained between its two marks.
 * A block first translated inside a span starts from 0, which is right. */
static void on_start(unsigned int vcpu, void* u) {
  (void)vcpu;
  (void)u;
  if (inside) return;
  inside = 1;
  span_start = total;
  for (block_t* b = blocks; b; b = b->next) b->mark = b->execs;
}
static void on_end(unsigned int vcpu, void* u) {
  (void)vcpu;
  (void)u;
  if (!inside) return;
  inside = 0;
  span_sum += total - span_start;
  spans++;
  for (block_t* b = blocks; b; b = b->next) {
    b->in_span += b->execs - b->mark;
    b->mark = b->execs;
  }
}

static void on_trans(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  size_t n = qemu_plugin_tb_n_insns(tb);
  struct qemu_plugin_insn* first = qemu_plugin_tb_get_insn(tb, 0);
  const char* s = first ? qemu_plugin_insn_symbol(first) : NULL;
  /* Callbacks run before the block's instructions are added, so the entry block of the start
   * function is counted inside the span and the entry block of the end function is not. */
  if (s && !strcmp(s, end_sym))
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_end, QEMU_PLUGIN_CB_NO_REGS, NULL);
  if (s && !strcmp(s, start_sym))
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_start, QEMU_PLUGIN_CB_NO_REGS, NULL);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &total, n);
  if (hist_path[0] && first) {
    block_t* b = calloc(1, sizeof *b);
    if (!b) return;
    b->vaddr = qemu_plugin_insn_vaddr(first);
    b->insns = (uint32_t)n;
    b->next = blocks;
    blocks = b;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->execs, 1);
  }
}

static void on_exit_(qemu_plugin_id_t id, void* u) {
  (void)id;
  (void)u;
  char buf[160];
  snprintf(buf, sizeof buf, "span_insns %llu spans %llu total_insns %llu\n",
           (unsigned long long)span_sum, (unsigned long long)spans, (unsigned long long)total);
  qemu_plugin_outs(buf);
  if (hist_path[0]) {
    FILE* f = fopen(hist_path, "w");
    if (!f) return;
    for (block_t* b = blocks; b; b = b->next)
      if (b->in_span)
        fprintf(f, "%llx %u %llu\n", (unsigned long long)b->vaddr, b->insns,
                (unsigned long long)b->in_span);
    fclose(f);
  }
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv) {
  (void)info;
  for (int i = 0; i < argc; i++) {
    if (!strncmp(argv[i], "sym=", 4))
      snprintf(start_sym, sizeof start_sym, "%s", argv[i] + 4);
    else if (!strncmp(argv[i], "end=", 4))
      snprintf(end_sym, sizeof end_sym, "%s", argv[i] + 4);
    else if (!strncmp(argv[i], "hist=", 5))
      snprintf(hist_path, sizeof hist_path, "%s", argv[i] + 5);
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_trans);
  qemu_plugin_register_atexit_cb(id, on_exit_, NULL);
  return 0;
}
