/*
 * Draws chains of shadow-casting surfaces into projected cascades or point cube faces, and builds
 * two of the caster programs used for it. A chain walk resolves each surface's shared geometry and
 * caches, enters its space, then draws it whole or once per qualifying material stage. The
 * program, projection and target must be set beforehand, because the draw functions only send
 * uniforms and arrays. Opaque walks stop at the first caster they can't represent, while
 * translucent walks skip it. The current space, applied cull and applied offset are remembered
 * between surfaces, so outside changes to that state must reset what is remembered.
 */
#include "renderer/shadows/casters/CasterDrawing.h"

#include <GL/glew.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewRecords.h"

/*
==============================================================
	Records and module state
==============================================================
*/

glslProgramRecord_s g_shadowMapCasterProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_translucentShadowCasterProgram = RB_EmptyGLSLProgramRecord();
// Holds one variant at a time: flat or layered, with or without the depth define.
// RB_PointShadowMapLoadCasterProgramVariant rebuilds it when the wanted combination differs from
// the recorded one.
glslProgramRecord_s g_pointShadowCasterProgram = RB_EmptyGLSLProgramRecord();
glslProgramRecord_s g_pointTranslucentShadowCasterProgram = RB_EmptyGLSLProgramRecord();

bool g_shadowMapCasterWindingMirrored = false;
// The cull state last sent by RB_ShadowMapApplyCasterCull: GL_FRONT, GL_BACK, or 0 for culling
// off. The starting value -1 matches none of them, so the next caster sends its state whatever GL
// holds. Code that changes face culling by other means has to put -1 back here.
int g_shadowMapCasterCullApplied = -1;
float g_pointShadowCasterTurnedAwayOffset = 0.0f;
// The offset last sent to the point caster program. As long as the offsets in use are not
// negative, -1 equals none of them and forces the next upload.
float g_pointShadowCasterTurnedAwayApplied = -1.0f;

// The order is binding: BuildCasterProgram stores the location of name i in uniforms[i], and the
// draw code reads it back through the PS_CASTER_ indexes. "uPointShadowLayer" has to stay last,
// because the flat variant leaves it out by looking up one name fewer.
const char *const rb_pointShadowCasterUniformNames[PS_CASTER_UNIFORM_COUNT] = {
    "uModelMatrixRow0",  "uModelMatrixRow1",  "uModelMatrixRow2",      "uGlobalLightOrigin",
    "uPointShadowFar",   "uAlphaTexCoordS",   "uAlphaTexCoordT",       "uAlphaRef",
    "uAlphaTestMode",    "uAlphaScale",       "uAlphaTestEnabled",     "uAlphaHashEnabled",
    "uAlphaHashStable",  "uPointShadowDepthMode", "uShadowCasterDepthOffset", "uAlphaMap",
    "uShadowCasterTurnedAwayOffset", "uPointShadowLayer",
};

// Indexed by the TS_CASTER_ values, so a name and its index must move together. From
// "uAlphaTexCoordS" to "uCoverageMap" the order must also agree with the point translucent record,
// because translucentUniforms_t addresses both by distance from that first name.
const char *const rb_translucentShadowCasterUniformNames[TS_CASTER_UNIFORM_COUNT] = {
    "uModelMatrixRow0",         "uModelMatrixRow1",           "uModelMatrixRow2",
    "uShadowDepthRow",          "uAlphaTexCoordS",            "uAlphaTexCoordT",
    "uCoverageTexCoordS",       "uCoverageTexCoordT",         "uStageColor",
    "uOpacitySourceMode",       "uVertexColorMode",           "uVertexAlphaParams",
    "uCoverageStageColor",      "uCoverageSourceMode",        "uCoverageVertexColorMode",
    "uCoverageVertexAlphaParams", "uCoverageAlphaTestRef",    "uCoverageAlphaTestMode",
    "uCoverageAlphaTestEnabled", "uTranslucentMinAlpha",      "uAlphaMap",
    "uCoverageMap",
};

// The placeholder takes the name of the extension that lets a vertex shader choose the layer. The
// define selects the layered code in the vertex source, which BuildCasterProgram first checks for
// that very word.
const char rb_pointShadowLayeredPrologueFormat[] = "#extension %s : require\n#define VELMOR_POINT_SHADOW_LAYERED 1\n";
const char rb_pointShadowCasterDepthPrologue[] = "#define VELMOR_POINT_SHADOW_CASTER_DEPTH 1\n";

namespace {

const float casterIdentityS[4] = {1.0f, 0.0f, 0.0f, 0.0f};
const float casterIdentityT[4] = {0.0f, 1.0f, 0.0f, 0.0f};

// Uniform calls act on the program bound at that moment, so the record whose location is passed
// must be the bound one. A location of -1, for a name the linker dropped or never found, is
// skipped.
void Uniform1(int location, float value) {
	if (location >= 0) {
		glUniform1fARB(location, value);
	}
}

void Uniform2(int location, float x, float y) {
	if (location >= 0) {
		glUniform2fARB(location, x, y);
	}
}

void Uniform4(int location, const float *v) {
	if (location >= 0) {
		glUniform4fARB(location, v[0], v[1], v[2], v[3]);
	}
}

// Row i of a column-major matrix.
void ModelRow(int location, const float *m, int row, bool always = false) {
	// GL ignores a uniform call at location -1, so "always" changes whether the call is made, not
	// what the shader receives. For row 1 the elements sent are m[1], m[5], m[9] and m[13], the
	// last being the y translation.
	if (always || location >= 0) {
		glUniform4fARB(location, m[row], m[4 + row], m[8 + row], m[12 + row]);
	}
}

float StageRegister(const float *registers, int index) {
	// Missing registers or a negative index read as 0, so a condition taken this way counts as off
	// and an alpha scale as fully faded. The upper end of the index is not checked here.
	return registers != nullptr && index >= 0 ? registers[index] : 0.0f;
}

// -1 for GL_LESS, 0 for GL_EQUAL, 1 for any other comparison (the material default is GL_GREATER).
float AlphaTestMode(const shaderStage_t *stage) {
	return stage->alphaFunc == GL_LESS ? -1.0f : (stage->alphaFunc == GL_EQUAL ? 0.0f : 1.0f);
}

// A stage takes part only if it has an alpha test and its condition register is nonzero this
// frame.
bool EnabledAlphaStage(const shaderStage_t *stage, const float *registers) {
	return stage->hasAlphaTest && StageRegister(registers, stage->conditionRegister) != 0.0f;
}

// Null is accepted because a caster may have no index cache and draw from its index array in
// memory. Temporary entries are left untouched.
void TouchCache(vertCache_s *entry) {
	if (entry != nullptr && entry->state != VCS_TEMPORARY) {
		vertexCache.Touch(entry);
	}
}

// The buffer has to be bound before the pointer calls that follow, since GL records the current
// array buffer in each of them. The returned base is what the attribute offsets are added to.
const unsigned char *BindCacheArrays(const vertCache_s *cache) {
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(cache->bufferName));
	return static_cast<const unsigned char *>(vertexCache.Position(cache));
}

