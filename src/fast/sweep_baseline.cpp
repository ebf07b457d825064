// The sweep built for the baseline instruction set of the target.
#define KVPRE32_FAST_ISA baseline
#include "fast/sweep_build.h"
