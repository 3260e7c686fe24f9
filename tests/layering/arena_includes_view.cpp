// Must not compile: the arena is below the view.
#include "view/render.h"
