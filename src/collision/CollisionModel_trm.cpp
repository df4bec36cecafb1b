#include "collision/CollisionModel_local.h"

kaCollisionModel *kaCollisionModelManagerLocal::ModelFromTrm(const char *, const char *, const kaTraceModel &,
                                                             const kaMaterial *) {
	return nullptr;
}
bool kaCollisionModelManagerLocal::TrmFromModel(const char *, const char *, kaTraceModel &) { return false; }
bool kaCollisionModelManagerLocal::TrmFromModel(kaCollisionModelLocal *, kaTraceModel &) { return false; }
int kaCollisionModelManagerLocal::CompoundTrmFromModel(const char *, const char *, kaTraceModel *, int) { return 0; }
int kaCollisionModelManagerLocal::CompoundTrmFromModel(kaCollisionModelLocal *, kaTraceModel *, int) { return 0; }
