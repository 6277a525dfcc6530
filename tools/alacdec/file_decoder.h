// SPDX-License-Identifier: Apache-2.0
// alacdec: one input file decoded through the module — to a file, to an
// MD5, or only checked (--test).
#ifndef TOOLS_ALACDEC_FILE_DECODER_H_
#define TOOLS_ALACDEC_FILE_DECODER_H_

#include <functional>
#include <memory>
#include <string>

#include "tools/alacdec/module_host.h"
#include "tools/container/byte_source.h"

#include "tools/alacdec/options.h"

namespace alacdec {

// Decodes (or reports on) one input as the options ask. Messages name the
// file. Returns the exit status for it: 0, or 1 when it could not be
// decoded or failed its test. Throws for errors that end the file early
// (std::runtime_error, alacio::ContainerError), after removing any partial
// output.
int DecodeFile(const Options &options, const std::string &input);

// The same for bytes from any source (the fuzz target's), named `name`,
// through the module that `make_host` provides.
using ModuleHostFactory = std::function<std::unique_ptr<ModuleHost>()>;
int DecodeSource(const Options &options, const std::string &name,
                 std::unique_ptr<alacio::ByteSource> source, const ModuleHostFactory &make_host);

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_FILE_DECODER_H_
