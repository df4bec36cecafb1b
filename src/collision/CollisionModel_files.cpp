#include <cstdlib>

#include "collision/CollisionModel_local.h"
#include "engine/framework/Common.h"

/*
==============================================================
	The collision file and the generated collision cache are not built yet: a read finds
	nothing and a write writes nothing, so every load falls through to building.
==============================================================
*/

void kaCollisionModelManagerLocal::WriteCollisionModelsToFile(const char *, int, int, unsigned int) {}

bool kaCollisionModelManagerLocal::LoadCollisionModelFile(const char *, unsigned int) { return false; }

void kaCollisionModelManagerLocal::WriteGeneratedCollisionCache(const char *, unsigned int, const char *) {}

bool kaCollisionModelManagerLocal::LoadGeneratedCollisionCache(const char *, unsigned int, const char *) {
	return false;
}

/*
==============================================================
	Operations whose code is not built yet stop the program with their name, so nothing
	goes on with an answer made up.
==============================================================
*/

void CM_NotAvailable(const char *slot) {
	common->FatalError("%s is not available in this build", slot);
	// A fatal error does not return; a test's common that does must not run on.
	std::abort();
}

kaCollisionModelLocal::~kaCollisionModelLocal() {}

const char *kaCollisionModelLocal::GetName() const { CM_NotAvailable("kaCollisionModelLocal::GetName"); }
bool kaCollisionModelLocal::GetBounds(kaBounds &) const { CM_NotAvailable("kaCollisionModelLocal::GetBounds"); }
bool kaCollisionModelLocal::GetContents(int &) const { CM_NotAvailable("kaCollisionModelLocal::GetContents"); }
bool kaCollisionModelLocal::GetVertex(int, kaVec3 &) const { CM_NotAvailable("kaCollisionModelLocal::GetVertex"); }
bool kaCollisionModelLocal::GetEdge(int, kaVec3 &, kaVec3 &) const { CM_NotAvailable("kaCollisionModelLocal::GetEdge"); }
bool kaCollisionModelLocal::GetPolygon(int, kaFixedWinding &) const {
	CM_NotAvailable("kaCollisionModelLocal::GetPolygon");
}
void kaCollisionModelLocal::DrawModel(const kaVec3 &, const kaMat3 &, const kaVec3 &, float) {
	CM_NotAvailable("kaCollisionModelLocal::DrawModel");
}
void kaCollisionModelLocal::ModelInfo() { CM_NotAvailable("kaCollisionModelLocal::ModelInfo"); }

kaCollisionModel *kaCollisionModelManagerLocal::ModelFromTrm(const char *, const char *, const kaTraceModel &,
                                                             const kaMaterial *) {
	CM_NotAvailable("kaCollisionModelManagerLocal::ModelFromTrm");
}
bool kaCollisionModelManagerLocal::TrmFromModel(const char *, const char *, kaTraceModel &) {
	CM_NotAvailable("kaCollisionModelManagerLocal::TrmFromModel");
}
int kaCollisionModelManagerLocal::CompoundTrmFromModel(const char *, const char *, kaTraceModel *, int) {
	CM_NotAvailable("kaCollisionModelManagerLocal::CompoundTrmFromModel");
}
void kaCollisionModelManagerLocal::DebugOutput(const kaVec3 &, const kaMat3 &) {
	CM_NotAvailable("kaCollisionModelManagerLocal::DebugOutput");
}
bool kaCollisionModelManagerLocal::WriteCollisionModelForMapEntity(const kaMapEntity *, const char *, bool) {
	CM_NotAvailable("kaCollisionModelManagerLocal::WriteCollisionModelForMapEntity");
}
void kaCollisionModelManagerLocal::DrawModel(kaCollisionModel *, const kaVec3 &, const kaMat3 &, const kaVec3 &,
                                             const kaMat3 &, float) {
	CM_NotAvailable("kaCollisionModelManagerLocal::DrawModel");
}
kaCollisionModel *kaCollisionModelManagerLocal::GetCollisionModel(int) {
	CM_NotAvailable("kaCollisionModelManagerLocal::GetCollisionModel");
}
