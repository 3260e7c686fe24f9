// Must not compile: the game model lies below the track layer.
#include "track/route.h"
