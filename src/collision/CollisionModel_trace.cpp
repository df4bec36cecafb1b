// What every query shares: the work record, the walk through the model tree and the recording of hits.

#include "collision/CollisionModel_local.h"

