// Must not compile: the track layer lies below the client.
#include "client/game.h"
