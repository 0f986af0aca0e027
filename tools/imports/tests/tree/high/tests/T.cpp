#include "high/Gen.gen.h"
#include "testsupport/S.h"