// Bound again: a draw in between may have changed the array binding.
void TexCoordArray(const vertCache_s *cache) {
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert),
	                  R_VertexCacheOffset(vertexCache.Position(cache), offsetof(kaDrawVert, st)));
}

const char *MaterialName(const kaMaterial *material) {
	return material != nullptr ? material->GetName() : "<null>";
}

} // namespace

/*
==============================================================
	Cull application
==============================================================
*/

int RB_ShadowMapApplyCasterCull(const kaMaterial *material, const srfTriangles_s *geometry, const float *modelMatrix) {
	// Without a material the cull type is 0, and without geometry the rules get null bounds and an
	// unsealed hull. The rules then pick the faces from these, the light, the culling mode and the
	// winding flag.
	const int cullType = material != nullptr ? int(material->GetCullType()) : 0;
	const bool sealed = geometry != nullptr && geometry->closedHull;
	const float *boundsMin = geometry != nullptr ? &geometry->bounds[0].x : nullptr;
	const float *boundsMax = geometry != nullptr ? &geometry->bounds[1].x : nullptr;
	const int faces = R_ShadowMapCasterFaces(R_ShadowMapCasterCullingMode(), backEnd.vLight,
	                                         g_shadowMapCasterWindingMirrored, geometry != nullptr, sealed, modelMatrix,
	                                         boundsMin, boundsMax, cullType);
	if (faces == SHADOW_CASTER_CULL_FRONT || faces == SHADOW_CASTER_CULL_BACK) {
		const int wanted = faces == SHADOW_CASTER_CULL_FRONT ? GL_FRONT : GL_BACK;
		// Consecutive casters with the same culling cost no GL calls. The face choice is still
		// returned, because the point chain derives its turned-away offset from it even when
		// nothing was sent.
		if (g_shadowMapCasterCullApplied == wanted) {
			return faces;
		}
		g_shadowMapCasterCullApplied = wanted;
		glEnable(GL_CULL_FACE);
		glCullFace(GLenum(wanted));
		return faces;
	}
	// Any answer other than front or back means both sides are drawn. A remembered -1 also gets
	// here, so the first two-sided caster really does switch culling off.
	if (g_shadowMapCasterCullApplied != 0) {
		g_shadowMapCasterCullApplied = 0;
		glDisable(GL_CULL_FACE);
	}
	return faces;
}

// Sends the bias for casters drawn by their turned-away faces and 0 for the others. Only a change
// reaches GL: three casters with flags true, true, false cause two uploads when the offset is
// nonzero. The point caster program must be bound, because the value is remembered as sent.
void RB_PointShadowMapApplyTurnedAwayOffset(bool turnedAway) {
	const float offset = turnedAway ? g_pointShadowCasterTurnedAwayOffset : 0.0f;
	if (offset == g_pointShadowCasterTurnedAwayApplied) {
		return;
	}
	g_pointShadowCasterTurnedAwayApplied = offset;
	Uniform1(g_pointShadowCasterProgram.uniforms[PS_CASTER_TURNED_AWAY_OFFSET], offset);
}

/*
==============================================================
	Draw data and skip reports
==============================================================
*/

void RB_ShadowMapReportCasterSkip(const drawSurf_s *surface, const srfTriangles_s *geometry, const char *reason) {
	// Needs a report level of at least 2 and the per-frame flag, so skips in ordinary frames cost
	// just this test.
	if (r_shadowMapReport.GetInteger() <= 1 || !g_shadowMapReportThisFrame) {
		return;
	}
	const viewLight_s *light = backEnd.vLight;
	// When the skip comes before the geometry was resolved, the counts fall back to the surface's
	// own triangles, or to 0 if it has none.
	const srfTriangles_s *counted = geometry != nullptr ? geometry : (surface != nullptr ? surface->triangles : nullptr);
	common->Printf("SM caster-skip light='%s' type=%s surf='%s' reason=%s verts=%d indexes=%d\n",
	               MaterialName(light != nullptr ? light->lightMaterial : nullptr),
	               light != nullptr && light->isPoint ? "point" : "projected",
	               MaterialName(surface != nullptr ? surface->surfMaterial : nullptr), reason != nullptr ? reason : "",
	               counted != nullptr ? counted->numVerts : 0, counted != nullptr ? counted->numIndexes : 0);
}

// Both outputs are cleared first and written together at the end, so after a false return they are
// null and never half filled. On success the geometry has vertices and indexes, a vertex cache
// exists, and indexes are available from a cache or from memory.
bool RB_ShadowMapResolveCasterDrawData(const drawSurf_s *surface, srfTriangles_s *&geometry, vertCache_s *&ambientCache) {
	geometry = nullptr;
	ambientCache = nullptr;
	if (surface == nullptr || surface->triangles == nullptr) {
		RB_ShadowMapReportCasterSkip(surface, nullptr, "no-geometry");
		return false;
	}
	// The front end's geometry records are shared; the back end only creates a missing cache on them.
	srfTriangles_s *own = const_cast<srfTriangles_s *>(surface->triangles);
	// A surface that refers to a source surface is drawn from that one, so counts, indexes and
	// bounds must afterwards be read from the returned geometry, not from surface->triangles.
	srfTriangles_s *g = own->sourceSurface != nullptr ? own->sourceSurface : own;
	if (g->numVerts <= 0 || g->numIndexes <= 0) {
		RB_ShadowMapReportCasterSkip(surface, g, "empty-geometry");
		return false;
	}
	vertCache_s *cache = g->vertexCacheEntry;
	if (cache == nullptr) {
		if (g->verts == nullptr) {
			RB_ShadowMapReportCasterSkip(surface, g, "no-vertex-data");
			return false;
		}
		// A missing cache is built on demand from the vertices in memory, which is why their
		// absence is ruled out first.
		if (!R_CreateAmbientCache(g, false)) {
			RB_ShadowMapReportCasterSkip(surface, g, "ambient-cache-create-failed");
			return false;
		}
		// The cache is looked for on the source geometry and then on the surface's own record.
		// Creation reporting success is not taken as proof that either has one.
		cache = g->vertexCacheEntry != nullptr ? g->vertexCacheEntry : own->vertexCacheEntry;
		if (cache == nullptr) {
			RB_ShadowMapReportCasterSkip(surface, g, "no-ambient-cache");
			return false;
		}
	}
	if (g->indexCacheEntry == nullptr && g->indexes == nullptr) {
		RB_ShadowMapReportCasterSkip(surface, g, "no-index-data");
		return false;
	}
	geometry = g;
	ambientCache = cache;
	return true;
}

