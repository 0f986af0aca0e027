#include "low/d/D.h"
