// PLACEHOLDER: replaced by the command tree.
#include "cmd/root.h"

namespace pindra::cmd {
void Execute(int, char**) {}
}  // namespace pindra::cmd
