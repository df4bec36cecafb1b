/*
 * Turns the views of a scene packet into clustered lighting data: a grid of screen tiles and depth
 * slices per view, a record per light contribution, and for each cluster a list of the lights that
 * touch it. R_ModernClusteredLighting_PrepareFrame runs the build, then the uploads and the
 * metrics report. The build makes all grids first, then light records, probe bins, shadow
 * descriptors, and at last the light lists in a counting, an allocating and a filling pass. The
 * passes share one file-level frame object, so each build overwrites the one before. The path
 * flags set through R_ModernClusteredLighting_SetPath decide the capacities and whether a build
 * goes ahead.
 */
#include "renderer/modern/clustered/ClusterGrid.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "engine/common/Common.h"
#include "platform/Sys.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The single frame object that the passes work on. The accessors at the end of the file hand out
// references and pointers into it, so what they return describes the latest build.
modernClusterFrameData_s rg_clusteredLightingFrame;
rendererClusteredLightingStats_s rg_clusteredLightingStats;
bool rg_clusteredLightingAvailable = false;
bool rg_clusteredLightingInitialized = false;
// This flag and the indexed binding flag below must both hold before ClusterResetFrame grants the
// larger capacities.
bool rg_clusteredLightingShaderStorageAvailable = false;
bool rg_clusteredLightingIndexedBinding = false;
// -1 means that no grid is bound. A new build resets it, because the grid numbers of the last
// frame no longer mean anything.
int32_t rg_clusteredLightingBoundGridIndex = -1;
renderBackendCaps_s rg_clusteredLightingCaps = {};
renderFeatureSet_s rg_clusteredLightingFeatures = {};

// The text goes through "%s" so that a percent sign in it is not read as a format. Text that is
// too long is cut, and the result is terminated either way.
void ClusterSetText(char *dest, size_t size, const char *text) { std::snprintf(dest, size, "%s", text); }

void ClusterSetStatus(rendererClusteredLightingStats_s &s, const char *text) {
	ClusterSetText(s.status, sizeof(s.status), text);
}

// Guards register reads: null for missing registers, a missing material or an index outside the
// material's register count. Callers use the null both as a range test and to fall back to a
// default.
const float *ClusterRegister(const kaMaterial *material, const float *registers, int index) {
	if (registers == nullptr || material == nullptr || index < 0 || index >= material->GetNumRegisters()) {
		return nullptr;
	}
	return &registers[index];
}

float ClusterRegisterValue(const kaMaterial *material, const float *registers, int index, float otherwise) {
	const float *r = ClusterRegister(material, registers, index);
	return r != nullptr ? *r : otherwise;
}

// A stage's colour contribution: zero when its condition register is 0, else its clamped rgb registers
// times the light scale.
bool ClusterStageColor(const kaMaterial *material, const float *registers, const shaderStage_t *stage,
                       float color[3]) {
	color[0] = color[1] = color[2] = 0.0f;
	// A condition register that cannot be read counts as 0, so the stage is off.
	if (ClusterRegisterValue(material, registers, stage->conditionRegister, 0.0f) == 0.0f) {
		return false;
	}
	const float scale = r_lightScale.GetFloat();
	bool positive = false;
	for (int c = 0; c < 3; c++) {
		color[c] = std::max(0.0f, ClusterRegisterValue(material, registers, stage->colorRegisters[c], 0.0f) * scale);
		positive |= color[c] > 0.0f;
	}
	// False also for a stage that is switched on but black after clamping, which spares the caller
	// a record that would add no light.
	return positive;
}

// The material stored on the view light wins over the one in the light's definition. The result
// can be null, and callers have to allow for that.
const kaMaterial *ClusterLightMaterial(const viewLight_s &vl) {
	if (vl.lightMaterial != nullptr) {
		return vl.lightMaterial;
	}
	return vl.def != nullptr ? vl.def->parms.lightMaterial : nullptr;
}

// Splits probe lights from ordinary ones. A defaulted material does not count as a probe even if
// its probe block says present.
bool ClusterIsProbeMaterial(const kaMaterial *material) {
	return material != nullptr && material->SpecularProbe().present && (material->GetMaterialFlags() & MTL_DEFAULTED) == 0;
}

// Decides whether a light gets one record per lit stage or a single summed record. Fog, blend and
// parallel non-point lights are summed, as are lights without a definition, material, registers or
// stages. An ambient material is not excluded here.
bool ClusterPerStage(const viewLight_s &vl, const kaMaterial *material) {
	return vl.def != nullptr && material != nullptr && vl.registers != nullptr && !material->IsFogLight() &&
	       !material->IsBlendLight() && (vl.isPoint || !vl.isParallel) && material->GetNumStages() > 0;
}

// Estimates how many records a light will ask for, by the same tests the record pass uses: one for
// a summed light, otherwise the number of lit stages, which may be 0. It runs before culling and
// scissoring, so the real number can be lower.
int ClusterContributions(const viewLight_s &vl) {
	const kaMaterial *material = ClusterLightMaterial(vl);
	if (!ClusterPerStage(vl, material)) {
		return 1;
	}
	int n = 0;
	for (int i = 0; i < material->GetNumStages(); i++) {
		float color[3];
		n += ClusterStageColor(material, vl.registers, material->GetStage(i), color) ? 1 : 0;
	}
	return n;
}

// The material's kind is tested before the shape, so a fog light that is also a point light is
// classed as fog. Among the kinds, fog wins over ambient and ambient over blend. A parallel light
// that is not a point light becomes special.
rendererModernLightType_t ClusterClassify(const viewLight_s &vl, const kaMaterial *material) {
	if (material != nullptr) {
		if (material->IsFogLight()) {
			return RMLT_FOG;
		}
		if (material->IsAmbientLight()) {
			return RMLT_AMBIENT;
		}
		if (material->IsBlendLight()) {
			return RMLT_BLEND;
		}
	}
	if (vl.isPoint) {
		return RMLT_POINT;
	}
	return vl.isParallel ? RMLT_SPECIAL : RMLT_PROJECTED;
}

void ClusterViewport(const viewDef_s *view, int &width, int &height) {
	const kaScreenRect &r = view->viewportRect;
	// The rectangle's edges are inclusive, hence the + 1: left 0 and right 1279 give a width of
	// 1280. An inverted rectangle falls back to the requested size, kept at 1 or more so that
	// later divisions and clamps have a valid extent.
	if (r.right >= r.left && r.top >= r.bottom) {
		width = r.right - r.left + 1;
		height = r.top - r.bottom + 1;
	} else {
		width = std::max(1, int(view->request.width));
		height = std::max(1, int(view->request.height));
	}
}