/*
==============================================================
	Opaque chains
==============================================================
*/

namespace {

// Eight corners against the cascade's side planes: true only when every corner lies beyond one of
// them. A corner at or behind the projection's w = 1e-5 cannot be judged and draws the caster.
bool CasterOutsideCascade(const float *modelMatrix, const kaBounds &bounds, const kaPlane planes[4]) {
	// One bit for each side plane, all set at first. Every corner keeps only the bits of planes it
	// lies beyond, so a bit that survives all eight corners names a plane with the whole box
	// outside it.
	int mask = 15;
	for (int i = 0; i < 8; i++) {
		// The bits of i choose minimum or maximum on each axis: i = 5 is binary 101 and takes the
		// maximum x, minimum y and maximum z.
		const kaVec3 local(bounds[i & 1].x, bounds[(i >> 1) & 1].y, bounds[(i >> 2) & 1].z);
		kaVec3 p;
		R_LocalPointToGlobal(modelMatrix, local, p);
		const float w = planes[3].Distance(p);
		if (w <= 1e-5f) {
			return false;
		}
		const float x = planes[0].Distance(p);
		const float y = planes[1].Distance(p);
		// With w = 2, a corner at x = -3, y = 0 gives code 1, and one at x = 3, y = 0 gives code
		// 2. Together they clear the mask, so a box that spans the cascade is drawn although no
		// corner is inside. The test may keep a caster that is really outside, but does not drop
		// one that might be visible.
		const int code = (x < -w ? 1 : (x > w ? 2 : 0)) | (y < -w ? 4 : (y > w ? 8 : 0));
		mask &= code;
		if (mask == 0) {
			return false;
		}
	}
	return true;
}

// A caster's space made current, once per run of surfaces in it: the winding, the matrix (through
// the cube face's view for a point map), the model rows and, for a projected map, the depth row in
// the space's coordinates.
void EnterCasterSpace(const viewEntity_s *space, const float *faceViewMatrix, const int *modelRows, bool alwaysRows,
                      int depthRow, const kaPlane *depthPlane) {
	// A match skips the matrix and uniforms too, not just the winding. A caller that changes the
	// program, the cube face or the cascade must therefore reset backEnd.currentSpace before the
	// chain, or the first surfaces could draw with the previous pass's values.
	if (space == backEnd.currentSpace) {
		return;
	}
	backEnd.currentSpace = space;
	RB_SetSurfaceWinding(space);
	const float *m = space->modelMat;
	if (faceViewMatrix != nullptr) {
		float modelView[16];
		myGlMultMatrix(m, faceViewMatrix, modelView);
		glLoadMatrixf(modelView);
	} else {
		// For a projected map the model view holds the model matrix alone; the light's clip
		// transform has to be in the projection matrix already.
		glLoadMatrixf(m);
	}
	for (int row = 0; row < 3; row++) {
		ModelRow(modelRows[row], m, row, alwaysRows);
	}
	if (depthPlane != nullptr && depthRow >= 0) {
		kaPlane local;
		// Moving the plane into the space's coordinates lets depth be evaluated from untransformed
		// vertex positions.
		R_GlobalPlaneToLocal(m, *depthPlane, local);
		Uniform4(depthRow, local.ToFloatPtr());
	}
}

// An opaque chain's caster: its draw data and a space, or false once its skip is reported (the
// chain then fails).
bool ResolveOpaqueCaster(const drawSurf_s *surf, srfTriangles_s *&tri, vertCache_s *&cache) {
	if (!RB_ShadowMapResolveCasterDrawData(surf, tri, cache)) {
		return false;
	}
	if (surf->entity == nullptr) {
		RB_ShadowMapReportCasterSkip(surf, tri, "no-space");
		return false;
	}
	return true;
}

} // namespace

