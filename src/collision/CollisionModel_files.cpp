#include "collision/CollisionModel_local.h"
#include "engine/framework/Common.h"

void kaCollisionModelManagerLocal::WriteCollisionModelsToFile(const char *, int, int, unsigned int) {}

bool kaCollisionModelManagerLocal::LoadCollisionModelFile(const char *, unsigned int) { return false; }

bool kaCollisionModelManagerLocal::WriteCollisionModelForMapEntity(const kaMapEntity *, const char *, bool) {
	return false;
}