// Copies text into a fixed field; false when it had to be cut.
bool ClusterFormatName(char *dest, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool ClusterFormatName(char *dest, size_t size, const char *format, ...) {
	va_list args;
	va_start(args, format);
	const int n = std::vsnprintf(dest, size, format, args);
	va_end(args);
	// vsnprintf returns the full length without the terminator, so n equal to size already means a
	// lost character: a field of 8 holds seven characters, and eight are cut.
	return n >= 0 && size_t(n) < size;
}

void ClusterPlaneToView(const viewDef_s *view, const kaPlane &plane, float out[4]) {
	const float in[4] = {plane[0], plane[1], plane[2], plane[3]};
	R_ModernClusteredLighting_ViewPlaneForLightProject(view, in, out);
}

// Flattens an image into plain integers for the descriptor. A texture of 0 stands for no usable
// texture, whether the image is null or has no positive texture number.
void ClusterImageFields(const kaImage *image, int32_t &texture, int32_t &filter, int32_t &repeat) {
	texture = image != nullptr && image->texnum > 0 ? image->texnum : 0;
	filter = image != nullptr ? int32_t(image->filter) : int32_t(TF_DEFAULT);
	repeat = image != nullptr ? int32_t(image->repeat) : int32_t(TR_CLAMP);
}

// Carries what ClusterAppendLightRecord needs for one record. The caller fills it once per light
// and, for a light with several lit stages, changes just stage, color and alpha between the calls.
struct clusterLightSource_s {
	const viewDef_s *view;
	const viewLight_s *vl;
	const kaMaterial *material;
	rendererModernLightType_t type;
	int stage; // -1 for a summed record
	float color[3];
	// The stage's fourth colour register, or 1 for a summed record.
	float alpha;
	// Inclusive pixel edges, already clamped to the viewport by the caller.
	kaScreenRect scissor;
	int width, height;
	// The depth range of the grid, not of the light.
	float nearZ, farZ;
	int sceneIndex;
};

// Joins a record to the planner's descriptor for its light and sets the shadow flags. It has to
// run before the record is copied into its descriptor, which takes over flags, index, policy and
// reason. Without a planner entry the record keeps shadow index -1.
void ClusterShadowLink(modernClusterLightRecord_s &r, const viewLight_s *vl, rendererClusteredLightingStats_s &s) {
	const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorForLight(vl);
	if (d == nullptr) {
		return;
	}
	r.shadowIndex = d->index;
	r.shadowPolicy = d->policy;
	r.shadowReason = d->fallbackReason;
	// A running maximum of index + 1 rather than a sum, because several stage records of one light
	// share a descriptor.
	s.shadowDescriptors = std::max(s.shadowDescriptors, d->index + 1);
	// Policies without a usable map stop here. The record keeps its descriptor index and policy,
	// and a stencil fallback is flagged as well.
	if (d->policy != MODERN_SHADOW_POLICY_MAPPED && d->policy != MODERN_SHADOW_POLICY_CACHE_REUSE) {
		if (d->policy == MODERN_SHADOW_POLICY_STENCIL_FALLBACK) {
			r.flags |= MCLF_STENCIL_FALLBACK;
			s.shadowFallback++;
		} else if (d->policy == MODERN_SHADOW_POLICY_SKIPPED) {
			s.shadowSkipped++;
		}
		return;
	}
	// Cuts the link again but keeps the reason, so that a record whose map cannot be sampled does
	// not point at it.
	auto block = [&](int reason) {
		r.shadowReason = reason;
		r.shadowIndex = -1;
		r.shadowPolicy = MODERN_SHADOW_POLICY_NONE;
	};
	if (!d->receiverSampling) {
		block(MODERN_SHADOW_REASON_RECEIVER_SAMPLING_UNAVAILABLE);
		s.receiverBlocked++;
		return;
	}
	// Point lights read a cube, while projected and cascade lights read an atlas slot, so each
	// kind is checked against its own validity flag.
	const bool point = d->mapType == MODERN_SHADOW_MAP_POINT;
	if ((point && !d->pointCubeValid) || (!point && !d->atlasSlotValid)) {
		block(MODERN_SHADOW_REASON_RESOURCE_UNAVAILABLE);
		s.shadowResourceBlocked++;
		return;
	}
	// A slot whose content comes from another frame is reported as used under its signature, key
	// and cell. The blocking tests come first, so a slot that this record cannot read is not
	// marked.
	if (!point && d->atlasSlotContentFrame != backEnd.frameCount) {
		RB_ShadowMapProjectedAtlasSlotMarkUsed(d->lightIndex, d->atlasSlotSignature, d->atlasSlotContentKey,
		                                       d->atlasSlotCellX, d->atlasSlotCellY, d->atlasSlotCellSpan);
	}
	r.flags |= MCLF_SHADOW_MAPPED;
	s.shadowMapped++;
	if (point && d->pointCubeContentFrame != backEnd.frameCount) {
		RB_ShadowMapPointCubeMarkUsed(d->lightIndex);
	}
	if (d->mapType == MODERN_SHADOW_MAP_CASCADE) {
		r.flags |= MCLF_CASCADE_SHADOW;
	} else if (point) {
		r.flags |= MCLF_POINT_SHADOW;
	}
}

// Names a record for debugging, in a long form with the material or a short form without it,
// depending on the cvars. With those cvars low the name stays empty and no formatting is done.
void ClusterDebugName(modernClusterLightRecord_s &r, const clusterLightSource_s &src,
                      rendererClusteredLightingStats_s &s) {
	r.debugName[0] = '\0';
	const char *typeName = RendererModernLightType_Name(src.type);
	const int light = r.lightIndex;
	const char *material = src.material == nullptr ? "<light>" : src.material->GetName();
	if (material == nullptr || material[0] == '\0') {
		material = src.material == nullptr ? "<light>" : "<null>";
	}
	const bool stage = src.stage >= 0;
	bool fits = true;
	const char *site = nullptr;
	if (r_rendererMetrics.GetInteger() > 1 || r_rendererClusterDebug.GetInteger() > 0) {
		fits = stage ? ClusterFormatName(r.debugName, sizeof(r.debugName), "%s:%d:s%d:%s", typeName, light, src.stage,
		                                 material)
		             : ClusterFormatName(r.debugName, sizeof(r.debugName), "%s:%d:%s", typeName, light, material);
		site = stage ? "cluster stage light debugName" : "cluster light debugName";
	} else if (r_shadowMapReport.GetInteger() > 1) {
		fits = stage ? ClusterFormatName(r.debugName, sizeof(r.debugName), "%s:%d:s%d", typeName, light, src.stage)
		             : ClusterFormatName(r.debugName, sizeof(r.debugName), "%s:%d", typeName, light);
		site = stage ? "cluster stage light shortName" : "cluster light shortName";
	}
	if (!fits) {
		// Tested before the increment, so source keeps the place of the first cut name and later
		// ones just raise the count.
		if (s.debugTruncations == 0) {
			ClusterSetText(s.source, sizeof(s.source), site);
		}
		s.debugTruncations++;
	}
}

void ClusterCountType(rendererClusteredLightingStats_s &s, int type) {
	// Indexed by the type's value, so the order must follow the enum and stay in step with the
	// table in RendererModernLightType_Name.
	int32_t *counters[] = {&s.point, &s.projected, &s.fog, &s.ambient, &s.blend, &s.special};
	if (type >= 0 && type < 6) {
		(*counters[type])++;
	}
}

// Builds one light record with its descriptor and appends it to the frame and to the given grid. A
// full frame drops the light and raises overflow; a light wholly nearer than the near plane is
// culled. Both returns come before any shadow link or atlas request, so a rejected light claims
// neither.
void ClusterAppendLightRecord(const clusterLightSource_s &src, modernClusterGridRecord_s &grid,
                              rendererClusteredLightingStats_s &s) {
	modernClusterFrameData_s &f = rg_clusteredLightingFrame;
	if (f.lightCount >= f.lightCapacity) {
		s.lightsDropped++;
		s.overflow = true;
		return;
	}
	const viewLight_s &vl = *src.vl;
	const kaRenderLightLocal *def = vl.def;
	modernClusterLightRecord_s r = {};
	r.type = src.type;
	r.sceneIndex = src.sceneIndex;
	r.lightIndex = def != nullptr ? def->index : -1;
	r.area = def != nullptr ? def->lightAreaNum : -1;
	// Set by hand because 0 is a valid descriptor index.
	r.shadowIndex = -1;
	for (int i = 0; i < 3; i++) {
		r.worldOrigin[i] = vl.globalOrigin[i];
		r.color[i] = src.color[i];
	}
	// The radius is the length of the extent vector, so (300, 400, 0) gives 500. A length of 1 or
	// less counts as missing: the definition's radius is tried next, then a default of 256 for
	// point lights and 1024 for the rest. The result is thus above 1, which keeps the division
	// below well defined.
	float radius = vl.radius.Length();
	if (radius <= 1.0f && def != nullptr) {
		radius = def->parms.lightRadius.Length();
	}
	if (radius <= 1.0f) {
		radius = src.type == RMLT_POINT ? 256.0f : 1024.0f;
	}
	r.radius = std::min(radius, 32768.0f);
	r.scissor = src.scissor;
	// With scissoring off, the light covers the whole viewport and so lands in every tile column
	// and row of its slices.
	if (!r_useScissor.GetBool()) {
		r.scissor.left = 0;
		r.scissor.bottom = 0;
		r.scissor.right = int16_t(src.width - 1);
		r.scissor.top = int16_t(src.height - 1);
	}
	// Depth is read from viewOrigin[2] further down, so this has to come before the depth range.
	R_ModernClusteredLighting_CameraPoint(src.view, r.worldOrigin, r.viewOrigin);
	// These types are not bounded by a sphere in depth and go into all slices of the grid.
	r.fullDepth = src.type == RMLT_FOG || src.type == RMLT_AMBIENT || src.type == RMLT_BLEND ||
	              src.type == RMLT_SPECIAL;
	r.flags = (vl.eyeInsideVolume ? MCLF_VIEW_INSIDE : 0u) | (vl.eyeSeesOrigin ? MCLF_SEES_ORIGIN : 0u) |
	          (vl.isParallel ? MCLF_SECOND_SHAPE : 0u);
	const float nearZ = src.nearZ, farZ = src.farZ;
	if (!r.fullDepth) {
		const float z = r.viewOrigin[2];
		// Even the far side of the sphere lies before the near plane, so the light cannot reach a
		// cluster.
		if (nearZ > z + r.radius) {
			s.lightsCulled++;
			return;
		}
		// Clips the sphere's depth span to the grid: depth 500 and radius 200 give 300 to 700,
		// while depth 100 with the same radius starts at nearZ. A light beyond the far plane gets
		// farZ for both ends and lands in the last slice.
		r.minDepth = nearZ > z - r.radius ? nearZ : std::min(farZ, z - r.radius);
		r.maxDepth = z + r.radius < nearZ ? nearZ : (z + r.radius > farZ ? farZ : z + r.radius);
		r.inverseRadius = 1.0f / r.radius;
	} else {
		r.minDepth = nearZ;
		r.maxDepth = farZ;
		r.inverseRadius = r.radius <= 1.0f ? 1.0f : 1.0f / r.radius;
		r.flags |= MCLF_FULL_DEPTH | (src.type == RMLT_BLEND ? MCLF_BLEND : 0u);
	}
	// Both calls fill fields that are copied into the descriptor below, so they must stay ahead of
	// it.
	ClusterShadowLink(r, src.vl, s);
	ClusterDebugName(r, src, s);

	// Projection planes: S, T, Q (through the stage's texture matrix) and falloff, in camera space.
	kaPlane planes[4] = {vl.projectionPlanes[0], vl.projectionPlanes[1], vl.projectionPlanes[2],
	                     vl.projectionPlanes[3]};
	const shaderStage_t *stage = src.stage >= 0 ? src.material->GetStage(src.stage) : nullptr;
	// The texture matrix is read straight from the registers, so all six register indices are
	// checked first. One index out of range leaves the planes without the matrix. The baking
	// happens in world space, before the planes are moved to camera space.
	if (stage != nullptr && stage->texture.hasMatrix) {
		bool inRange = true;
		for (int row = 0; row < 2; row++) {
			for (int col = 0; col < 3; col++) {
				inRange &= ClusterRegister(src.material, vl.registers, stage->texture.matrix[row][col]) != nullptr;
			}
		}
		if (inRange) {
			float matrix[16];
			RB_GetShaderTextureMatrix(vl.registers, &stage->texture, matrix);
			RB_BakeTextureMatrixIntoTexgen(planes, matrix);
		}
	}
	ClusterPlaneToView(src.view, planes[0], r.projectionS);
	ClusterPlaneToView(src.view, planes[1], r.projectionT);
	ClusterPlaneToView(src.view, planes[2], r.projectionQ);
	ClusterPlaneToView(src.view, planes[3], r.falloffPlane);

	// Images: the stage's, else the first conditioned stage's, else the first stage's.
	const kaImage *projection = nullptr;
	if (stage != nullptr) {
		projection = stage->texture.image;
	} else if (src.material != nullptr) {
		// A stage whose condition holds but which has no image does not end the search, because
		// the loop runs until an image is found.
		for (int i = 0; i < src.material->GetNumStages() && projection == nullptr; i++) {
			const shaderStage_t *st = src.material->GetStage(i);
			if (ClusterRegisterValue(src.material, vl.registers, st->conditionRegister, 0.0f) != 0.0f) {
				projection = st->texture.image;
			}
		}
		if (projection == nullptr && src.material->GetNumStages() > 0) {
			projection = src.material->GetStage(0)->texture.image;
		}
	}
	// The view light's own attenuation image goes before the material's falloff image.
	const kaImage *falloff = vl.attenuationImage;
	if (falloff == nullptr && src.material != nullptr) {
		falloff = src.material->LightFalloffImage();
	}

	modernClusterLightDescriptor_s &d = r.descriptor;
	d.valid = 1;
	d.fullDepth = r.fullDepth ? 1 : 0;
	// Both requests are made as separate statements. Joined by && in one expression, a failed
	// falloff would skip the projection's request and leave its rectangle unset.
	const bool falloffPlaced = R_ModernLightImageAtlas_Acquire(falloff, d.falloffAtlasRect) == MLAR_NONE;
	const bool projectionPlaced = R_ModernLightImageAtlas_Acquire(projection, d.projectionAtlasRect) == MLAR_NONE;
	d.atlasReady = falloffPlaced && projectionPlaced ? 1 : 0;
	// The shaders' test for a rectangle to read (an image of one colour comes with a negative height).
	const auto reads = [](const float *rect) { return rect[2] > 0.0f && rect[3] > 0.0f; };
	// Counts records with at least one readable rectangle, not rectangles.
	s.lightImageReads += reads(d.falloffAtlasRect) || reads(d.projectionAtlasRect) ? 1 : 0;
	ClusterImageFields(projection, d.projectionTexture, d.projectionFilter, d.projectionRepeat);
	ClusterImageFields(falloff, d.falloffTexture, d.falloffFilter, d.falloffRepeat);
	d.pointProjectionTexture = src.type == RMLT_POINT ? d.projectionTexture : 0;
	std::memcpy(d.name, r.debugName, sizeof(d.name));
	d.type = r.type;
	// The position the record is about to take in f.lights, so it must be read before lightCount
	// goes up.
	d.index = f.lightCount;
	d.sceneIndex = r.sceneIndex;
	d.lightIndex = r.lightIndex;
	d.area = r.area;
	d.flags = r.flags;
	d.shadowIndex = r.shadowIndex;
	d.shadowPolicy = r.shadowPolicy;
	d.fallbackReason = r.shadowReason;
	for (int i = 0; i < 3; i++) {
		d.worldOrigin[i] = r.worldOrigin[i];
		d.viewOrigin[i] = r.viewOrigin[i];
		d.color[i] = r.color[i];
	}
	d.worldOrigin[3] = 1.0f;
	d.radius = r.radius;
	d.color[3] = src.alpha;
	d.scissor[0] = r.scissor.left;
	d.scissor[1] = r.scissor.bottom;
	d.scissor[2] = r.scissor.right;
	d.scissor[3] = r.scissor.top;
	// The first two values are the light's own depth span, the last two the grid's near and far
	// distance.
	d.depthRange[0] = r.minDepth;
	d.depthRange[1] = r.maxDepth;
	d.depthRange[2] = nearZ;
	d.depthRange[3] = farZ;
	std::memcpy(d.falloffPlane, r.falloffPlane, sizeof(d.falloffPlane));
	std::memcpy(d.projectionS, r.projectionS, sizeof(d.projectionS));
	std::memcpy(d.projectionT, r.projectionT, sizeof(d.projectionT));
	std::memcpy(d.projectionQ, r.projectionQ, sizeof(d.projectionQ));

	// The list, the frame count and the grid count rise together. A grid's lights stay contiguous
	// because the caller finishes one grid before it starts the next.
	f.lights.Append(r);
	f.lightCount++;
	grid.lightCount++;
	s.lights++;
	ClusterCountType(s, r.type);
}

// The slice range and tile range of a record, clamped to its grid.
void ClusterRanges(const modernClusterGridRecord_s &g, modernClusterLightRecord_s &r) {
	auto tile = [](int tiles, int coordinate, int extent) {
		// Multiplies before dividing, in 64 bits, so no precision or range is lost. With 6 tiles
		// over 1280 pixels, pixel 639 gives 3834 / 1280 = 2 and pixel 640 gives 3. The clamp keeps
		// an edge outside the viewport in the border tile.
		const int t = int((int64_t(tiles) * coordinate) / std::max(1, extent));
		return std::clamp(t, 0, tiles - 1);
	};
	r.x0 = tile(g.tilesX, r.scissor.left, g.width);
	r.x1 = tile(g.tilesX, r.scissor.right, g.width);
	r.y0 = tile(g.tilesY, r.scissor.bottom, g.height);
	r.y1 = tile(g.tilesY, r.scissor.top, g.height);
	if (r.fullDepth) {
		r.z0 = 0;
		r.z1 = g.slices - 1;
	} else {
		// Both ends use the same logarithmic mapping, and the resulting range is inclusive.
		r.z0 = R_ModernClusteredLighting_DepthSliceForZ(r.minDepth, g.nearZ, g.farZ, g.slices);
		r.z1 = R_ModernClusteredLighting_DepthSliceForZ(r.maxDepth, g.nearZ, g.farZ, g.slices);
	}
}

// Visits each pair of light and cluster once, from the inclusive ranges that ClusterRanges stored.
// The counting and filling passes both go through here, so they see the same pairs in the same
// order. Lights come in ascending index order, which is therefore the order inside each cluster's
// list.
template <typename Visit> void ClusterForEachReference(Visit visit) {
	modernClusterFrameData_s &f = rg_clusteredLightingFrame;
	// Locals, so the visits' stores cannot make the compiler reload the frame's counts every step.
	const int clusterCount = f.clusterCount;
	const modernClusterLightRecord_s *lights = f.lights.Ptr();
	for (int gi = 0; gi < f.gridCount; gi++) {
		const modernClusterGridRecord_s g = f.grids[gi];
		for (int li = g.firstLight; li < g.firstLight + g.lightCount; li++) {
			const modernClusterLightRecord_s &r = lights[li];
			const int x0 = r.x0, x1 = r.x1, y0 = r.y0, y1 = r.y1, z0 = r.z0, z1 = r.z1;
			for (int z = z0; z <= z1; z++) {
				for (int y = y0; y <= y1; y++) {
					// Clusters are laid out x first, then y, then z. In a grid of 6 by 4 tiles, x
					// 2, y 1, z 3 gives (1 + 3 * 4) * 6 + 2 = 80, counted from the grid's first
					// cluster.
					const int row = (y + z * g.tilesY) * g.tilesX + g.firstCluster;
					for (int x = x0; x <= x1; x++) {
						const int cluster = row + x;
						if (cluster >= 0 && cluster < clusterCount) {
							visit(li, cluster);
						}
					}
				}
			}
		}
	}
}

// Empties the frame, picks the capacities from the path flags and clears the stats. The build must
// run it before it writes anything, and its capacity overrides come after it. With a probe
// callback the build counts as available and initialized whatever the path flags say.
void ClusterResetFrame(rendererClusteredLightingStats_s &s, bool probeCallback) {
	modernClusterFrameData_s &f = rg_clusteredLightingFrame;
	f.grids.SetNum(0);
	f.lights.SetNum(0);
	f.clusters.SetNum(0);
	f.flatLightIndices.SetNum(0);
	f.shadowDescriptors.SetNum(0);
	f.probes.SetNum(0);
	f.gridCount = f.lightCount = f.probeCount = f.shadowDescriptorCount = f.clusterCount = 0;
	f.headerRecordCount = f.flatRecordCount = f.flatIndexCapacity = f.totalRecordCount = 0;
	f.shaderStoragePath = rg_clusteredLightingShaderStorageAvailable;
	// Larger buffers need both shader storage and indexed binding; either one missing selects the
	// small capacities.
	if (rg_clusteredLightingShaderStorageAvailable && rg_clusteredLightingIndexedBinding) {
		f.lightCapacity = 1024;
		f.recordCapacity = 32768;
		f.shadowDescriptorCapacity = 1024;
	} else {
		f.lightCapacity = 256;
		f.recordCapacity = 1024;
		f.shadowDescriptorCapacity = 64;
	}
	f.probeBinningLossless = true;
	f.probeGeneration = 0;
	rg_clusteredLightingBoundGridIndex = -1;

	s = {};
	if (probeCallback) {
		f.recordCapacity = 32768;
	}
	s.available = probeCallback || rg_clusteredLightingAvailable;
	s.initialized = probeCallback || rg_clusteredLightingInitialized;
}

// The build's record capacities for a test's feature set; zero or less keeps the path's.
int32_t rg_clusterTestLightCapacity = 0;
int32_t rg_clusterTestRecordCapacity = 0;
// A borrowed pointer, null for the normal budget.
const rendererBenchmarkBudget_s *rg_clusterTestBudget = nullptr;

} // namespace

