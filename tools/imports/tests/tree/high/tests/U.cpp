#include "other/O.h"