// Returns false at the first caster that can't be drawn faithfully. The casters before it are in
// the map by then, so a false result means the map is incomplete, not that it is untouched. An
// empty chain returns true.
bool RB_ShadowMapDrawCasterChain(const drawSurf_s *chain, int cascade, bool hashedAlpha) {
	const glslProgramRecord_s &program = g_shadowMapCasterProgram;
	const int *u = program.uniforms;
	// Keeps the plane lookup in range: a cascade of -1 uses 0, and one past the end uses the last.
	const int k = cascade < 0 ? 0 : (cascade > SHADOW_MAP_MAX_CASCADES - 1 ? SHADOW_MAP_MAX_CASCADES - 1 : cascade);
	const kaPlane *planes = g_projectedShadowMapState.projectedClipPlanes[k];
	const int modelRows[3] = {u[SM_CASTER_MODEL_ROW0], u[SM_CASTER_MODEL_ROW0 + 1], u[SM_CASTER_MODEL_ROW0 + 2]};
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		srfTriangles_s *tri = nullptr;
		vertCache_s *cache = nullptr;
		if (!ResolveOpaqueCaster(surf, tri, cache)) {
			return false;
		}
		const viewEntity_s *space = surf->entity;
		const float *m = space->modelMat;
		// A single cascade skips the test. Bounds whose minimum x exceeds the maximum hold no box
		// to judge, so such a caster is drawn. The test precedes the statistics and cache touches,
		// so a rejected caster costs neither.
		if (g_projectedShadowMapState.cascadeCount > 1 && tri->bounds[0].x <= tri->bounds[1].x &&
		    CasterOutsideCascade(m, tri->bounds, planes)) {
			continue;
		}
		// Counted once per caster, however many alpha stages draw it below.
		g_shadowMapStats.casterDraws++;
		g_shadowMapStats.casterIndexes += tri->numIndexes;
		TouchCache(cache);
		TouchCache(tri->indexCacheEntry);
		EnterCasterSpace(space, nullptr, modelRows, false, u[SM_CASTER_SHADOW_DEPTH_ROW], &planes[2]);
		const kaMaterial *material = surf->surfMaterial;
		RB_ShadowMapApplyCasterCull(material, tri, m);
		const unsigned char *base = BindCacheArrays(cache);
		glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));

		if (material == nullptr || material->Coverage() != COVERAGE_PERFORATED) {
			RB_DrawElementsWithCounters(tri);
			continue;
		}
		// A perforated material the program can't handle is drawn solid, unless its holes can't be
		// reproduced at all. In that case the chain fails, rather than casting a solid shadow for
		// a surface with holes.
		if (!RB_ShadowMapCanProgramPerforatedCaster(surf)) {
			if (RB_ShadowMapPerforatedCoverageUnreproducible(surf)) {
				RB_ShadowMapReportCasterSkip(surf, tri, "unsupported-alpha-stencil-fallback");
				return false;
			}
			RB_DrawElementsWithCounters(tri);
			continue;
		}
		const float *registers = surf->registers;
		if (registers == nullptr) {
			RB_DrawElementsWithCounters(tri);
			continue;
		}
		Uniform1(u[SM_CASTER_ALPHA_TEST_ENABLED], 1.0f);
		Uniform1(u[SM_CASTER_ALPHA_HASH_ENABLED], hashedAlpha ? 1.0f : 0.0f);
		Uniform1(u[SM_CASTER_ALPHA_HASH_STABLE], r_shadowMapStableAlphaHash.GetBool() ? 1.0f : 0.0f);
		TexCoordArray(cache);
		bool alphaStageSeen = false;
		for (int i = 0; i < material->GetNumStages(); i++) {
			const shaderStage_t *stage = material->GetStage(i);
			if (!EnabledAlphaStage(stage, registers)) {
				continue;
			}
			// Set before the scale test on purpose. A stage that is enabled but faded to alpha 0
			// draws nothing and still counts as seen, so the caster leaves no shadow. Only a
			// material without any enabled alpha stage reaches the solid draw after the loop.
			alphaStageSeen = true;
			const float alphaScale = StageRegister(registers, stage->colorRegisters[3]);
			if (alphaScale <= 0.0f) {
				continue;
			}
			Uniform1(u[SM_CASTER_ALPHA_REF], StageRegister(registers, stage->alphaTestRegister));
			Uniform1(u[SM_CASTER_ALPHA_TEST_MODE], AlphaTestMode(stage));
			Uniform1(u[SM_CASTER_ALPHA_SCALE], alphaScale);
			RB_ShadowMapSetTexCoordUniforms(u[SM_CASTER_ALPHA_TEXCOORD_S], u[SM_CASTER_ALPHA_TEXCOORD_T], registers,
			                                stage);
			RB_BindVariableStageImage(&stage->texture, registers);
			RB_DrawElementsWithCounters(tri);
		}
		glDisableClientState(GL_TEXTURE_COORD_ARRAY);
		GL_SelectTexture(0);
		RB_ShadowMapSetTexCoordUniforms(u[SM_CASTER_ALPHA_TEXCOORD_S], u[SM_CASTER_ALPHA_TEXCOORD_T], nullptr, nullptr);
		// The uniform keeps its value between draws, so leaving it at 1 would alpha-test the next
		// opaque caster, and also the solid draw below.
		Uniform1(u[SM_CASTER_ALPHA_TEST_ENABLED], 0.0f);
		if (!alphaStageSeen) {
			RB_DrawElementsWithCounters(tri);
		}
	}
	return true;
}

// The point caster program must be bound. The rows are restored after an alpha-tested caster so
// that its texture matrix doesn't carry over to later draws.
void RB_PointShadowMapSetAlphaTexCoordIdentity() {
	const int *u = g_pointShadowCasterProgram.uniforms;
	Uniform4(u[PS_CASTER_ALPHA_TEXCOORD_S], casterIdentityS);
	Uniform4(u[PS_CASTER_ALPHA_TEXCOORD_T], casterIdentityT);
}