// Reports whether at least one light in the view's list is a probe light. A null view has no
// lights and gives false.
bool R_ModernClusteredLighting_ViewHasProbeLights(const viewDef_s *view) {
	for (const viewLight_s *vl = view != nullptr ? view->lights : nullptr; vl != nullptr; vl = vl->next) {
		if (ClusterIsProbeMaterial(ClusterLightMaterial(*vl))) {
			return true;
		}
	}
	return false;
}

const char *RendererModernLightType_Name(int type) {
	static const char *const names[] = {"point", "projected", "fog", "ambient", "blend", "special"};
	// The range test makes a bad type value print as "unknown" instead of reading past the table.
	return type >= 0 && type < 6 ? names[type] : "unknown";
}

// Moves a world point into camera space by projecting its offset from the camera onto the view
// axes. With identity axes and the camera at (100, 0, 0), the point (400, 50, 20) becomes (50, 20,
// 300): the third component is the depth along the view direction. Without a view the point is
// copied unchanged.
void R_ModernClusteredLighting_CameraPoint(const viewDef_s *view, const float p[3], float out[3]) {
	if (view == nullptr) {
		std::memcpy(out, p, 3 * sizeof(float));
		return;
	}
	const kaVec3 &o = view->request.origin;
	const float d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
	const kaMat3 &axis = view->request.axis;
	const int order[3] = {1, 2, 0}; // left, up, forward
	for (int i = 0; i < 3; i++) {
		const kaVec3 &a = axis[order[i]];
		out[i] = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
	}
}

