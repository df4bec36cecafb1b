/*
 * Turns an entity's shader parameters into a one-quad model. InstantiateDynamicModel either reuses
 * the snapshot passed back to it or has SpriteNewSnapshot build one, then rewrites only corner
 * positions and colours. Texture coordinates, normals, tangents and indexes are set once at
 * creation and stay valid because the quad never leaves the plane x = 0.
 */
#include "renderer/models/RenderModelSprite.h"

#include <cmath>
#include <memory>

#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const int SPRITE_PARM_RED = 0;
const int SPRITE_PARM_WIDTH = 8;
const int SPRITE_PARM_HEIGHT = 9;

const float SPRITE_ST[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
const glIndex_t SPRITE_INDEXES[6] = {0, 1, 3, 1, 2, 3};

// Corner positions are not placed here, so the bounds AddSurface gathers mean nothing until
// InstantiateDynamicModel calls SetBounds. The caller owns the result.
kaRenderModelStatic *SpriteNewSnapshot() {
	std::unique_ptr<kaRenderModelStatic> model(new kaRenderModelStatic);
	model->InitEmpty("_sprite_Snapshot_");
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, 4);
	R_AllocStaticTriSurfIndexes(tri, 6);
	for (int i = 0; i < 4; i++) {
		kaDrawVert &v = tri->verts[i];
		v.Clear();
		v.normal.Set(1.0f, 0.0f, 0.0f);
		v.tangents[0].Set(0.0f, 1.0f, 0.0f);
		v.tangents[1].Set(0.0f, 0.0f, 1.0f);
		v.st.Set(SPRITE_ST[i][0], SPRITE_ST[i][1]);
	}
	for (int i = 0; i < 6; i++) {
		tri->indexes[i] = SPRITE_INDEXES[i];
	}
	tri->numVerts = 4;
	tri->numIndexes = 6;
	modelSurface_s surface;
	surface.id = 0;
	surface.shader = tr.defaultMaterial;
	surface.geometry = tri;
	model->AddSurface(surface);
	return model.release();
}

} // namespace

unsigned char R_SpriteColorByte(float value) {
	const double scaled = std::floor(static_cast<double>(value) * 255.0 + 0.5);
	// NaN must be caught before the cast: it fails both range tests, and converting it to an
	// integer is undefined. In range, 0.5 scales to 127.5, gains 0.5 and floors to 128.
	if (std::isnan(scaled) || scaled <= 0.0) {
		return 0;
	}
	if (scaled >= 255.0) {
		return 255;
	}
	return static_cast<unsigned char>(scaled);
}

kaRenderModelSprite::~kaRenderModelSprite() = default;

kaBounds kaRenderModelSprite::Bounds(const renderEntity_s *ent) const {
	if (ent == nullptr) {
		return kaBounds(kaVec3(-8.0f, -8.0f, -8.0f), kaVec3(8.0f, 8.0f, 8.0f));
	}
	const float width = ent->materialParms[SPRITE_PARM_WIDTH];
	const float height = ent->materialParms[SPRITE_PARM_HEIGHT];
	// A 10 by 4 sprite gets a cube of half-size 5, set by the larger side.
	const float half = (width > height ? width : height) * 0.5f;
	return kaBounds(kaVec3(-half, -half, -half), kaVec3(half, half, half));
}

// Takes ownership of cachedModel, which is either returned or deleted. Reuse expects a snapshot
// from an earlier call, with four vertices in surface 0.
kaRenderModel *kaRenderModelSprite::InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
                                                            kaRenderModel *cachedModel) {
	kaRenderModelStatic *model = nullptr;
	if (cachedModel != nullptr) {
		if (r_useCachedDynamicModels.GetBool()) {
			if (ent == nullptr || view == nullptr) {
				delete cachedModel;
				return nullptr;
			}
			model = static_cast<kaRenderModelStatic *>(cachedModel);
		} else {
			delete cachedModel;
		}
	}
	if (model == nullptr) {
		if (ent == nullptr || view == nullptr) {
			return nullptr;
		}
		model = SpriteNewSnapshot();
	}

	srfTriangles_s *tri = model->surfaces[0].geometry;
	const float hw = ent->materialParms[SPRITE_PARM_WIDTH] * 0.5f;
	const float hh = ent->materialParms[SPRITE_PARM_HEIGHT] * 0.5f;
	tri->verts[0].xyz.Set(0.0f, hw, hh);
	tri->verts[1].xyz.Set(0.0f, -hw, hh);
	tri->verts[2].xyz.Set(0.0f, -hw, -hh);
	tri->verts[3].xyz.Set(0.0f, hw, -hh);
	unsigned char color[4];
	for (int k = 0; k < 4; k++) {
		color[k] = R_SpriteColorByte(ent->materialParms[SPRITE_PARM_RED + k]);
	}
	for (int i = 0; i < 4; i++) {
		for (int k = 0; k < 4; k++) {
			tri->verts[i].color[k] = color[k];
		}
	}
	R_BoundTriSurf(tri);
	// A reused quad has new vertices by now, so cached copies of the old ones must go.
	R_FreeStaticTriSurfVertexCaches(tri);
	model->SetBounds(tri->bounds);
	return model;
}