bool RB_PointShadowMapDrawCasterChain(const drawSurf_s *chain, const float *faceViewMatrix, int face) {
	if (chain == nullptr) {
		// An empty chain succeeds even without a face matrix; the missing face is a failure only
		// when there is something to draw.
		return true;
	}
	if (faceViewMatrix == nullptr) {
		return false; // no face to draw into
	}
	const int *u = g_pointShadowCasterProgram.uniforms;
	const int modelRows[3] = {u[PS_CASTER_MODEL_ROW0], u[PS_CASTER_MODEL_ROW0 + 1], u[PS_CASTER_MODEL_ROW0 + 2]};
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		srfTriangles_s *tri = nullptr;
		vertCache_s *cache = nullptr;
		if (!ResolveOpaqueCaster(surf, tri, cache)) {
			return false;
		}
		const viewEntity_s *space = surf->entity;
		const float *m = space->modelMat;
		// The face number serves this rejection alone, while the transform comes from
		// faceViewMatrix, so the two must describe the same cube face. Without a current light, or
		// with inverted bounds, the caster is drawn untested.
		if (tri->bounds[0].x <= tri->bounds[1].x && backEnd.vLight != nullptr &&
		    R_ShadowMapCasterOutsidePointFace(backEnd.vLight, m, &tri->bounds[0].x, &tri->bounds[1].x, face)) {
			continue;
		}
		TouchCache(cache);
		TouchCache(tri->indexCacheEntry);
		// No depth plane is passed: a cube face needs the model rows and the face's view, not a
		// cascade's depth row.
		EnterCasterSpace(space, faceViewMatrix, modelRows, true, -1, nullptr);
		const kaMaterial *material = surf->surfMaterial;
		const int faces = RB_ShadowMapApplyCasterCull(material, tri, m);
		// Follows the cull choice, since the same drawn faces may be turned towards or away from
		// the light depending on the winding and the model matrix.
		RB_PointShadowMapApplyTurnedAwayOffset(
		    R_ShadowMapCasterFacesTurnedAway(faces, g_shadowMapCasterWindingMirrored, m));
		const unsigned char *base = BindCacheArrays(cache);
		glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));

		if (material == nullptr || material->Coverage() != COVERAGE_PERFORATED) {
			RB_DrawElementsWithCounters(tri);
			continue;
		}
		if (!RB_ShadowMapCanProgramPerforatedCaster(surf)) {
			if (RB_ShadowMapPerforatedCoverageUnreproducible(surf)) {
				return false;
			}
			RB_DrawElementsWithCounters(tri);
			continue;
		}
		const float *registers = surf->registers;
		if (registers == nullptr) {
			RB_DrawElementsWithCounters(tri);
			continue;
		}
		if (material->GetNumStages() == 0) {
			Uniform1(u[PS_CASTER_ALPHA_TEST_ENABLED], 0.0f);
			glDisableClientState(GL_TEXTURE_COORD_ARRAY);
			GL_SelectTexture(0);
			RB_PointShadowMapSetAlphaTexCoordIdentity();
			RB_DrawElementsWithCounters(tri);
			continue;
		}
		bool alphaStageSeen = false;
		for (int i = 0; i < material->GetNumStages(); i++) {
			const shaderStage_t *stage = material->GetStage(i);
			if (!EnabledAlphaStage(stage, registers)) {
				continue;
			}
			alphaStageSeen = true;
			const float alphaScale = StageRegister(registers, stage->colorRegisters[3]);
			// These stages are passed over after being marked as seen, so a caster whose enabled
			// alpha stages all lack an image or use generated coordinates is not drawn at all.
			if (alphaScale <= 0.0f || (stage->texture.image == nullptr && stage->texture.cinematic == nullptr) ||
			    stage->texture.texgen != TEXGEN_EXPLICIT) {
				continue;
			}
			TexCoordArray(cache);
			float s[4] = {1.0f, 0.0f, 0.0f, 0.0f};
			float t[4] = {0.0f, 1.0f, 0.0f, 0.0f};
			if (stage->texture.hasMatrix) {
				float matrix[16];
				RB_GetShaderTextureMatrix(registers, &stage->texture, matrix);
				for (int c = 0; c < 4; c++) {
					// Picks the first two rows of a column-major matrix. With 2 at matrix[0], 0.5
					// at matrix[12] and zeros at 4 and 8, s becomes {2, 0, 0, 0.5}, which doubles
					// the coordinate and shifts it by half.
					s[c] = matrix[c * 4];
					t[c] = matrix[c * 4 + 1];
				}
			}
			Uniform4(u[PS_CASTER_ALPHA_TEXCOORD_S], s);
			Uniform4(u[PS_CASTER_ALPHA_TEXCOORD_T], t);
			Uniform1(u[PS_CASTER_ALPHA_REF], StageRegister(registers, stage->alphaTestRegister));
			Uniform1(u[PS_CASTER_ALPHA_TEST_MODE], AlphaTestMode(stage));
			Uniform1(u[PS_CASTER_ALPHA_SCALE], alphaScale);
			Uniform1(u[PS_CASTER_ALPHA_TEST_ENABLED], 1.0f);
			Uniform1(u[PS_CASTER_ALPHA_HASH_ENABLED], r_shadowMapHashedAlpha.GetBool() ? 1.0f : 0.0f);
			Uniform1(u[PS_CASTER_ALPHA_HASH_STABLE], r_shadowMapStableAlphaHash.GetBool() ? 1.0f : 0.0f);
			RB_BindVariableStageImage(&stage->texture, registers);
			RB_DrawElementsWithCounters(tri);
			Uniform1(u[PS_CASTER_ALPHA_TEST_ENABLED], 0.0f);
			glDisableClientState(GL_TEXTURE_COORD_ARRAY);
			GL_SelectTexture(0);
		}
		// Repeats the per-stage cleanup because the loop may have skipped every stage. The solid
		// draw below relies on the test being off.
		Uniform1(u[PS_CASTER_ALPHA_TEST_ENABLED], 0.0f);
		glDisableClientState(GL_TEXTURE_COORD_ARRAY);
		GL_SelectTexture(0);
		RB_PointShadowMapSetAlphaTexCoordIdentity();
		if (!alphaStageSeen) {
			RB_DrawElementsWithCounters(tri);
		}
	}
	return true;
}

/*
==============================================================
	Translucent moment chains
==============================================================
*/

