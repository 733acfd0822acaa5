/*
 * Reports the engine revision constant this source was compiled with.
 */
#include "util/revision.h"

namespace slv {

int compiled_engine_revision() { return kEngineRevision; }

}  // namespace slv
