#include "low/a/A.h"
#include "other/inner/I.h"
#include "other/O.h"
#include <vector>