// Moves a world plane into camera space: the normal is rotated and the constant becomes the
// plane's value at the camera. With identity axes and the camera at (30, 0, 0), the plane (1, 0,
// 0, -100) becomes (0, 0, 1, -70). A point gives the same value with either plane, so light
// projections can be evaluated from camera-space positions.
void R_ModernClusteredLighting_ViewPlaneForLightProject(const viewDef_s *view, const float plane[4], float out[4]) {
	if (view == nullptr) {
		std::memcpy(out, plane, 4 * sizeof(float));
		return;
	}
	float n[3];
	R_ModernClusteredLighting_ProbeAxisInView(view, plane, n);
	const kaVec3 &o = view->request.origin;
	const float d = plane[0] * o[0] + plane[1] * o[1] + plane[2] * o[2] + plane[3];
	out[0] = n[0];
	out[1] = n[1];
	out[2] = n[2];
	out[3] = d;
}

// Rotates a direction into camera space without the translation. It must keep the axis order of
// R_ModernClusteredLighting_CameraPoint, or planes and points would no longer match.
void R_ModernClusteredLighting_ProbeAxisInView(const viewDef_s *view, const float d[3], float out[3]) {
	if (view == nullptr) {
		std::memcpy(out, d, 3 * sizeof(float));
		return;
	}
	const kaMat3 &axis = view->request.axis;
	const int order[3] = {1, 2, 0};
	for (int i = 0; i < 3; i++) {
		const kaVec3 &a = axis[order[i]];
		out[i] = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
	}
}

// Maps a depth to a slice on a logarithmic scale, so near slices are thin and far ones thick. With
// near 1, far 10000 and 4 slices, depth 200 gives log(200) / log(10000) = 0.575, times 4 = 2.3, so
// slice 2. Depths outside the range go to the first or last slice.
int R_ModernClusteredLighting_DepthSliceForZ(float z, float nearZ, float farZ, int slices) {
	if (slices < 2) {
		return 0;
	}
	float n = std::max(nearZ, 0.01f);
	float f = farZ;
	if (nearZ < 0.01f) {
		n = 0.01f;
		f = std::max(farZ, 1.01f);
	}
	// Keeps far at least one unit beyond near, so the logarithm of their ratio stays above 0.
	f = std::max(f, n + 1.0f);
	const float zc = z < n ? n : std::min(z, f);
	float t = std::log(zc / n) / std::max(1e-4f, std::log(f / n));
	t = std::clamp(t, 0.0f, 1.0f);
	// NaN (a NaN depth) falls to slice 0 through the clamp below.
	const float scaled = float(slices) * t;
	const int slice = scaled >= 0.0f ? int(scaled) : 0;
	return std::clamp(slice, 0, slices - 1);
}

