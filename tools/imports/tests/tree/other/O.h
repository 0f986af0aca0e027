#include "high/H.h"
