#pragma once

#include "renderer/models/RenderModelStatic.h"

// The built-in "_SPRITE": one quad in the model's Y-Z plane facing +X, shader parameters 8 and 9
// wide and high, coloured by parameters 0-3, rebuilt for every view.
class kaRenderModelSprite : public kaRenderModelStatic {
public:
	~kaRenderModelSprite() override;

	bool IsLoaded() override { return true; }
	dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;
};

// The colour byte of 255 × a shader parameter, rounded to nearest and clamped to 0..255: the game
// module may hand any float, and NaN gives 0.
unsigned char R_SpriteColorByte(float value);
