#include "low/a/A.h"
