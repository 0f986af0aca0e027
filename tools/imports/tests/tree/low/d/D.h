#include "low/c/C.h"