// Chooses tile and slice counts from the budget, raises them for large viewports when adaptive,
// then shrinks them until the product fits the available clusters. The results are at least 1.
void R_ModernClusteredLighting_GridDimensions(const rendererBenchmarkBudget_s &budget, bool adaptive, int width,
                                              int height, int lightCount, int availableClusters, int &tilesX,
                                              int &tilesY, int &slices) {
	tilesX = std::clamp(budget.clusterX, 1, MODERN_CLUSTER_MAX_TILES_X);
	tilesY = std::clamp(budget.clusterY, 1, MODERN_CLUSTER_MAX_TILES_Y);
	slices = std::clamp(budget.clusterZ, 1, MODERN_CLUSTER_MAX_SLICES);
	if (adaptive) {
		// One tile per 160 pixels, rounded up: a width of 1920 asks for 12 tiles. This can raise
		// the budget's count but not lower it.
		tilesX = std::min(MODERN_CLUSTER_MAX_TILES_X, std::max(tilesX, (width + 159) / 160));
		tilesY = std::min(MODERN_CLUSTER_MAX_TILES_Y, std::max(tilesY, (height + 159) / 160));
		if (lightCount > budget.lightBatch) {
			slices = std::min(MODERN_CLUSTER_MAX_SLICES, slices + 4);
		}
	}
	const int64_t available = std::max(1, availableClusters);
	// Takes one step off a dimension per round and keeps the three roughly balanced. From 6x4x12
	// with 100 available, slices fall from 12 to 5 (6 * 4 * 5 = 120), then tilesX falls to 5, and
	// 5x4x5 = 100 fits. The product is 64-bit so it cannot wrap.
	while (int64_t(tilesX) * tilesY * slices > available) {
		if (tilesX > 1 && slices < tilesX) {
			if (tilesY > tilesX) {
				tilesY--;
			} else {
				tilesX--;
			}
		} else {
			if (tilesX == 1 && tilesY == 1 && slices == 1) {
				break;
			}
			if (slices >= tilesY && slices > 1) {
				slices--;
			} else if (tilesY > 1) {
				tilesY--;
			} else {
				slices--;
			}
		}
	}
	// Lowers a count just where the viewport has fewer pixels than tiles: 4 pixels for 6 tiles
	// gives a tile width of 1 and leaves 4 tiles.
	const int tileWidth = std::max(1, width / tilesX);
	tilesX = std::clamp((width + tileWidth - 1) / tileWidth, 1, tilesX);
	const int tileHeight = std::max(1, height / tilesY);
	tilesY = std::clamp((height + tileHeight - 1) / tileHeight, 1, tilesY);
}

// Stores the path flags and nothing else. New capacities take effect when the next build resets
// the frame.
void R_ModernClusteredLighting_SetPath(bool available, bool initialized, bool shaderStorage, bool indexedBinding) {
	rg_clusteredLightingAvailable = available;
	rg_clusteredLightingInitialized = initialized;
	rg_clusteredLightingShaderStorageAvailable = shaderStorage;
	rg_clusteredLightingIndexedBinding = indexedBinding;
}

void R_ModernClusteredLighting_InitGridState(const renderBackendCaps_s &caps, const renderFeatureSet_s &features,
                                             bool available, bool shaderStorage) {
	rg_clusteredLightingCaps = caps;
	rg_clusteredLightingFeatures = features;
	// GLEW leaves the function pointer null if the driver does not offer indexed binding, so its
	// entry points must be loaded before this is called.
	R_ModernClusteredLighting_SetPath(available, available, shaderStorage, glBindBufferBase != nullptr);
	rg_clusteredLightingBoundGridIndex = -1;
}

void R_ModernClusteredLighting_ShutdownGridState() {
	// The flags go first, so the reset below already selects the small capacities.
	R_ModernClusteredLighting_SetPath(false, false, false, false);
	rg_clusteredLightingBoundGridIndex = -1;
	// The reset needs a stats object to clear. A local one leaves the last frame's public stats as
	// they were.
	rendererClusteredLightingStats_s s;
	ClusterResetFrame(s, false);
}

rendererClusteredLightingStats_s &R_ModernClusteredLighting_MutableStats() { return rg_clusteredLightingStats; }

