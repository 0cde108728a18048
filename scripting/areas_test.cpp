#include "scripting/areas.h"

#include <gtest/gtest.h>
