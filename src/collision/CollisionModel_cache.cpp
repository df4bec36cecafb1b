#include "collision/CollisionModel_local.h"

void kaCollisionModelManagerLocal::WriteGeneratedCollisionCache(const char *, unsigned int, const char *) {}

bool kaCollisionModelManagerLocal::LoadGeneratedCollisionCache(const char *, unsigned int, const char *) {
	return false;
}
