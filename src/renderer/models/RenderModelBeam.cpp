/*
 * Builds two kinds of viewer-facing beam in the entity's own space, a single quad and a strip of
 * eight cross-sections. BeamSnapshot supplies a model, kept or new, whose indexes and texture
 * coordinates are already in place. InstantiateDynamicModel then rewrites positions and colours,
 * and BeamFinish refreshes what depends on them, so it has to run last. Bounds works from the
 * entity alone, without a view.
 */
#include "renderer/models/RenderModelBeam.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"

// Worked values: 1.2 scales to 306, whose low byte is 50, and -1 scales to -255, whose low byte is
// 1.
unsigned char R_BeamColorByte(float value) {
	const double scaled = std::floor(static_cast<double>(value) * 255.0 + 0.5);
	// This test has to precede the cast below, because converting a NaN or an infinity to an
	// integer is undefined.
	if (!std::isfinite(scaled)) {
		return 0;
	}
	int64_t whole = 0;
	if (scaled >= 2147483647.0) {
		whole = 2147483647;
	} else if (scaled <= -2147483648.0) {
		whole = -2147483648LL;
	} else {
		whole = static_cast<int64_t>(scaled);
	}
	return static_cast<unsigned char>(static_cast<uint64_t>(whole) & 0xff);
}

namespace {

// These index materialParms. Colour takes four slots from the first index and the end point takes
// three from BEAM_PARM_END.
const float BEAM_PARM_RED = 0;
const int BEAM_PARM_WIDTH0 = 6;
const int BEAM_PARM_FAR_FADE = 7;
const int BEAM_PARM_END = 8;
const int BEAM_PARM_WIDTH = 11;

// The end point and the view origin in the entity's own space.
void BeamLocalPoints(const renderEntity_s *ent, const viewDef_s *view, kaVec3 &target, kaVec3 &viewer) {
	float modelMatrix[16];
	R_AxisToModelMatrix(ent->axis, ent->origin, modelMatrix);
	const kaVec3 end(ent->materialParms[BEAM_PARM_END], ent->materialParms[BEAM_PARM_END + 1],
	                 ent->materialParms[BEAM_PARM_END + 2]);
	R_GlobalPointToLocal(modelMatrix, end, target);
	// BeamBounds passes no view because it needs just the end point; the viewer then sits at the
	// local origin.
	if (view != nullptr) {
		R_GlobalPointToLocal(modelMatrix, view->request.origin, viewer);
	} else {
		viewer.Zero();
	}
}

// The box spans the local origin and the end point, then grows by half the width on each side. An
// end of (100, 0, -20) with grow 8 gives (-4, -4, -24) to (104, 4, 4).
kaBounds BeamBounds(const renderEntity_s *ent, float grow) {
	kaVec3 target;
	kaVec3 viewer;
	BeamLocalPoints(ent, nullptr, target, viewer);
	kaBounds b(kaVec3(0.0f, 0.0f, 0.0f));
	for (int k = 0; k < 3; k++) {
		if (target[k] < 0.0f) {
			b[0][k] = target[k];
		}
		if (target[k] > 0.0f) {
			b[1][k] = target[k];
		}
	}
	if (grow != 0.0f) {
		for (int k = 0; k < 3; k++) {
			b[0][k] -= grow * 0.5f;
			b[1][k] += grow * 0.5f;
		}
	}
	return b;
}

// The snapshot to write into: the cached one when it may be kept, else a new one with the fixed
// parts in place; null when there is nothing to draw.
kaRenderModelStatic *BeamSnapshot(const renderEntity_s *ent, const viewDef_s *view, kaRenderModel *cachedModel,
                                  const char *snapshotName, int numVerts, int numIndexes,
                                  void (*setup)(srfTriangles_s *tri)) {
	// This function takes over cachedModel: it is either handed back or deleted, so the caller
	// must not touch the old pointer afterwards. A kept model is not checked for size, so it must
	// come from the same beam class.
	if (cachedModel != nullptr) {
		if (r_useCachedDynamicModels.GetBool()) {
			if (ent == nullptr || view == nullptr) {
				delete cachedModel;
				return nullptr;
			}
			return static_cast<kaRenderModelStatic *>(cachedModel);
		}
		delete cachedModel;
	}
	if (ent == nullptr || view == nullptr) {
		return nullptr;
	}
	std::unique_ptr<kaRenderModelStatic> model(new kaRenderModelStatic);
	model->InitEmpty(snapshotName);
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, numVerts);
	R_AllocStaticTriSurfIndexes(tri, numIndexes);
	tri->numVerts = numVerts;
	tri->numIndexes = numIndexes;
	for (int i = 0; i < numVerts; i++) {
		tri->verts[i].Clear();
	}
	setup(tri);
	// The model gets exactly one surface here, which is why the callers and BeamFinish can use
	// surfaces[0] unchecked.
	modelSurface_s surface;
	surface.id = 0;
	surface.shader = tr.defaultMaterial;
	surface.geometry = tri;
	model->AddSurface(surface);
	return model.release();
}

