// Translation of a trace model or a point through a posed collision model.

#include "collision/CollisionModel_local.h"

void kaCollisionModelManagerLocal::Translation(trace_s *, const kaVec3 &, const kaVec3 &, const kaTraceModel *,
                                               const kaMat3 &, int, kaCollisionModel *, const kaVec3 &, const kaMat3 &) {
	CM_NotAvailable("kaCollisionModelManagerLocal::Translation");
}
