#include "low/b/B.h"