namespace {

// Where one translucent record keeps the uniforms both chains set: the list from the alpha rows
// to the coverage map, which both records hold in the same order.
struct translucentUniforms_t {
	const int *u;
	int first; // the record's index of "uAlphaTexCoordS"
	// For the projected record this is simply u[translucentIndex]. For the point record the same
	// distance is kept from its own start: the stage colour lies four places after the first alpha
	// row, so it is read from u[first + 4].
	int At(int translucentIndex) const { return u[first + translucentIndex - TS_CASTER_ALPHA_TEXCOORD_S]; }
};

// The pairs act as scale and bias on the vertex value. For 0.25, modulate gives 0.25, inverse
// modulate gives 0.75, and ignoring it gives 1. A null stage is treated as ignore.
void VertexColourUniforms(const shaderStage_t *stage, int modeLocation, int paramsLocation) {
	const stageVertexColor_t mode = stage != nullptr ? stage->vertexColor : VERTEX_COLOR_IGNORE;
	Uniform1(modeLocation, float(int(mode)));
	if (mode == VERTEX_COLOR_MODULATE) {
		Uniform2(paramsLocation, 1.0f, 0.0f);
	} else if (mode == VERTEX_COLOR_INVERSE_MODULATE) {
		Uniform2(paramsLocation, -1.0f, 1.0f);
	} else {
		Uniform2(paramsLocation, 0.0f, 1.0f);
	}
}

void IdentityRows(int sLocation, int tLocation) {
	Uniform4(sLocation, casterIdentityS);
	Uniform4(tLocation, casterIdentityT);
}

// Draws the stages of one surface that throw a translucent shadow; true when one was drawn.
bool DrawTranslucentStages(const drawSurf_s *surf, const srfTriangles_s *tri, const translucentUniforms_t &t) {
	// The material and registers must not be null, which DrawTranslucentChain checks. The arrays
	// and the space must be set already, since each qualifying stage only changes uniforms and
	// images and redraws the same triangles.
	const kaMaterial *material = surf->surfMaterial;
	const float *registers = surf->registers;
	const shaderStage_t *materialCoverage = RB_FindTranslucentShadowCoverageStage(material, registers);
	const float minAlpha = r_shadowMapTranslucentMinAlpha.GetFloat();
	bool drawn = false;
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (StageRegister(registers, stage->conditionRegister) == 0.0f) {
			continue;
		}
		const translucentShadowStageMode_t mode = RB_TranslucentShadowStageMode(stage);
		if (mode == TRANSLUCENT_SHADOW_STAGE_NONE) {
			continue;
		}
		// A stage that can supply its own coverage uses itself; the others share the one found for
		// the whole material, which may be null.
		const shaderStage_t *coverage =
		    RB_TranslucentShadowStageCanProvideCoverage(stage, registers) ? stage : materialCoverage;
		const float opacity = RB_TranslucentShadowStageOpacityScale(stage, registers, mode);
		const float coverageScale = RB_TranslucentShadowCoverageScale(coverage, registers);
		// Equality also skips: with a minimum of 0.125, an opacity of 0.5 and a coverage of 0.25
		// give exactly 0.125 and are dropped. With a minimum of 0, a stage that contributes
		// nothing is still left out.
		if (minAlpha >= coverageScale * opacity) {
			continue;
		}
		float colour[4];
		RB_TranslucentShadowStageColor(stage, registers, colour);
		Uniform4(t.At(TS_CASTER_STAGE_COLOR), colour);
		// The mode without a shadow was skipped above, so the remaining ones are sent shifted down
		// by one.
		Uniform1(t.At(TS_CASTER_OPACITY_SOURCE_MODE), float(int(mode) - 1));
		VertexColourUniforms(stage, t.At(TS_CASTER_VERTEX_COLOR_MODE), t.At(TS_CASTER_VERTEX_ALPHA_PARAMS));
		float coverageColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
		if (coverage != nullptr) {
			RB_TranslucentShadowStageColor(coverage, registers, coverageColour);
		}
		Uniform4(t.At(TS_CASTER_COVERAGE_STAGE_COLOR), coverageColour);
		// 0 stands for no coverage stage, 1 for coverage from alpha, and 2 for the other kinds. A
		// coverage stage with an alpha test takes 1 whatever its own mode is.
		const float coverageSource =
		    coverage == nullptr ? 0.0f
		    : (RB_TranslucentShadowStageMode(coverage) == TRANSLUCENT_SHADOW_STAGE_ALPHA || coverage->hasAlphaTest)
		        ? 1.0f
		        : 2.0f;
		Uniform1(t.At(TS_CASTER_COVERAGE_SOURCE_MODE), coverageSource);
		VertexColourUniforms(coverage, t.At(TS_CASTER_COVERAGE_VERTEX_COLOR_MODE),
		                     t.At(TS_CASTER_COVERAGE_VERTEX_ALPHA_PARAMS));
		const bool coverageTest = coverage != nullptr && coverage->hasAlphaTest;
		// Sent for untested stages as well, with neutral values, because uniforms persist and a
		// previous stage's reference or mode would otherwise remain.
		Uniform1(t.At(TS_CASTER_COVERAGE_ALPHA_TEST_ENABLED), coverageTest ? 1.0f : 0.0f);
		Uniform1(t.At(TS_CASTER_COVERAGE_ALPHA_TEST_REF),
		         coverageTest ? StageRegister(registers, coverage->alphaTestRegister) : 0.0f);
		Uniform1(t.At(TS_CASTER_COVERAGE_ALPHA_TEST_MODE), coverageTest ? AlphaTestMode(coverage) : 1.0f);
		if (mode == TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT) {
			IdentityRows(t.At(TS_CASTER_ALPHA_TEXCOORD_S), t.At(TS_CASTER_ALPHA_TEXCOORD_T));
		} else {
			RB_ShadowMapSetTexCoordUniforms(t.At(TS_CASTER_ALPHA_TEXCOORD_S), t.At(TS_CASTER_ALPHA_TEXCOORD_T),
			                                registers, stage);
		}
		GL_SelectTexture(0);
		RB_BindVariableStageImage(&stage->texture, registers);
		if (coverage != nullptr) {
			RB_ShadowMapSetTexCoordUniforms(t.At(TS_CASTER_COVERAGE_TEXCOORD_S), t.At(TS_CASTER_COVERAGE_TEXCOORD_T),
			                                registers, coverage);
			GL_SelectTexture(1);
			RB_BindVariableStageImage(&coverage->texture, registers);
		} else {
			IdentityRows(t.At(TS_CASTER_COVERAGE_TEXCOORD_S), t.At(TS_CASTER_COVERAGE_TEXCOORD_T));
			// Unit 0 carries the stage's image and unit 1 the coverage image. Without coverage,
			// white replaces whatever an earlier stage left on unit 1.
			GL_SelectTexture(1);
			if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
				globalImages->whiteImage->Bind();
			}
		}
		GL_SelectTexture(0);
		RB_DrawElementsWithCounters(tri);
		drawn = true;
	}
	return drawn;
}