// Runs the whole CPU build. Without a callback it records ordinary lights and fills their lists;
// with one it handles probe lights alone and returns after binning them. Results go to the shared
// frame object and to s, and the early returns leave before s.valid is set to true.
void R_ModernClusteredLighting_BuildFrame(const kaScenePacketFrame &frame, bool requested,
                                          rendererClusteredLightingStats_s &s,
                                          modernClusterAtlasCallback_t atlasCallback) {
	modernClusterFrameData_s &f = rg_clusteredLightingFrame;
	ClusterResetFrame(s, atlasCallback != nullptr);
	// The overrides come after the reset, which would otherwise overwrite them.
	if (rg_clusterTestLightCapacity > 0) {
		f.lightCapacity = rg_clusterTestLightCapacity;
	}
	if (rg_clusterTestRecordCapacity > 0) {
		f.recordCapacity = rg_clusterTestRecordCapacity;
	}
	s.requested = requested;
	s.debugMode = r_rendererClusterDebug.GetInteger();
	s.ssboPath = f.shaderStoragePath && rg_clusteredLightingIndexedBinding;
	s.lightCapacity = f.lightCapacity;
	s.recordCapacity = f.recordCapacity;
	s.probeCapacity = 32;
	s.shadowDescriptorCapacity = f.shadowDescriptorCapacity;
	s.probeBytes = 3584;
	s.scenes = frame.NumScenes();
	if (!requested) {
		ClusterSetStatus(s, "off");
		return;
	}
	ClusterSetStatus(s, "unavailable");
	if (!s.available) {
		return;
	}
	if (!s.initialized) {
		ClusterSetStatus(s, "not-initialized");
		return;
	}
	const int start = Sys_Milliseconds();
	static const rendererBenchmarkBudget_s fallbackBudget = {"none", 100, false, 6, 4, 12, 0, 32, 0, 0, 0, 0, 0};
	// A test's budget goes first, then the current one, then the fixed fallback, so budget is not
	// null from here on.
	const rendererBenchmarkBudget_s *budget =
	    rg_clusterTestBudget != nullptr ? rg_clusterTestBudget : RendererBenchmarks_CurrentBudget();
	if (budget == nullptr) {
		budget = &fallbackBudget;
	}

	// Grids.
	for (int si = 0; si < frame.NumScenes(); si++) {
		const viewDef_s *view = frame.Scene(si).view;
		// A view with entities but no lights still gets a grid. One with neither is skipped and
		// its scene has no grid record.
		if (view == nullptr || (view->lights == nullptr && view->entities == nullptr)) {
			continue;
		}
		// Running out of room ends the loop, so the remaining scenes go without a grid and the
		// overflow flag tells of it.
		if (f.gridCount >= MODERN_CLUSTER_MAX_GRIDS || f.clusterCount >= MODERN_CLUSTER_MAX_CLUSTERS) {
			s.overflow = true;
			break;
		}
		int contributions = 0;
		for (const viewLight_s *vl = view->lights; vl != nullptr; vl = vl->next) {
			// Probe lights take no space in the light lists, so they must not enlarge the grid or
			// the limit.
			if (!ClusterIsProbeMaterial(ClusterLightMaterial(*vl))) {
				contributions += ClusterContributions(*vl);
			}
		}
		modernClusterGridRecord_s g = {};
		g.view = view;
		g.sceneIndex = si;
		ClusterViewport(view, g.width, g.height);
		// Each cluster needs one header record, so the records still free bound the size of this
		// grid. The index lists have to share what all grids leave over.
		const int available = std::max(1, f.recordCapacity - f.clusterCount);
		R_ModernClusteredLighting_GridDimensions(*budget, RendererBenchmarks_AdaptiveClusterGridEnabled(), g.width,
		                                         g.height, contributions, available, g.tilesX, g.tilesY, g.slices);
		// The limit starts as an estimate from the load. With a light batch of 32, more than 32
		// contributions give 16, more than 16 give 12, and fewer stay at 8. It does not cut any
		// list: the allocation below is bound by record capacity alone and may raise the limit.
		int limit = 8;
		if (contributions > budget->lightBatch) {
			limit = 16;
		} else if (contributions > std::max(8, budget->lightBatch / 2)) {
			limit = 12;
		}
		const renderFeatureSet_s &features = rg_clusteredLightingFeatures;
		if (features.gpuDriven) {
			limit = 16;
		}
		// Indices are grouped by four, rounded up.
		g.indexGroups = (limit + 3) / 4;
		if (features.lowOverhead) {
			limit = 24;
			g.indexGroups = 6;
		}
		g.maxLightsPerCluster = limit;
		g.clusterCount = g.tilesX * g.tilesY * g.slices;
		g.firstCluster = g.headerBase = f.clusterCount;
		// Provisional, since no lights exist yet. The light pass sets both starts again for each
		// grid.
		g.firstLight = f.lightCount;
		g.firstProbe = f.probeCount;
		g.nearZ = view->request.cramNearPlane ? 0.25f : std::max(0.01f, r_znear.GetFloat());
		g.farZ = MODERN_CLUSTER_FAR;
		ClusterFormatName(g.debugName, sizeof(g.debugName), "scene%d_%dx%dx%d", si, g.tilesX, g.tilesY, g.slices);
		// Still needed after the sizing above: with no records left, available was raised to 1,
		// and even a grid of one cluster does not fit.
		if (f.clusterCount + g.clusterCount > MODERN_CLUSTER_MAX_CLUSTERS ||
		    f.clusterCount + g.clusterCount > f.recordCapacity) {
			s.overflow = true;
			break;
		}
		modernClusterCell_s empty = {};
		// -1 marks a cell without a light list, and the probe slots start out empty in the same
		// way.
		empty.first = -1;
		empty.probes[0] = empty.probes[1] = {-1, 0.0f, -1, 0.0f};
		for (int c = 0; c < g.clusterCount; c++) {
			f.clusters.Append(empty);
		}
		f.clusterCount += g.clusterCount;
		f.grids.Append(g);
		f.gridCount++;
		s.grids++;
		s.maxLightsPerCluster = std::max(s.maxLightsPerCluster, g.maxLightsPerCluster);
		s.indexGroups = std::max(s.indexGroups, g.indexGroups);
		// The stats show the size of the first grid alone. The depths are rounded to whole units,
		// so a near distance of 0.25 is reported as 0.
		if (f.gridCount == 1) {
			s.gridX = g.tilesX;
			s.gridY = g.tilesY;
			s.gridZ = g.slices;
			s.nearZ = int(std::lround(g.nearZ));
			s.farZ = int(std::lround(g.farZ));
		}
	}

	// Light records.
	for (int gi = 0; gi < f.gridCount; gi++) {
		modernClusterGridRecord_s &g = f.grids[gi];
		// Everything appended until the next grid's turn belongs to this one, so a start and a
		// count are enough to describe its lights.
		g.firstLight = f.lightCount;
		g.firstProbe = f.probeCount;
		if (g.sceneIndex < 0 || g.sceneIndex >= frame.NumScenes() || frame.Scene(g.sceneIndex).view == nullptr) {
			continue;
		}
		const viewDef_s *view = frame.Scene(g.sceneIndex).view;
		for (const viewLight_s *vl = view->lights; vl != nullptr; vl = vl->next) {
			const kaMaterial *material = ClusterLightMaterial(*vl);
			// Probe lights belong to the probe binning; every other light only to the frame build.
			if (ClusterIsProbeMaterial(material)) {
				if (r_rendererModernQuality.GetBool() && r_rendererReflectionProbes.GetBool()) {
					R_ModernClusteredLighting_RecordProbe(view, *vl, material, g, s, atlasCallback);
				}
				// Reached with the probe cvars off too, so a probe light never turns into an
				// ordinary light.
				continue;
			}
			if (atlasCallback != nullptr) {
				continue;
			}
			if (!R_ModernClusteredLighting_LightAreaReachable(view, *vl)) {
				s.lightsCulled++;
				continue;
			}
			clusterLightSource_s src = {};
			src.view = view;
			src.vl = vl;
			src.material = material;
			src.width = g.width;
			src.height = g.height;
			src.nearZ = g.nearZ;
			src.farZ = g.farZ;
			src.sceneIndex = g.sceneIndex;
			src.scissor = vl->clipRect;
			// Tested before the clamp as well as after it, because clamping can hide inverted
			// edges: on a view 1280 wide, left 2000 and right 1990 both become 1279.
			if (src.scissor.IsEmpty()) {
				s.lightsScissored++;
				continue;
			}
			src.scissor.left = int16_t(std::clamp(int(src.scissor.left), 0, g.width - 1));
			src.scissor.right = int16_t(std::clamp(int(src.scissor.right), 0, g.width - 1));
			src.scissor.bottom = int16_t(std::clamp(int(src.scissor.bottom), 0, g.height - 1));
			src.scissor.top = int16_t(std::clamp(int(src.scissor.top), 0, g.height - 1));
			if (src.scissor.IsEmpty()) {
				s.lightsScissored++;
				continue;
			}
			src.type = ClusterClassify(*vl, material);
			// Each lit stage becomes a light of its own, with its own colour, projection image and
			// texture matrix.
			if (ClusterPerStage(*vl, material)) {
				for (int st = 0; st < material->GetNumStages(); st++) {
					const shaderStage_t *stage = material->GetStage(st);
					if (!ClusterStageColor(material, vl->registers, stage, src.color)) {
						continue;
					}
					src.stage = st;
					// A missing fourth register gives 1, while a negative one is raised to 0.
					src.alpha = std::max(0.0f, ClusterRegisterValue(material, vl->registers, stage->colorRegisters[3], 1.0f));
					ClusterAppendLightRecord(src, g, s);
				}
				continue;
			}
			// A summed record is appended even if its colour is black, unlike a black stage above.
			src.stage = -1;
			src.alpha = 1.0f;
			if (material != nullptr && vl->registers != nullptr) {
				for (int st = 0; st < material->GetNumStages(); st++) {
					float color[3];
					const shaderStage_t *stage = material->GetStage(st);
					if (ClusterRegisterValue(material, vl->registers, stage->conditionRegister, 0.0f) == 0.0f) {
						continue;
					}
					const float scale = r_lightScale.GetFloat();
					for (int c = 0; c < 3; c++) {
						// Each stage is clamped before it is added, so a negative register cannot
						// take light from another stage: red values of 0.5 and -0.2 sum to 0.5,
						// not 0.3. The sum relies on src.color starting at zero.
						color[c] = std::max(
						    0.0f, ClusterRegisterValue(material, vl->registers, stage->colorRegisters[c], 0.0f) * scale);
						src.color[c] += color[c];
					}
				}
			} else if (vl->def != nullptr) {
				const float scale = r_lightScale.GetFloat();
				for (int c = 0; c < 3; c++) {
					src.color[c] = std::max(0.0f, vl->def->parms.materialParms[c] * scale);
				}
			}
			ClusterAppendLightRecord(src, g, s);
		}
	}

	// Count the grids that got lights; bin the probes before the light lists.
	for (int gi = 0; gi < f.gridCount; gi++) {
		s.litGrids += f.grids[gi].lightCount > 0 ? 1 : 0;
	}
	R_ModernClusteredLighting_BinProbes(s);
	if (atlasCallback != nullptr) {
		// Probe-only: no shadow descriptors and no light lists; any limit or rejection voids it.
		const int rejected =
		    s.probeRejectedOverflow + s.probeRejectedMaterial + s.probeRejectedVolume + s.probeRejectedAtlas;
		s.valid = !s.overflow && rejected == 0;
		s.lossless = s.valid;
		ClusterSetStatus(s, s.valid ? "prepared-probes" : "probes-rejected");
		s.buildMs = Sys_Milliseconds() - start;
		return;
	}

	// Shadow descriptors the upload will carry.
	if (atlasCallback == nullptr) {
		// The planner may still hold an earlier frame's descriptors, whose lights are gone: only a
		// light of this frame's views is read.
		std::unordered_set<const viewLight_s *> frameLights;
		// Lights are gathered from the views that got a grid. The lookup further down compares
		// addresses and does not read through a pointer that is not in the set.
		for (int gi = 0; gi < f.gridCount; gi++) {
			for (const viewLight_s *vl = f.grids[gi].view != nullptr ? f.grids[gi].view->lights : nullptr; vl != nullptr;
			     vl = vl->next) {
				frameLights.insert(vl);
			}
		}
		const int count = R_ModernShadowPlanner_NumDescriptors();
		for (int i = 0; i < count; i++) {
			const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorByIndex(i);
			if (d == nullptr) {
				continue;
			}
			modernClusterShadowDescriptor_s c = {};
			c.index = d->index;
			c.mapType = d->mapType;
			c.policy = d->policy;
			c.fallbackReason = d->fallbackReason;
			c.tileCount = d->tileCount;
			c.cascadeCount = d->cascadeCount;
			c.requestedCascadeCount = d->requestedCascadeCount;
			c.atlasDivision = d->atlasDivision;
			// One bit per state: a projected map that can be sampled, has a valid slot and is
			// ready gives 1 + 2 + 8 = 11.
			c.flags = (d->receiverSampling ? 1u : 0u) | (d->atlasSlotValid ? 2u : 0u) | (d->pointCubeValid ? 4u : 0u) |
			          (d->receiverReady ? 8u : 0u);
			// A light that is not in this frame leaves the far distance and the filter values at
			// zero.
			const viewLight_s *light = frameLights.count(d->light) != 0 ? d->light : nullptr;
			if (light != nullptr && d->mapType == MODERN_SHADOW_MAP_POINT) {
				c.pointFarDistance = R_ShadowMapPointFarDistance(light);
			} else if (light != nullptr) {
				const shadowMapFilterSettings_s fs = R_ShadowMapProjectedFilterSettings(light);
				const bool pcss = fs.filterMode == 2;
				c.filterParams[0] = fs.pcfRadius;
				// Packs mode and taps into one float: mode 2 with 16 taps is 80. The two can be
				// taken apart again as long as taps stays below 32.
				c.filterParams[1] = float(fs.filterMode * 32 + fs.pcfTaps);
				c.filterParams[2] = pcss ? fs.pcssBlockerRadius : 0.0f;
				c.filterParams[3] = pcss ? fs.pcssMaxRadius : 0.0f;
			}
			if (d->projectedReady &&
			    (d->mapType == MODERN_SHADOW_MAP_PROJECTED || d->mapType == MODERN_SHADOW_MAP_CASCADE)) {
				// The matrices need the camera of the descriptor's own scene. The first grid's
				// view is the fallback, and with no grid at all the null view leaves the planes in
				// world space.
				const viewDef_s *view = f.gridCount > 0 ? f.grids[0].view : nullptr;
				for (int gi = 0; gi < f.gridCount; gi++) {
					if (f.grids[gi].sceneIndex == d->sceneIndex) {
						view = f.grids[gi].view;
						break;
					}
				}
				c.cameraMatricesReady = true;
				for (int k = 0; k < 4; k++) {
					for (int row = 0; row < 4; row++) {
						float plane[4];
						// Each row of a clip matrix works as a plane whose value at a point is one
						// clip coordinate, so moving rows as planes lets the matrix take
						// camera-space positions.
						R_ModernClusteredLighting_ViewPlaneForLightProject(view, d->projectedClipPlanes[k][row], plane);
						for (int col = 0; col < 4; col++) {
							// Stored column by column: component col of a row goes to col * 4 +
							// row.
							c.cameraMatrices[k][col * 4 + row] = plane[col];
						}
					}
				}
			}
			f.shadowDescriptors.Append(c);
		}
		f.shadowDescriptorCount = f.shadowDescriptors.Num();
		s.shadowDescriptors = std::max(s.shadowDescriptors, f.shadowDescriptorCount);
		// Too many descriptors do not stop the build. They raise overflow here and rule out
		// lossless at the end.
		if (f.shadowDescriptorCount > f.shadowDescriptorCapacity) {
			s.overflow = true;
		}
	}

	// Counting pass.
	for (int gi = 0; gi < f.gridCount; gi++) {
		const modernClusterGridRecord_s &g = f.grids[gi];
		for (int li = g.firstLight; li < g.firstLight + g.lightCount; li++) {
			// Stores the ranges in the records first, because the counting and the filling pass
			// both read them from there.
			ClusterRanges(g, f.lights[li]);
		}
	}
	{
		modernClusterCell_s *cells = f.clusters.Ptr();
		int64_t refs = 0;
		ClusterForEachReference([&](int, int cluster) {
			cells[cluster].count++;
			refs++;
		});
		// Counted in 64 bits and capped, since large lights over many clusters add up fast.
		s.refs = int32_t(std::min<int64_t>(refs, INT32_MAX));
		for (int ci = 0; ci < f.clusterCount; ci++) {
			s.maxClusterLights = std::max(s.maxClusterLights, cells[ci].count);
		}
	}

	// Index allocation.
	const int64_t capacity = std::max<int64_t>(0, (int64_t(f.recordCapacity) - f.clusterCount) * 4);
	int64_t offset = 0;
	for (int gi = 0; gi < f.gridCount; gi++) {
		modernClusterGridRecord_s &g = f.grids[gi];
		g.headerBase = g.firstCluster;
		// In records, and the same for every grid because the flat area follows all headers.
		// flatOffset, by contrast, counts single indices.
		g.flatBase = f.clusterCount;
		g.flatOffset = int32_t(offset);
		g.flatCount = 0;
		int largest = 0;
		// A running sum gives each cluster its own stretch of the flat array. With counts 3, 0, 2
		// and room for 4, the first cell gets places 0 to 2, the second keeps -1, and the third
		// gets place 3 and loses one reference. Earlier grids and nearer slices are served first
		// when room runs short.
		for (int ci = g.firstCluster; ci < g.firstCluster + g.clusterCount; ci++) {
			modernClusterCell_s &c = f.clusters[ci];
			c.first = -1;
			c.allowed = 0;
			c.filled = 0;
			c.overflow = false;
			largest = std::max(largest, c.count);
			if (c.count <= 0) {
				continue;
			}
			s.activeClusters++;
			c.allowed = int32_t(std::min<int64_t>(c.count, std::max<int64_t>(0, capacity - offset)));
			if (c.allowed > 0) {
				c.first = int32_t(offset);
				offset += c.allowed;
				g.flatCount += c.allowed;
			}
			if (c.allowed < c.count) {
				c.overflow = true;
				s.overflowClusters++;
				s.overflow = true;
				s.overflowRefs += c.count - c.allowed;
				s.lossyRefs += c.count - c.allowed;
				s.lossyEvents++;
			}
		}
		// largest holds the wanted count, so it also covers lights that found no room.
		g.maxLightsPerCluster = std::max(g.maxLightsPerCluster, largest);
		g.indexGroups = std::max(1, (largest + 3) / 4);
	}
	f.headerRecordCount = f.clusterCount;
	// Rounded up to whole records: 9 indices take 3.
	f.flatRecordCount = int32_t((offset + 3) / 4);
	f.flatIndexCapacity = int32_t(capacity);
	f.totalRecordCount = f.clusterCount + f.flatRecordCount;
	if (f.totalRecordCount > f.recordCapacity) {
		const int excess = f.totalRecordCount - f.recordCapacity;
		s.overflow = true;
		s.overflowRefs += 4 * excess;
		s.lossyRefs += 4 * excess;
	}
	f.flatLightIndices.SetNum(int(offset));
	// A place that the fill pass leaves untouched reads as -1, which is no light.
	std::fill(f.flatLightIndices.Ptr(), f.flatLightIndices.Ptr() + offset, -1);
	s.headerRecords = f.headerRecordCount;
	s.flatRecords = f.flatRecordCount;
	s.flatCapacity = f.flatIndexCapacity;
	s.clusters = f.clusterCount;
	s.csrReady = true;

	// Fill pass, on the CPU path.
	int64_t placed = 0;
	if (!s.computeSelected) {
		for (int ci = 0; ci < f.clusterCount; ci++) {
			f.clusters[ci].filled = 0;
		}
		modernClusterCell_s *cells = f.clusters.Ptr();
		int32_t *flat = f.flatLightIndices.Ptr();
		const int64_t flatCount = f.flatLightIndices.Num();
		ClusterForEachReference([&](int li, int cluster) {
			modernClusterCell_s &c = cells[cluster];
			// filled serves as the write cursor inside the cell's stretch. Once it reaches
			// allowed, further lights are ignored, so a cell that is short of room keeps the
			// lights with the lowest indices.
			const int64_t at = int64_t(c.first) + c.filled;
			if (c.filled < c.allowed && c.first >= 0 && at < flatCount) {
				flat[at] = li;
				c.filled++;
			}
		});
		for (int ci = 0; ci < f.clusterCount; ci++) {
			placed += f.clusters[ci].filled;
		}
		// From here on refs means references placed, not references wanted.
		// R_ModernClusteredLighting_FrameLossless compares this number with what was uploaded.
		s.refs = int32_t(placed);
		if (placed < offset) {
			s.overflow = true;
			s.overflowRefs += int32_t(offset - placed);
			s.lossyRefs += int32_t(offset - placed);
			s.lossyEvents = std::max(s.lossyEvents, 1);
		}
	} else {
		placed = offset;
	}

	// Status and validity.
	if (s.overflowRefs > 0 || s.lightsDropped > 0 || s.unsampled > 0) {
		ClusterSetStatus(s, "prepared-csr-overflow");
		s.lossless = false;
	} else {
		// Judges the recorded lights alone. A scene skipped for lack of room leaves lossless true
		// but sets overflow, which is why the status checks that flag separately.
		s.lossless = s.refs == placed && f.shadowDescriptorCount <= f.shadowDescriptorCapacity &&
		             f.totalRecordCount <= f.recordCapacity;
		ClusterSetStatus(s, s.overflow ? "prepared-csr-overflow" : "prepared-csr");
	}
	// Valid means that the data can be uploaded, not that it is complete. A build that lost
	// references is valid too.
	s.valid = true;
	s.buildMs = Sys_Milliseconds() - start;
}

