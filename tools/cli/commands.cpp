// The program's commands, in the order its help lists them. Each record is
// defined in the command's own file; adding a command adds one line here.
#include "tools/cli/cli.h"

#define QUIRE_FOR_EACH_COMMAND(X) \
  X(kWriteCommand)                \
  X(kAppendCommand)               \
  X(kReadCommand)                 \
  X(kExtractCommand)              \
  X(kTextCommand)                 \
  X(kCountCommand)                \
  X(kInfoCommand)                 \
  X(kCheckCommand)                \
  X(kRecoverCommand)

namespace quire_cli {

#define QUIRE_DECLARE_COMMAND(name) extern const Command name;
QUIRE_FOR_EACH_COMMAND(QUIRE_DECLARE_COMMAND)

#define QUIRE_LIST_COMMAND(name) &name,
const Command* const kCommands[] = {QUIRE_FOR_EACH_COMMAND(QUIRE_LIST_COMMAND) nullptr};

}  // namespace quire_cli