// Vertices 0 and 1 lie at the origin, 2 and 3 at the end point, so s runs along the beam and t
// across it. The positions array in InstantiateDynamicModel must keep this order.
void BeamSetup(srfTriangles_s *tri) {
	tri->verts[0].st.Set(0.0f, 0.0f);
	tri->verts[1].st.Set(0.0f, 1.0f);
	tri->verts[2].st.Set(1.0f, 0.0f);
	tri->verts[3].st.Set(1.0f, 1.0f);
	const glIndex_t order[6] = {0, 2, 1, 2, 3, 1};
	for (int i = 0; i < 6; i++) {
		tri->indexes[i] = order[i];
	}
}

void ConeBeamSetup(srfTriangles_s *tri) {
	int n = 0;
	// b is the first vertex of a cross-section. Seven gaps of two quads with six indexes each make
	// the 84 indexes that the caller asks for.
	for (int b = 0; b < 21; b += 3) {
		for (int k = b; k < b + 2; k++) {
			const glIndex_t quad[6] = {k, k + 3, k + 1, k + 3, k + 4, k + 1};
			for (glIndex_t index : quad) {
				tri->indexes[n++] = index;
			}
		}
	}
	for (int i = 0; i < 8; i++) {
		for (int j = 0; j < 3; j++) {
			tri->verts[3 * i + j].st.Set(0.5f, 0.5f * static_cast<float>(j));
		}
	}
}

kaRenderModel *BeamFinish(kaRenderModelStatic *model) {
	// A kept snapshot still has bounds and vertex caches from its previous positions, so both are
	// renewed after each rewrite.
	srfTriangles_s *tri = model->surfaces[0].geometry;
	R_BoundTriSurf(tri);
	R_FreeStaticTriSurfVertexCaches(tri);
	model->SetBounds(tri->bounds);
	return model;
}

// NaN fails both comparisons and passes through; the cone's colour conversion turns it into 0.
float BeamClamp01(float x) {
	return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

} // namespace

kaBounds kaRenderModelBeam::Bounds(const renderEntity_s *ent) const {
	if (ent == nullptr) {
		return kaBounds(kaVec3(-8.0f, -8.0f, -8.0f), kaVec3(8.0f, 8.0f, 8.0f));
	}
	return BeamBounds(ent, ent->materialParms[BEAM_PARM_WIDTH]);
}

kaRenderModel *kaRenderModelBeam::InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
                                                          kaRenderModel *cachedModel) {
	kaRenderModelStatic *model = BeamSnapshot(ent, view, cachedModel, "_beam_Snapshot_", 4, 6, BeamSetup);
	if (model == nullptr) {
		return nullptr;
	}
	srfTriangles_s *tri = model->surfaces[0].geometry;
	kaVec3 target;
	kaVec3 viewer;
	BeamLocalPoints(ent, view, target, viewer);

	// The cross product is perpendicular to the beam and to the line from the viewer to its
	// midpoint, which turns the quad towards the viewer. With the end at (100, 0, 0), the viewer
	// at (50, -40, 0) and width 8, minor becomes (0, 0, 4). A viewer on the beam's line gives zero
	// and the quad collapses.
	kaVec3 minor = target.Cross(target * 0.5f - viewer);
	if (minor.x != 0.0f || minor.y != 0.0f || minor.z != 0.0f) {
		minor.Normalize();
		const float width = ent->materialParms[BEAM_PARM_WIDTH];
		if (width != 0.0f) {
			minor *= width * 0.5f;
		}
	}

	unsigned char color[4];
	for (int c = 0; c < 4; c++) {
		color[c] = R_BeamColorByte(ent->materialParms[static_cast<int>(BEAM_PARM_RED) + c]);
	}
	const kaVec3 positions[4] = {minor, -minor, target + minor, target - minor};
	for (int i = 0; i < 4; i++) {
		tri->verts[i].xyz = positions[i];
		for (int c = 0; c < 4; c++) {
			tri->verts[i].color[c] = color[c];
		}
	}
	return BeamFinish(model);
}