// Builds the frame, uploads it if valid and records the metrics in either case. A positive cluster
// debug cvar forces the build even if the caller did not request it.
void R_ModernClusteredLighting_PrepareFrame(const kaScenePacketFrame &frame, bool requested) {
	const bool effective = requested || r_rendererClusterDebug.GetInteger() > 0;
	rendererClusteredLightingStats_s &s = rg_clusteredLightingStats;
	R_ModernClusteredLighting_BuildFrame(frame, effective, s, nullptr);
	if (s.valid) {
		R_ModernClusteredLighting_UploadBuffers(s);
		R_ModernClusteredLighting_UpdateDebugTexture(s);
	}
	R_RendererMetrics_RecordClusteredLighting(s);
	if (r_rendererMetrics.GetInteger() < 2 || !effective) {
		return;
	}
	auto B = [](bool b) { return b ? 1 : 0; };
	// The arguments are matched to the format by position, so a new field has to go into both
	// lists at the same place. B turns each bool into the int that %d expects.
	common->Printf(
	    "clusteredLighting status=%s requested=%d valid=%d grids=%d scenes=%d lights=%d point=%d projected=%d fog=%d "
	    "ambient=%d blend=%d special=%d shadow(mapped=%d fallback=%d skipped=%d descriptors=%d uploaded=%d buffer=%d "
	    "receiverBlocked=%d) clusters=%d active=%d refs=%d uploaded(lights=%d clusters=%d refs=%d idx=%d) csr=%d "
	    "records(header=%d flat=%d capacity=%d) compute=%d/%d dispatches=%d spill=%d/%d unsampled=%d lossy=%d/%d "
	    "lossless=%d overflow=%d/%d overflowRefs=%d maxCluster=%d/%d groups=%d grid=%dx%dx%d z=%d..%d ubo=%d ssbo=%d "
	    "buffers=%d capacity(lights=%d idx=%d shadow=%d) bytes(params=%d lights=%d indices=%d shadow=%d) "
	    "switches=%d bindFail=%d debug=%d/%d debugTrunc=%d source='%s' build=%dms uploads=%d\n",
	    s.status, B(s.requested), B(s.valid), s.grids, s.scenes, s.lights, s.point, s.projected, s.fog, s.ambient,
	    s.blend, s.special, s.shadowMapped, s.shadowFallback, s.shadowSkipped, s.shadowDescriptors,
	    s.shadowDescriptorsUploaded, B(s.shadowBufferUploaded), s.receiverBlocked, s.clusters, s.activeClusters, s.refs,
	    s.uploadedLights, s.uploadedClusters, s.uploadedRefs, s.uploadedRecords, B(s.csrReady), s.headerRecords,
	    s.flatRecords, s.recordCapacity, B(s.computeSelected), B(s.computeDispatched), s.dispatches, s.spillEvents,
	    s.spillRefs, s.unsampled, s.lossyEvents, s.lossyRefs, B(s.lossless), B(s.overflow), s.overflowClusters,
	    s.overflowRefs, s.maxClusterLights, s.maxLightsPerCluster, s.indexGroups, s.gridX, s.gridY, s.gridZ, s.nearZ,
	    s.farZ, B(s.uboPath), B(s.ssboPath), B(s.buffersUploaded), s.lightCapacity, s.recordCapacity,
	    s.shadowDescriptorCapacity, s.paramBytes, s.lightBytes, s.indexBytes, s.shadowBytes, s.gridSwitches,
	    s.bindFailures, B(s.debugProgramReady), s.debugMode, s.debugTruncations, s.source, s.buildMs, s.uploads);
}

