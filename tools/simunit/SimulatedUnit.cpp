#include "tools/simunit/SimulatedUnit.h"
