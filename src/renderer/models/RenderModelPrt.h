#pragma once

#include "renderer/models/RenderModelStatic.h"

// A particle file's model: it holds the name and the entity's bounds and draws nothing itself.
class kaRenderModelPrt : public kaRenderModelStatic {
public:
	kaRenderModelPrt();
	~kaRenderModelPrt() override;

	void InitFromFile(const char *fileName) override;
	void TouchData() override {}
	int Memory() const override { return 0; }
	dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	float DepthHack() const override { return 0.0f; }
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;
};