const rendererClusteredLightingStats_s *R_ModernClusteredLighting_Stats() { return &rg_clusteredLightingStats; }

// Stricter than s.lossless: it also demands that the buffers were uploaded, that the uploaded
// lights and references match the build, and that no shadow was blocked by a missing map. It means
// something only after the uploads of R_ModernClusteredLighting_PrepareFrame.
bool R_ModernClusteredLighting_FrameLossless() {
	const rendererClusteredLightingStats_s &s = rg_clusteredLightingStats;
	return s.valid && s.buffersUploaded && s.csrReady && s.lossless && !s.overflow && s.lightsDropped == 0 &&
	       s.overflowRefs == 0 && s.unsampled == 0 && s.shadowResourceBlocked == 0 && s.uploadedLights == s.lights &&
	       s.uploadedRefs == s.refs && s.shadowDescriptorsUploaded >= s.shadowDescriptors;
}

modernClusterFrameData_s &R_ModernClusteredLighting_FrameData() { return rg_clusteredLightingFrame; }

int R_ModernClusteredLighting_NumLightDescriptors() { return rg_clusteredLightingFrame.lightCount; }

// Returns null for an index out of range. The pointer leads into the frame's light list, so it
// must not be kept beyond the next build.
const modernClusterLightDescriptor_s *R_ModernClusteredLighting_LightDescriptor(int i) {
	const modernClusterFrameData_s &f = rg_clusteredLightingFrame;
	return i >= 0 && i < f.lightCount && i < f.lights.Num() ? &f.lights[i].descriptor : nullptr;
}

int R_ModernClusteredLighting_NumShadowDescriptors() { return rg_clusteredLightingFrame.shadowDescriptorCount; }

// The index is a position in the frame's list, and the pointer is good until the next build, as
// with light descriptors.
const modernClusterShadowDescriptor_s *R_ModernClusteredLighting_ShadowDescriptor(int i) {
	const modernClusterFrameData_s &f = rg_clusteredLightingFrame;
	return i >= 0 && i < f.shadowDescriptorCount && i < f.shadowDescriptors.Num() ? &f.shadowDescriptors[i] : nullptr;
}

// Counts light records whose cube or atlas slot was not valid. A light with several stages can
// count more than once.
int R_ModernClusteredLighting_SlotBlockedShadows() { return rg_clusteredLightingStats.shadowResourceBlocked; }

int R_ModernClusteredLighting_SamplingBlockedShadows() { return rg_clusteredLightingStats.receiverBlocked; }

void R_ModernClusteredLighting_SetTestBudget(const rendererBenchmarkBudget_s *budget) {
	// The pointer is kept, not the budget's contents, so the budget has to outlive the builds that
	// use it. Null restores the normal choice.
	rg_clusterTestBudget = budget;
}

void R_ModernClusteredLighting_SetTestCapacities(int lights, int records) {
	rg_clusterTestLightCapacity = lights;
	rg_clusterTestRecordCapacity = records;
}

// A light outside the view's portal areas lights nothing; one without an area is kept.
bool R_ModernClusteredLighting_LightAreaReachable(const viewDef_s *view, const viewLight_s &vl) {
	// Nothing can be ruled out without a definition, a reachability table or a world, so the light
	// is kept.
	if (vl.def == nullptr || view->reachableAreas == nullptr || view->world == nullptr) {
		return true;
	}
	const int area = vl.def->lightAreaNum;
	// The range test must come before the table read, because the index is used directly.
	if (area < 0 || area >= view->world->numPortalAreas) {
		return true;
	}
	return view->reachableAreas[area];
}
