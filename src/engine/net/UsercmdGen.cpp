#include "engine/net/UsercmdGen.h"

kaUsercmdGen *usercmdGen = nullptr;
