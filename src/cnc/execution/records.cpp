// The records are plain values defined in their header; this unit gives the cnc layer its library, so
// that what links the layer links its dependencies too.
#include "cnc/execution/records.hpp"
