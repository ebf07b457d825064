// The two subcommands. Each processes every input it can, reports every
// failure as one line, and answers the exit status: 0 or 1.
#ifndef KVPRE_TOOL_COMMANDS_H
#define KVPRE_TOOL_COMMANDS_H

#include "options.h"
#include "report.h"

namespace kvtool {

int RunClassify(const Options &options, Reporter &reporter);
int RunCorrect(const Options &options, Reporter &reporter);

}  // namespace kvtool

#endif