// Both translucent chains; faceViewMatrix null for the projected one.
void DrawTranslucentChain(const drawSurf_s *chain, int cascade, const float *faceViewMatrix) {
	const bool point = faceViewMatrix != nullptr;
	const glslProgramRecord_s &program = point ? g_pointTranslucentShadowCasterProgram : g_translucentShadowCasterProgram;
	const translucentUniforms_t t = {program.uniforms, point ? int(PT_CASTER_ALPHA_TEXCOORD_S)
	                                                         : int(TS_CASTER_ALPHA_TEXCOORD_S)};
	const int k = cascade < 0 ? 0 : (cascade > SHADOW_MAP_MAX_CASCADES - 1 ? SHADOW_MAP_MAX_CASCADES - 1 : cascade);
	// Locations of -1 make EnterCasterSpace skip the model rows, which only the point program
	// gets. The projected program gets the depth row in their place.
	int modelRows[3] = {-1, -1, -1};
	for (int row = 0; point && row < 3; row++) {
		modelRows[row] = program.uniforms[PT_CASTER_MODEL_ROW0 + row];
	}
	// Both arrays stay on for the whole chain, because every caster here supplies texture
	// coordinates and colours. They are switched off after the loop, along with the coverage image
	// and the texture rows.
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glEnableClientState(GL_COLOR_ARRAY);
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		srfTriangles_s *tri = nullptr;
		vertCache_s *cache = nullptr;
		if (!RB_ShadowMapResolveCasterDrawData(surf, tri, cache)) {
			continue;
		}
		const viewEntity_s *space = surf->entity;
		// Checked before the space is entered, since the matrix, the material's stages and the
		// registers are all read without further null tests.
		if (space == nullptr || surf->surfMaterial == nullptr || surf->registers == nullptr) {
			RB_ShadowMapReportCasterSkip(surf, tri, "translucent-missing-shader");
			continue;
		}
		TouchCache(cache);
		TouchCache(tri->indexCacheEntry);
		const int depthRow = point ? -1 : program.uniforms[TS_CASTER_SHADOW_DEPTH_ROW];
		EnterCasterSpace(space, faceViewMatrix, modelRows, false, depthRow,
		                 &g_projectedShadowMapState.projectedClipPlanes[k][2]);
		const unsigned char *base = BindCacheArrays(cache);
		glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
		glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
		glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, color)));
		// False covers two cases: no stage of a suitable kind was enabled, or every such stage
		// fell to the minimum alpha.
		if (!DrawTranslucentStages(surf, tri, t)) {
			RB_ShadowMapReportCasterSkip(surf, tri, "no-translucent-shadow-stage");
		}
	}
	glDisableClientState(GL_COLOR_ARRAY);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	GL_SelectTexture(1);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	GL_SelectTexture(0);
	IdentityRows(t.At(TS_CASTER_ALPHA_TEXCOORD_S), t.At(TS_CASTER_ALPHA_TEXCOORD_T));
	IdentityRows(t.At(TS_CASTER_COVERAGE_TEXCOORD_S), t.At(TS_CASTER_COVERAGE_TEXCOORD_T));
}

} // namespace

// The translucent chains never fail: a surface that cannot be drawn is skipped. They add moments and
// write no depth, so they answer false: a depth pass that counts its casters as drawn (the shared
// stream's) must not take a translucent caster's depth as drawn.
bool RB_ShadowMapDrawTranslucentCasterChain(const drawSurf_s *chain, int cascade) {
	DrawTranslucentChain(chain, cascade, nullptr);
	return false;
}

// Without a face matrix it has to stop here, because DrawTranslucentChain would take null as a
// request for the projected program. The cascade of 0 only gives a valid index; the depth row is
// not sent for a point map.
bool RB_PointShadowMapDrawTranslucentCasterChain(const drawSurf_s *chain, const float *faceViewMatrix) {
	if (faceViewMatrix != nullptr) {
		DrawTranslucentChain(chain, 0, faceViewMatrix);
	}
	return false;
}

/*
==============================================================
	Depth offset and translucent gates
==============================================================
*/

void RB_ShadowMapSetCasterDepthOffsetUniform(int location) {
	// Sends the slope factor and the constant offset as a pair, or two zeros in debug mode 10. An
	// offset setting of 8 becomes about 4.77e-7. The program that owns the location must be bound.
	if (location < 0) {
		return;
	}
	if (r_shadowMapDebugMode.GetInteger() == 10) {
		glUniform2fARB(location, 0.0f, 0.0f);
		return;
	}
	// The constant offset is given in units of 2^-24 of the depth range.
	glUniform2fARB(location, r_shadowMapPolygonFactor.GetFloat(), r_shadowMapPolygonOffset.GetFloat() * 5.9604645e-8f);
}

// "More than 8" asks for at least nine texture units of either kind, and "more than 2" for at
// least three draw buffers and colour attachments, one for each of the three moment images.
bool RB_TranslucentShadowMomentsSupported() {
	return r_shadowMapTranslucentMoments.GetBool() && RB_GLSLShaderObjectsAvailable() && glConfig.maxTextureUnits > 8 &&
	       glConfig.maxTextureImageUnits > 8 && glConfig.maxDrawBuffers > 2 && glConfig.maxColorAttachments > 2;
}

// Hardware support is not enough: the pass must also be marked ready and all three moment images
// exist.
bool RB_ProjectedTranslucentShadowEnabled() {
	return RB_TranslucentShadowMomentsSupported() && g_projectedTranslucentShadowPassReady &&
	       g_translucentShadowMomentImages[0] != nullptr && g_translucentShadowMomentImages[1] != nullptr &&
	       g_translucentShadowMomentImages[2] != nullptr;
}

bool RB_PointTranslucentShadowEnabled() {
	return RB_TranslucentShadowMomentsSupported() && g_pointTranslucentShadowPassReady &&
	       g_pointTranslucentShadowMomentImages[0] != nullptr && g_pointTranslucentShadowMomentImages[1] != nullptr &&
	       g_pointTranslucentShadowMomentImages[2] != nullptr;
}

/*
==============================================================
	Program builds
==============================================================
*/

