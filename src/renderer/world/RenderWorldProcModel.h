#pragma once

// The world's own models as the compiled world reader builds them: a name, the surfaces in file
// order and their bounds. Every call the reader makes on a model goes through the functions
// below, so the model manager's static model can take their place in one file.

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "renderer/models/Model.h"

class kaImage;
class kaRenderWorldLocal;

// The loader is built into the engine, which cannot name the material and image registries; the
// renderer fills these in when it is linked. Without them materials take no reference and portals
// no fade image.
struct renderWorldLoadHooks_s {
	void (*referenceMaterial)(const kaMaterial *material);
	const kaImage *(*findFadeImage)(const char *name);
};
renderWorldLoadHooks_s &R_RenderWorld_LoadHooks();

class kaRenderWorldProcModel : public kaRenderModel {
public:
	explicit kaRenderWorldProcModel(const char *name);
	~kaRenderWorldProcModel() override;
	kaRenderWorldProcModel(const kaRenderWorldProcModel &) = delete;
	kaRenderWorldProcModel &operator=(const kaRenderWorldProcModel &) = delete;

	const char *Name() const override { return name.c_str(); }
	unsigned int Timestamp() const override { return 0; }
	kaBounds Bounds(const renderEntity_s * = nullptr) const override { return bounds; }
	int NumSurfaces() const override { return surfaces.Num(); }
	const modelSurface_s *Surface(int surfaceNum) const override;

	kaStr name;
	kaList<modelSurface_s> surfaces;
	kaBounds bounds;
	bool isProcSky = false;
};

// An empty model under the name, owned by the caller until registered.
kaRenderModel *R_RenderWorld_AllocModel(const char *name);
// The model takes the surface's geometry.
void R_RenderWorld_AddModelSurface(kaRenderModel *model, const modelSurface_s &surface);
void R_RenderWorld_SetModelProcSky(kaRenderModel *model, bool sky);
bool R_RenderWorld_ModelIsProcSky(const kaRenderModel *model);
// Bounds the surfaces and the model.
void R_RenderWorld_FinishModelSurfaces(kaRenderModel *model);
// Hands the model to the world, which frees it with the world.
void R_RenderWorld_RegisterModel(kaRenderWorldLocal &world, kaRenderModel *model);
void R_RenderWorld_FreeModel(kaRenderModel *model);
