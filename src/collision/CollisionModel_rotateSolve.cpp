// Closed-form solvers of the rotation query.

#include "collision/CollisionModel_local.h"

