#pragma once

#include "lib/Str.h"
#include "lib/containers/List.h"

typedef kaList<kaStr> kaStrList;
