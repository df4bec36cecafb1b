/*
 * Stands in for the model registry with one that holds nothing: lookups give null, no loads are
 * pending and reloads do nothing, while the level and lifetime calls report their names to
 * R_StandInReached.
 */
#include "renderer/models/NullModelManager.h"

#include "renderer/system/RenderStandIns.h"

kaRenderModelManagerNull renderModelManagerNull;

void kaRenderModelManagerNull::ReloadModels(bool) {}

kaRenderModel *kaRenderModelManagerNull::CheckModel(const char *) {
	return nullptr;
}

// Unlike the registry, this gives no default cube, so callers must test for null.
kaRenderModel *kaRenderModelManagerNull::FindModel(const char *) {
	return nullptr;
}

void kaRenderModelManagerNull::Init() {
	R_StandInReached("kaRenderModelManager::Init");
}

void kaRenderModelManagerNull::Shutdown() {
	R_StandInReached("kaRenderModelManager::Shutdown");
}

void kaRenderModelManagerNull::BeginLevelLoad() {
	R_StandInReached("kaRenderModelManager::BeginLevelLoad");
}

void kaRenderModelManagerNull::EndLevelLoad() {
	R_StandInReached("kaRenderModelManager::EndLevelLoad");
}

int kaRenderModelManagerNull::CountPendingLevelLoads() {
	return 0;
}

void moRenderModelMD5R::WriteAll(bool) {
	R_StandInReached("moRenderModelMD5R::WriteAll");
}

// Leaves the output buffers unwritten.
bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *, int *, void *, void *) {
	return false;
}
