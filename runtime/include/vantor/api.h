// Marks the layer's exported classes: exported while the layer itself is
// built (VANTOR_BUILDING), imported by plug-ins.
#pragma once

#include "platform/export.h"

#if defined(VANTOR_BUILDING)
#define VANTOR_API ORV_EXPORT
#else
#define VANTOR_API ORV_IMPORT
#endif
