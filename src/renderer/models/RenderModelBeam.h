#pragma once

#include "renderer/models/RenderModelStatic.h"

// A flat beam from the entity's origin to the end point in shader parameters 8-10, parameter 11
// wide, turned to face the viewer each time it is instantiated.
class kaRenderModelBeam : public kaRenderModelStatic {
public:
	dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
	bool IsLoaded() override { return true; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;
};

// A strip of 8 cross-sections from the origin (parameter 6 wide) to the end point (parameter 11
// wide), fading with the viewing angle, the viewer's distance and towards the far end (parameter 7).
class kaRenderModelConeBeam : public kaRenderModelStatic {
public:
	dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
	bool IsLoaded() override { return true; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;
};

// The colour byte of 255 × a parameter, rounded to nearest: the low 8 bits of the integer, so
// 1.2 wraps; a non-finite value gives 0 and one past 32 bits is clamped before it is cut.
unsigned char R_BeamColorByte(float value);