kaBounds kaRenderModelConeBeam::Bounds(const renderEntity_s *ent) const {
	if (ent == nullptr) {
		return kaBounds(kaVec3(-8.0f, -8.0f, -8.0f), kaVec3(8.0f, 8.0f, 8.0f));
	}
	// Section widths are interpolated between the two ends, so the larger one covers the whole
	// strip.
	float grow = ent->materialParms[BEAM_PARM_WIDTH0];
	if (ent->materialParms[BEAM_PARM_WIDTH] > grow) {
		grow = ent->materialParms[BEAM_PARM_WIDTH];
	}
	if (grow < 0.0f) {
		grow = 0.0f;
	}
	return BeamBounds(ent, grow);
}

kaRenderModel *kaRenderModelConeBeam::InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
                                                              kaRenderModel *cachedModel) {
	kaRenderModelStatic *model = BeamSnapshot(ent, view, cachedModel, "_coneBeam_Snapshot_", 24, 84, ConeBeamSetup);
	if (model == nullptr) {
		return nullptr;
	}
	srfTriangles_s *tri = model->surfaces[0].geometry;
	kaVec3 target;
	kaVec3 viewer;
	BeamLocalPoints(ent, view, target, viewer);

	const float length = target.Length();
	kaVec3 dir(0.0f, 0.0f, 0.0f);
	if (length != 0.0f) {
		dir = target / length;
	}
	float w0 = ent->materialParms[BEAM_PARM_WIDTH0];
	float w1 = ent->materialParms[BEAM_PARM_WIDTH];
	w0 = w0 < 0.0f ? 0.0f : w0;
	w1 = w1 < 0.0f ? 0.0f : w1;
	const float farFade = BeamClamp01(ent->materialParms[BEAM_PARM_FAR_FADE]);

	for (int i = 0; i < 8; i++) {
		// Squaring crowds the sections near the origin: section 1 sits at 1/49 of the length and
		// section 6 at 36/49.
		const float f = static_cast<float>(i) / 7.0f;
		const float s = f * f;
		const kaVec3 centre = target * s;
		const float half = 0.5f * (w0 + (w1 - w0) * s);

		kaVec3 toCentre = centre - viewer;
		const float distance = toCentre.Length();
		kaVec3 eye(0.0f, 0.0f, 0.0f);
		if (distance != 0.0f) {
			eye = toCentre / distance;
		}

		kaVec3 side = dir.Cross(eye);
		const float sideLength = side.Length();
		// Looking straight along the beam leaves no usable sideways direction, so the section
		// shrinks to a point instead of dividing by almost nothing.
		if (sideLength == 0.0f || length <= 0.0f || sideLength <= 1e-4f) {
			side.Zero();
		} else {
			side /= sideLength;
		}

		// Full strength up to an alignment of 0.85, half at 0.9175 and nothing from 0.985, which
		// hides the strip when seen end-on.
		const float angleFade = BeamClamp01((0.985f - std::fabs(dir * eye)) / 0.135f);
		// The section is invisible within its own half width of the viewer and reaches full
		// strength 48 units further out.
		const float distanceFade = BeamClamp01((distance - half) / 48.0f);
		const float fade = (1.0f - s * farFade) * angleFade * distanceFade;

		unsigned char color[4];
		for (int c = 0; c < 4; c++) {
			const float value = std::floor(fade * ent->materialParms[c] * 255.0f + 0.5f);
			// NaN compares false both ways and lands on 0.
			color[c] = value >= 255.0f ? 255 : (value > 0.0f ? static_cast<unsigned char>(value) : 0);
		}
		for (int j = 0; j < 3; j++) {
			kaDrawVert &v = tri->verts[3 * i + j];
			// The factor runs 1, 0, -1, placing the three vertices at one edge, the centre and the
			// other edge.
			v.xyz = centre + side * (half * static_cast<float>(1 - j));
			for (int c = 0; c < 4; c++) {
				v.color[c] = color[c];
			}
		}
	}
	return BeamFinish(model);
}
