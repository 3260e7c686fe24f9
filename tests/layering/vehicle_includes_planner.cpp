// Must not compile: the vehicle model lies below the planner.
#include "planner/planner.h"