namespace {

struct casterProgramBuild_t {
	const char *base;
	const char *const *uniformNames;
	// How many names are looked up, from the start of the list. It must not exceed the list or the
	// record's uniform array.
	int uniformCount;
	const char *sourceKind; // "Couldn't load %s GLSL sources '%s' and '%s'"
	bool layered;           // the point caster's layered variant
	bool depthCompare;      // the point caster's fragment shader gets the caster-depth define
};

// A build that could not be completed: no objects, tried again at the next call.
bool CasterBuildFailed(glslProgramRecord_s &record) {
	// The generation is recorded, but the loaders also require a nonzero program before they reuse
	// a record, so a failure is not mistaken for a finished build.
	RB_FreeGLSLProgramRecord(record);
	record.loaded = false;
	record.generation = tr.glContextGeneration;
	return false;
}

// Reads, compiles and links the record's program and looks up its uniforms; the caller has freed it.
bool BuildCasterProgram(glslProgramRecord_s &record, const casterProgramBuild_t &build) {
	const kaStr vertexPath = kaStr(build.base) + ".vs";
	const kaStr fragmentPath = kaStr(build.base) + ".fs";
	std::string vertexText, fragmentText;
	if (!RB_ReadGLSLSource(vertexPath.c_str(), vertexText) || !RB_ReadGLSLSource(fragmentPath.c_str(), fragmentText)) {
		common->Warning("Couldn't load %s GLSL sources '%s' and '%s'", build.sourceKind, vertexPath.c_str(),
		                fragmentPath.c_str());
		return CasterBuildFailed(record);
	}
	// The longer extension name gives a prologue of 94 characters, which fits; snprintf would cut
	// anything past 159.
	char layeredPrologue[160] = {};
	if (build.layered) {
		// The vertex file must be written for the layered variant; the caller reports the refusal.
		if (vertexText.find('\n') == std::string::npos ||
		    vertexText.find("VELMOR_POINT_SHADOW_LAYERED") == std::string::npos) {
			return false;
		}
		// The AMD name is used without a probe of its own. If the driver lacks it, the "require"
		// line makes compilation fail and the build ends as an ordinary failure.
		const char *extension = GLCapabilityProbe_HasExtension("GL_ARB_shader_viewport_layer_array")
		                            ? "GL_ARB_shader_viewport_layer_array"
		                            : "GL_AMD_vertex_shader_layer";
		std::snprintf(layeredPrologue, sizeof(layeredPrologue), rb_pointShadowLayeredPrologueFormat, extension);
	}
	const GLhandleARB vertex =
	    RB_CompileGLSLShaderText(GL_VERTEX_SHADER_ARB, vertexText, build.layered ? layeredPrologue : nullptr);
	const GLhandleARB fragment = RB_CompileGLSLShaderText(
	    GL_FRAGMENT_SHADER_ARB, fragmentText, build.depthCompare ? rb_pointShadowCasterDepthPrologue : nullptr);
	if (vertex == 0 || fragment == 0) {
		// One of the two may have compiled. It is not in the record yet, so freeing the record
		// could not reach it, and it has to be deleted here.
		for (const GLhandleARB shader : {vertex, fragment}) {
			if (shader != 0) {
				glDeleteObjectARB(shader);
			}
		}
		return CasterBuildFailed(record);
	}
	uint32_t program = 0;
	if (RB_LinkGLSLShaderPair(vertex, fragment, build.base, &program) != GLSL_PAIR_LINKED) {
		return CasterBuildFailed(record);
	}
	// The handles enter the record only after a successful link, so a record marked as loaded
	// always has a complete program behind it.
	record.program = program;
	record.vertexShader = vertex;
	record.fragmentShader = fragment;
	record.generation = tr.glContextGeneration;
	record.loaded = true;
	for (int i = 0; i < build.uniformCount; i++) {
		// A name that is absent or optimised away gives -1, which the uniform helpers skip, so it
		// does not fail the build.
		record.uniforms[i] = glGetUniformLocationARB(program, build.uniformNames[i]);
	}
	return true;
}

} // namespace

bool RB_TranslucentShadowMapLoadCasterProgram() {
	if (!RB_GLSLShaderObjectsAvailable()) {
		return false;
	}
	glslProgramRecord_s &record = g_translucentShadowCasterProgram;
	// Handles from an earlier GL context mean nothing in the current one, so a change of
	// generation forces a rebuild even though the program number is nonzero.
	if (record.program != 0 && record.generation == tr.glContextGeneration) {
		return record.loaded;
	}
	RB_FreeGLSLProgramRecord(record);
	const casterProgramBuild_t build = {"glprogs/shadow_proj_translucent_caster",
	                                    rb_translucentShadowCasterUniformNames,
	                                    TS_CASTER_UNIFORM_COUNT,
	                                    "translucent shadow caster",
	                                    false,
	                                    false};
	if (!BuildCasterProgram(record, build)) {
		return false;
	}
	common->Printf("Loaded GLSL program '%s'\n", build.base);
	return true;
}

bool RB_PointShadowMapLoadCasterProgramVariant(bool layered) {
	if (!RB_GLSLShaderObjectsAvailable()) {
		return false;
	}
	glslProgramRecord_s &record = g_pointShadowCasterProgram;
	const bool depthCompare = RB_PointShadowMapDepthCompareEnabled();
	// The variant is part of the match. Alternating between flat and layered, or toggling depth
	// comparison, therefore frees and recompiles the program each time, so callers do best to
	// settle on one variant.
	if (record.program != 0 && record.generation == tr.glContextGeneration && record.depthCompare == depthCompare &&
	    record.layered == layered) {
		return record.loaded;
	}
	RB_FreeGLSLProgramRecord(record);
	// The flat variant has no layer uniform: it is the last of the list.
	const casterProgramBuild_t build = {"glprogs/shadow_point_caster",
	                                    rb_pointShadowCasterUniformNames,
	                                    layered ? PS_CASTER_UNIFORM_COUNT : PS_CASTER_UNIFORM_COUNT - 1,
	                                    "point shadow caster",
	                                    layered,
	                                    depthCompare};
	if (!BuildCasterProgram(record, build)) {
		return false;
	}
	// Recorded after the build, so the flags describe a program that exists and the next call can
	// compare against them.
	record.depthCompare = depthCompare;
	record.layered = layered;
	// Without this uniform there is no way to tell the shader which cube face to draw into, so a
	// layered program lacking it is refused although it linked.
	if (layered && record.uniforms[PS_CASTER_POINT_SHADOW_LAYER] < 0) {
		RB_FreeGLSLProgramRecord(record);
		return false;
	}
	common->Printf("Loaded GLSL program '%s'%s\n", build.base, layered ? " (layered cube)" : "");
	return true;
}

// Each of the four records is freed on its own, so dropping one caster program leaves the other
// three in place.
void RB_ShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_shadowMapCasterProgram);
}

void RB_TranslucentShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_translucentShadowCasterProgram);
}

void RB_PointShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_pointShadowCasterProgram);
}

void RB_PointTranslucentShadowMapFreeCasterProgram() {
	RB_FreeGLSLProgramRecord(g_pointTranslucentShadowCasterProgram);
}
