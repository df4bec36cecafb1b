#pragma once

#include "lib/geometry/DrawVert.h"
#include "renderer/models/ModelManager.h"

// Until render models land, the linked-in model manager knows no model: CheckModel and FindModel
// answer null, so collision's render-model conversion does nothing, and a level load has nothing
// to load.
class kaRenderModelManagerNull : public kaRenderModelManager {
public:
	void ReloadModels(bool forceAll) override;
	kaRenderModel *CheckModel(const char *modelName) override;
	kaRenderModel *FindModel(const char *modelName) override;
	void Init() override;
	void Shutdown() override;
	void BeginLevelLoad() override;
	void EndLevelLoad() override;
	int CountPendingLevelLoads() override;
};

extern kaRenderModelManagerNull renderModelManagerNull;

// MD5R models: none is ever loaded, so there is nothing to write and no packed batch to copy.
class moRenderModelMD5R {
public:
	static void WriteAll(bool writeAll);
};
// False: no packed MD5R mesh exists to copy from.
bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, void *mesh, void *silTraceVerts);
