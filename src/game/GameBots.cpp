#include "game/GameLocal.h"
