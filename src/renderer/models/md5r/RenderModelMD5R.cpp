#include "renderer/models/md5r/RenderModelMD5R.h"

#include "engine/common/Common.h"
#include "renderer/system/standins/RenderStandIns.h"

void moRenderModelMD5R::PurgeModel() {
	kaRenderModelStatic::PurgeModel();
}

void moRenderModelMD5R::TouchData() {
	kaRenderModelStatic::TouchData();
}

void moRenderModelMD5R::Print() const {
	kaRenderModelStatic::Print();
}

void moRenderModelMD5R::List() const {
	kaRenderModelStatic::List();
}

int moRenderModelMD5R::Memory() const {
	return kaRenderModelStatic::Memory();
}

dynamicModel_t moRenderModelMD5R::IsDynamicModel() const {
	return DM_STATIC;
}

kaBounds moRenderModelMD5R::Bounds(const renderEntity_s *entity) const {
	return kaRenderModelStatic::Bounds(entity);
}

bool moRenderModelMD5R::HasCollisionSurface(const renderEntity_s *entity) const {
	return kaRenderModelStatic::HasCollisionSurface(entity);
}

kaRenderModel *moRenderModelMD5R::InstantiateDynamicModel(const renderEntity_s *entity, const viewDef_s *view,
                                                          kaRenderModel *cachedModel) {
	return InstantiateDynamicModel(entity, view, cachedModel, 0xFFFFFFBFu);
}

int moRenderModelMD5R::NumJoints() const {
	return joints.Num();
}

const kaMD5Joint *moRenderModelMD5R::GetJoints() const {
	return joints.Num() > 0 ? joints.Ptr() : nullptr;
}

jointHandle_t moRenderModelMD5R::GetJointHandle(const char *name) const {
	return kaRenderModelStatic::GetJointHandle(name);
}

const char *moRenderModelMD5R::GetJointName(jointHandle_t handle) const {
	return kaRenderModelStatic::GetJointName(handle);
}

const kaJointQuat *moRenderModelMD5R::GetDefaultPose() const {
	return defaultPose.Num() > 0 ? defaultPose.Ptr() : nullptr;
}

const kaJointMat *moRenderModelMD5R::GetSkinSpaceToLocalMats() const {
	return skinSpaceToLocalMats.Num() > 0 ? skinSpaceToLocalMats.Ptr() : nullptr;
}

int moRenderModelMD5R::NearestJoint(int, int, int, int) const {
	return 0;
}

unsigned int moRenderModelMD5R::GetSurfaceMask(const char *materialName) const {
	return kaRenderModelStatic::GetSurfaceMask(materialName);
}

int moRenderModelMD5R::LevelLoadCachePayloadType() const {
	return 0;
}

bool moRenderModelMD5R::WriteLevelLoadCachePayload(kaFile &) const {
	return false;
}

bool moRenderModelMD5R::ReadLevelLoadCachePayload(kaFile &) {
	return false;
}

srfTriangles_s *moRenderModelMD5R::GenerateStaticTriSurface(const moMD5RMesh &) const {
	return nullptr;
}

bool moRenderModelMD5R::GenerateStaticSurfaces() {
	return false;
}

bool moRenderModelMD5R::CopyPrimBatchTriangles(const moMD5RMesh &, kaDrawVert *, int *, const moSilTraceVertT *) const {
	return false;
}

void R_MD5R_CalcMeshGeometryProfile(moMD5RMesh &) {}

bool R_MD5R_CopyDrawVertices(const moMD5RVertexBufferDesc &, const moMD5RGeometrySpec &, kaDrawVert *) {
	return false;
}

bool R_MD5R_CopyDrawIndices(const moMD5RIndexBufferDesc &, const moMD5RGeometrySpec &, int, int *) {
	return false;
}

bool R_MD5R_HasResolvedVertexPayload(const moMD5RVertexBufferDesc &, const moMD5RVertexFormatDesc &) {
	return false;
}

bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *, int *, const void *, const moSilTraceVertT *) {
	return false;
}

bool moRenderModelMD5R::InitFromStaticModel(const kaRenderModelStatic *, int) {
	return false;
}

bool moRenderModelMD5R::InitFromMD5Model(const kaRenderModelMD5 *) {
	return false;
}

void moRenderModelMD5R::WriteAll(bool) {
	R_StandInReached("moRenderModelMD5R::WriteAll");
}

bool moRenderModelMD5R::InitFromProcWorldStaticModel(const kaRenderModelStatic *, kaList<moMD5RVertexBufferDesc> &,
                                                     kaList<moMD5RIndexBufferDesc> &, kaList<silEdge_t> &) {
	return false;
}

void moRenderModelMD5R::WriteSansBuffers(kaFile *, const char *) const {}

void moRenderModelMD5R::WriteSharedVertexBuffers(kaFile *, const char *, const kaList<moMD5RVertexBufferDesc> &) {}

void moRenderModelMD5R::WriteSharedIndexBuffers(kaFile *, const char *, const kaList<moMD5RIndexBufferDesc> &) {}

void moRenderModelMD5R::WriteSharedSilhouetteEdges(kaFile *, const char *, const kaList<silEdge_t> &) {}
