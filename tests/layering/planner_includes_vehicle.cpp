// Must compile: a layer sees the layers below it. Keeps the probes honest
// (a probe that fails for any other reason would prove nothing).
#include "vehicle/vehicle.h"
#include "model/model.h"
