/*
 * PrepareFrame empties the shared state, runs PrepareScene over the scenes in index order and then
 * finishes the frame. For one scene, PrepareView checks the view, the debug switches and the pass
 * ranges, and FogBlendLights then takes the lights in list order. A light's two chains are walked
 * first, because they append the surfaces that the light's stages afterwards turn into primitives.
 * A fogBlendWalk_s carries the packet cursor and the error through these steps; a false return
 * climbs straight back to PrepareScene, which fails the view, while success goes on to sealing.
 * The helpers outside the unnamed namespaces can also be called on their own.
 */
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"

#include <cmath>
#include <cstring>

#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicPassDomain.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

/*
	The frame preparation of the fog/blend domain: every eligible world view's fog/blend pass is
	walked packet by packet beside the view's own light chains, so a packet the capture did not
	write in that order fails the view instead of being searched for. Any doubt fails the whole view
	(the pools go back to its checkpoint) and the classic path draws it.
*/

namespace {

// View flag bits a plain world view may carry.
const uint32_t FOG_BLEND_ADMITTED_VIEW_FLAGS = 0x04 | 0x10 | 0x80;
// Stage state bits the fixed fog/blend state cannot stand for.
const uint32_t FOG_BLEND_UNSUPPORTED_STATE_BITS = 0x8FFCE000u;
// Does not overlap the unsupported mask above, so these three bits reach the switch in
// EvaluateStageState, which accepts four of their eight combinations and refuses the rest.
const uint32_t FOG_BLEND_ALPHA_TEST_BITS = 0x70000000u;
// Where the entry plane's fade starts, in the fog-enter image's texel.
const float FOG_BLEND_ENTER_OFFSET = 0.5078125f;
// A translation this large only scrolls whole repeats.
const float FOG_BLEND_TRANSLATION_LIMIT = 40.0f;

bool FogFinite(const float *values, int n) {
	for (int i = 0; i < n; i++) {
		if (!std::isfinite(values[i])) {
			return false;
		}
	}
	return true;
}

// Reads four floats onward from a, so kaPlane must keep a, b, c and d adjacent and in that order.
bool FogPlaneFinite(const kaPlane &plane) { return FogFinite(&plane.a, 4); }

void FogCopyPlane(const kaPlane &plane, float out[4]) {
	out[0] = plane.a;
	out[1] = plane.b;
	out[2] = plane.c;
	out[3] = plane.d;
}

// A plane in model space can be evaluated directly on a surface's own vertices, so blend and fog
// planes are converted once per primitive here.
void FogPlaneToLocal(const float modelMatrix[16], const float plane[4], float out[4]) {
	const kaPlane in(plane[0], plane[1], plane[2], plane[3]);
	kaPlane local;
	R_GlobalPlaneToLocal(modelMatrix, in, local);
	FogCopyPlane(local, out);
}

// The old value is hashed ahead of the new one, so the result depends on the order in which
// receivers are folded, not just on which ones there are.
void FogFoldHash(uint64_t &into, uint64_t value) {
	classicDomainHash_s hash;
	hash.Uint64(into);
	hash.Uint64(value);
	into = hash.value;
}

// One view being prepared: its records, the pass cursor and the error being built.
struct fogBlendWalk_s {
	const kaScenePacketFrame *frame;
	const scenePacket_s *scene;
	const viewDef_s *viewDef;
	classicFogBlendDomainView_s *view;
	// Helpers write into this one; it is what FailView receives when the walk returns false.
	classicFogBlendBuildError_s error;
	// Half-open range of absolute packet indices: passEnd is one past the pass's last packet.
	int32_t passFirst, passEnd;
	// Absolute index of the next packet to be matched. It moves for verified-only lights too.
	int32_t cursor;
	// Starts at 0 with the pass and is not reset between lights, so cursor == passFirst + running
	// holds throughout the walk. With passFirst 40, the third packet matched has cursor 42 and
	// running 2.
	int32_t running;
};

// Returns false in every case so that a caller can write "return FogFail(...)". The pass in the
// error is the view's passIndex, which is still -1 for failures found before the pass is.
bool FogFail(fogBlendWalk_s &w, int failure, int detail, int drawPacket = -1, int light = -1, int receiver = -1,
             int stage = -1) {
	R_ClassicFogBlendDomain_SetError(&w.error, failure, detail, w.view->passIndex, drawPacket, light, receiver, stage);
	return false;
}

// A failure a helper already wrote into the error: the pass and light are filled in here.
bool FogFailAt(fogBlendWalk_s &w, int light) {
	w.error.pass = w.view->passIndex;
	// A light the helper has already named is kept; only the cleared value -1 is replaced.
	if (w.error.light < 0) {
		w.error.light = light;
	}
	return false;
}

} // namespace

/*
	Shared pieces, named as the domain's steps.
*/

bool R_ClassicFogBlendDomain_ReadRegister(const float *registers, int registerCount, int number, int stage,
                                          float *out, classicFogBlendBuildError_s *error) {
	*out = 0.0f;
	// The pointer and count come first because the range and finite tests below depend on them. On
	// any failure the output stays 0.
	if (registers == nullptr || registerCount <= 0) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_MISSING_SHADER_REGISTERS, registerCount, -1, -1, -1, -1, stage);
		return false;
	}
	if (number < 0 || number >= registerCount) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_REGISTER_OUT_OF_RANGE, number, -1, -1, -1, -1, stage);
		return false;
	}
	if (!std::isfinite(registers[number])) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_NONFINITE_VALUE, number, -1, -1, -1, -1, stage);
		return false;
	}
	*out = registers[number];
	return true;
}

// Decodes the whole word into locals and writes the stage only after the last possible refusal.
// The low four bits choose the source factor, the next four the destination factor, bits 9 to 12
// switch colour channels off and bits 28 to 30 choose the alpha test. Bits 8, 16 and 17 are let
// through but change nothing, since depth state is fixed below.
bool R_ClassicFogBlendDomain_EvaluateStageState(uint32_t word, classicFogBlendDomainLightStage_s *stage) {
	if ((word & FOG_BLEND_UNSUPPORTED_STATE_BITS) != 0) {
		return false;
	}
	// Indexed by the word's source nibble; -1 marks a value with no source factor. Entry 0 is one,
	// not zero, and pairs with destination entry 0, zero, to mean plain replacement.
	static const int32_t sources[16] = {
	    CFB_BLEND_ONE,           CFB_BLEND_ZERO,          -1, CFB_BLEND_DST_COLOR, CFB_BLEND_ONE_MINUS_DST_COLOR,
	    CFB_BLEND_SRC_ALPHA,     CFB_BLEND_ONE_MINUS_SRC_ALPHA, CFB_BLEND_DST_ALPHA, CFB_BLEND_ONE_MINUS_DST_ALPHA,
	    CFB_BLEND_SRC_ALPHA_SATURATE, CFB_BLEND_SRC_COLOR, CFB_BLEND_ONE_MINUS_SRC_COLOR, -1, -1, -1, -1};
	// Indexed by the destination nibble, whose numbering differs from the source table: 2 is one
	// here but refused as a source, and 1 is zero as a source but refused here.
	static const int32_t destinations[16] = {
	    CFB_BLEND_ZERO,      -1,                  CFB_BLEND_ONE,           CFB_BLEND_SRC_COLOR,
	    CFB_BLEND_ONE_MINUS_SRC_COLOR, CFB_BLEND_SRC_ALPHA, CFB_BLEND_ONE_MINUS_SRC_ALPHA, CFB_BLEND_DST_ALPHA,
	    CFB_BLEND_ONE_MINUS_DST_ALPHA, -1,        -1,                      -1,
	    -1,                  -1,                  -1,                      -1};
	// For example, a low byte of 0x65 gives source 5, source alpha, and destination 6, one minus
	// source alpha.
	const int32_t src = sources[word & 0x0F];
	const int32_t dst = destinations[(word >> 4) & 0x0F];
	if (src < 0 || dst < 0) {
		return false;
	}
	int32_t alphaCompare = CFB_COMPARE_ALWAYS;
	float alphaReference = 0.0f;
	// The bits are compared as a group, so a word with two of them set, such as 0x30000000, lands
	// in the default case and is refused.
	switch (word & FOG_BLEND_ALPHA_TEST_BITS) {
	case 0:
		break;
	case 0x10000000u:
		alphaCompare = CFB_COMPARE_EQUAL;
		alphaReference = 1.0f;
		break;
	case 0x20000000u:
		alphaCompare = CFB_COMPARE_LESS;
		alphaReference = 0.5f;
		break;
	case 0x40000000u:
		alphaCompare = CFB_COMPARE_GREATER_EQUAL;
		alphaReference = 0.5f;
		break;
	default:
		return false;
	}
	// A zero low byte decodes to one and zero, which writes the source unchanged, so blending can
	// be off.
	stage->blendEnable = (word & 0xFF) != 0;
	stage->srcColor = stage->srcAlpha = src;
	stage->dstColor = stage->dstAlpha = dst;
	stage->colorOp = stage->alphaOp = CFB_BLEND_OP_ADD;
	int32_t mask = CFB_COLOR_MASK_ALL;
	for (int bit = 0; bit < 4; bit++) {
		// A set bit removes its channel: 0x200 clears red and leaves mask 14, 0x1000 clears alpha
		// and leaves 7.
		if (word & (0x200u << bit)) {
			mask &= ~(1 << bit);
		}
	}
	stage->colorMask = mask;
	// Depth and cull do not come from the word. Testing for equal without writing makes a stage
	// touch only pixels where its receiver is already the stored depth.
	stage->depthTest = true;
	stage->depthWrite = false;
	stage->depthCompare = CFB_COMPARE_EQUAL;
	stage->cull = CFB_CULL_FRONT_SIDED;
	stage->alphaTest = alphaCompare != CFB_COMPARE_ALWAYS;
	stage->alphaCompare = alphaCompare;
	stage->alphaReference = alphaReference;
	return true;
}

// For example, 40 is returned as it is, 41.25 becomes 0.25 and -41.25 becomes -0.25, since
// truncation keeps the sign. On failure the output still holds the original value, so a caller has
// to look at the result.
bool R_ClassicFogBlendDomain_ReduceTranslation(float t, float *out) {
	*out = t;
	if (t >= -FOG_BLEND_TRANSLATION_LIMIT && t <= FOG_BLEND_TRANSLATION_LIMIT) {
		return true;
	}
	// Written as a negated range test so that NaN, for which both comparisons are false, is
	// refused along with values outside the range.
	if (!(double(t) >= -2147483648.0 && double(t) < 2147483648.0)) {
		return false;
	}
	*out = t - std::trunc(t);
	return true;
}

// Fills the light's fog colour, distance, density and planes in order, stopping at the first value
// that is not finite. The fields written before that point stay written, so a false result must
// end in the view being failed.
bool R_ClassicFogBlendDomain_ComputeFogPlanes(const float color[4], const float modelView[16], const float fogPlane[4],
                                              const float origin[3], classicFogBlendDomainLight_s *light, int *detail) {
	light->fogColor[0] = color[0];
	light->fogColor[1] = color[1];
	light->fogColor[2] = color[2];
	light->fogColor[3] = 1.0f;
	// The fourth colour component is the fog distance rather than an alpha, which is why the
	// stored colour gets a fixed alpha of 1.
	light->fogDistance = color[3];
	// A distance of 1 or less takes a fixed density, which also keeps zero out of the division.
	// That density equals the one for distance 500: -0.5 / 500 = -0.001. A distance of 100 gives
	// -0.005.
	const float a = light->fogDistance <= 1.0f ? -0.001f : -0.5f / light->fogDistance;
	light->fogDensity = a;
	if (!std::isfinite(a)) {
		*detail = 3;
		return false;
	}
	const float *m = modelView;
	float(&p)[4][4] = light->fogPlanes;
	for (int i = 0; i < 4; i++) {
		// m is column-major, so m[2 + 4 * i] picks the row that yields eye-space z and m[0 + 4 *
		// i] the row for eye-space x. With a view looking down -z, the negative density makes
		// plane 0 grow with the distance ahead.
		p[0][i] = a * m[2 + 4 * i];
		p[1][i] = a * m[0 + 4 * i];
		p[3][i] = 0.001f * fogPlane[i];
	}
	// A zero normal makes the entry plane a constant: its value depends on where the viewer
	// stands, not on the vertex.
	p[2][0] = p[2][1] = p[2][2] = 0.0f;
	// Evaluates plane 3 at the view origin, so it has to follow the loop that fills p[3]. With a
	// unit normal, a viewer 100 units on the plane's positive side gets 0.1 + 0.5078125 =
	// 0.6078125.
	p[2][3] = origin[0] * p[3][0] + origin[1] * p[3][1] + origin[2] * p[3][2] + p[3][3] + FOG_BLEND_ENTER_OFFSET;
	// Tests the four planes as 16 consecutive floats, so an overflow in any product or in the
	// entry sum is caught.
	if (!FogFinite(&p[0][0], 16)) {
		*detail = 4;
		return false;
	}
	return true;
}

void R_ClassicFogBlendDomain_SealFogTexgen(const classicFogBlendDomainLight_s &light, const float modelMatrix[16],
                                           float texgen[2][2][4]) {
	// With fog distance 500, a point 250 units ahead gets 0.25 from the plane and 0.75 after the
	// added 0.5; at 500 units it reaches 1.0.
	FogPlaneToLocal(modelMatrix, light.fogPlanes[0], texgen[0][0]);
	texgen[0][0][3] += 0.5f;
	// The first unit's t has no normal, so it is 0.5 at every vertex.
	texgen[0][1][0] = texgen[0][1][1] = texgen[0][1][2] = 0.0f;
	texgen[0][1][3] = 0.5f;
	FogPlaneToLocal(modelMatrix, light.fogPlanes[2], texgen[1][0]);
	FogPlaneToLocal(modelMatrix, light.fogPlanes[3], texgen[1][1]);
	// Only t needs the offset here, because ComputeFogPlanes has already put it into the entry
	// plane used for s.
	texgen[1][1][3] += FOG_BLEND_ENTER_OFFSET;
}

// The outputs are set to their "no deform" values first and to the record's values only after the
// last check, so a refusal leaves role, outcome and hash at 0.
bool R_ClassicFogBlendDomain_ValidateReceiverDeformContract(const drawSurf_s *surface, const drawPacket_s *packet,
                                                            int32_t *role, int32_t *outcome, uint64_t *hash,
                                                            int32_t *detail) {
	*role = 0;
	*outcome = 0;
	*hash = 0;
	*detail = -1;
	if (surface == nullptr || surface->surfMaterial == nullptr || surface->surfMaterial->Deform() == 0) {
		return true;
	}
	// The caller has checked that the packet's geometry record is the frame's; a deform pointer is
	// read only when it is that record's own.
	const bool ownRecord =
	    packet != nullptr && packet->geometry != nullptr && packet->deform == &packet->geometry->deformRecord;
	// The detail is filled in before the checks that may refuse the record. Role 2 with outcome 3
	// would give 17; without an own record or matching provenance it stays -1.
	if (ownRecord && packet->deformProvenanceMatches != 0) {
		*detail = int32_t(packet->deform->role) * 7 + int32_t(packet->deform->outcome);
	}
	// !ownRecord must stay first: it stops the evaluation before packet is read when packet is
	// null.
	if (!ownRecord || !r_rendererSharedDeform.GetBool() || r_skipDeforms.GetBool() ||
	    packet->deformProvenanceMatches == 0 || packet->geometry->deformRecordValid == 0) {
		return false;
	}
	const classicDeformRecord_s &record = *packet->deform;
	// Taken once so that both checks below measure the record against the same frame.
	const uint64_t token = R_ClassicDeformDomain_BackEndFrameToken();
	if (record.role != CDR_FOG_RECEIVER || record.completed || record.outcome != CDO_NOT_APPLICABLE ||
	    !R_ClassicDeformDomain_ValidateRecordForFrame(record, token) ||
	    !R_ClassicDeformDomain_RecordMatchesDrawSurf(record, surface, token)) {
		return false;
	}
	*role = record.role;
	*outcome = record.outcome;
	*hash = record.semanticHash;
	return true;
}

namespace {

/*
	Lights.
*/

bool FogBlendPrimitiveFromSurface(const classicFogBlendDomainSurface_s &s, int surfaceIndex,
                                  classicFogBlendDomainPrimitive_s &p) {
	// Copies what a receiver primitive shares with its surface. Kind, disposition, depth state and
	// the planes are left for the caller to set; the light and stage indices are filled in by
	// AddPrimitive.
	R_ClassicFogBlendDomain_InitPrimitive(&p);
	p.surface = s.surface;
	p.geometry = s.geometry;
	p.surfaceIndex = surfaceIndex;
	p.receiver = s.receiver;
	p.geometryRecord = s.geometryRecord;
	p.instanceRecord = s.instanceRecord;
	p.numVertices = s.numVertices;
	p.numIndexes = s.numIndexes;
	std::memcpy(p.scissor, s.scissor, sizeof(p.scissor));
	std::memcpy(p.modelMatrix, s.modelMatrix, sizeof(p.modelMatrix));
	std::memcpy(p.modelViewMatrix, s.modelViewMatrix, sizeof(p.modelViewMatrix));
	return true;
}

// Depth and cull are held per primitive because primitives of one stage can differ: a fog cap does
// not use its stage's values.
void FogBlendStageDepth(const classicFogBlendDomainLightStage_s &stage, classicFogBlendDomainPrimitive_s &p) {
	p.depthTest = stage.depthTest;
	p.depthWrite = stage.depthWrite;
	p.depthCompare = stage.depthCompare;
	p.cull = stage.cull;
}

// Adds one primitive for each surface of the light, whatever the disposition, so inactive stages
// are still accounted for. A light with 3 surfaces and 2 stages, one of them inactive, gets 6
// primitives, 3 to draw and 3 not. The surfaces must already be complete, which the chain walk
// sees to.
bool AppendBlendPrimitives(fogBlendWalk_s &w, classicFogBlendDomainLight_s *light,
                           classicFogBlendDomainLightStage_s *stage, classicFogBlendDomainPrimitiveDisposition_t disposition) {
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	for (int32_t i = light->firstSurface; i < light->firstSurface + light->numSurfaces; i++) {
		// The reference stays valid in the loop: AddPrimitive fills a different, fixed pool.
		const classicFogBlendDomainSurface_s &s = state.surfaces[i];
		classicFogBlendDomainPrimitive_s p;
		FogBlendPrimitiveFromSurface(s, i, p);
		p.kind = CFBP_BLEND_RECEIVER;
		p.disposition = disposition;
		FogBlendStageDepth(*stage, p);
		for (int plane = 0; plane < 4; plane++) {
			FogPlaneToLocal(s.modelMatrix, light->lightProject[plane], p.blendPlanes[plane]);
		}
		if (R_ClassicFogBlendDomain_AddPrimitive(light, stage, p, &w.error) == nullptr) {
			return FogFailAt(w, light->lightIndex);
		}
	}
	return true;
}

// Runs only for a blend light that has a global chain while blend lights are not skipped, after
// its surfaces were added. Stages are taken in material order.
bool PrepareBlendStages(fogBlendWalk_s &w, const viewLight_s &vl, classicFogBlendDomainLight_s *light) {
	const int n = light->lightIndex;
	const kaMaterial *material = vl.lightMaterial;
	if (material == nullptr) {
		return FogFail(w, CFBF_MISSING_LIGHT_SHADER, 0, -1, n);
	}
	const int registerCount = material->GetNumRegisters();
	if (vl.registers == nullptr || registerCount <= 0) {
		return FogFail(w, CFBF_MISSING_SHADER_REGISTERS, registerCount, -1, n);
	}
	// The falloff belongs to the light, not to a stage, hence stage -1. It is registered before
	// any condition is read, so an unusable falloff image fails the view even if every stage is
	// inactive.
	if (!R_ClassicFogBlendDomain_AddTexture(vl.attenuationImage, &light->falloffTexture, &w.error, -1)) {
		return FogFailAt(w, n);
	}
	for (int s = 0; s < material->GetNumStages(); s++) {
		const shaderStage_t *ms = material->GetStage(s);
		if (ms == nullptr) {
			return FogFail(w, CFBF_MISSING_LIGHT_STAGE, s, -1, n, -1, s);
		}
		classicFogBlendDomainLightStage_s *stage = R_ClassicFogBlendDomain_AddLightStage(light, s, &w.error);
		if (stage == nullptr) {
			return FogFailAt(w, n);
		}
		// When the read fails, FogFailAt completes the error and supplies the false result, so
		// callers need only return.
		auto read = [&](int number, float *out) {
			return R_ClassicFogBlendDomain_ReadRegister(vl.registers, registerCount, number, s, out, &w.error) ||
			       FogFailAt(w, n);
		};
		if (!read(ms->conditionRegister, &stage->condition)) {
			return false;
		}
		// Decided before the material, image and state checks below, so an inactive stage that
		// uses an unsupported feature does not cost the view. Its primitives take the depth state
		// that InitLightStage left in the stage.
		if (stage->condition == 0.0f) {
			stage->disposition = CFBS_INACTIVE_CONDITION;
			if (!AppendBlendPrimitives(w, light, stage, CFBD_INACTIVE_STAGE)) {
				return false;
			}
			continue;
		}
		if (ms->newStage != nullptr) {
			return FogFail(w, CFBF_UNSUPPORTED_MATERIAL, s, -1, n, -1, s);
		}
		// The record names one fixed image for the frame, so a cinematic or otherwise dynamic
		// texture cannot be expressed and fails the view.
		if (ms->texture.cinematic != nullptr || ms->texture.dynamic != DYNAMIC_STATIC) {
			return FogFail(w, CFBF_DYNAMIC_RESOURCE, s, -1, n, -1, s);
		}
		for (int c = 0; c < 4; c++) {
			if (!read(ms->colorRegisters[c], &stage->color[c])) {
				return false;
			}
		}
		if (ms->texture.hasMatrix) {
			stage->hasTextureMatrix = true;
			for (int row = 0; row < 2; row++) {
				float m0 = 0.0f, m1 = 0.0f, t = 0.0f;
				if (!read(ms->texture.matrix[row][0], &m0) || !read(ms->texture.matrix[row][1], &m1) ||
				    !read(ms->texture.matrix[row][2], &t)) {
					return false;
				}
				float reduced = t;
				// The detail reported on refusal is the number of the register that held the
				// translation.
				if (!R_ClassicFogBlendDomain_ReduceTranslation(t, &reduced)) {
					return FogFail(w, CFBF_NONFINITE_VALUE, ms->texture.matrix[row][2], -1, n, -1, s);
				}
				// The material's 2x3 rows are widened to four components, with the translation
				// moved to the last one. It then multiplies the 1 in a coordinate (s, t, 0, 1).
				stage->textureMatrix[row][0] = m0;
				stage->textureMatrix[row][1] = m1;
				stage->textureMatrix[row][2] = 0.0f;
				stage->textureMatrix[row][3] = reduced;
			}
		}
		const uint32_t word = uint32_t(ms->drawStateBits);
		if (!R_ClassicFogBlendDomain_EvaluateStageState(word, stage)) {
			return FogFail(w, CFBF_UNSUPPORTED_RENDER_STATE, int32_t(word), -1, n, -1, s);
		}
		if (!R_ClassicFogBlendDomain_AddTexture(ms->texture.image, &stage->image, &w.error, s)) {
			return FogFailAt(w, n);
		}
		stage->disposition = CFBS_DRAW;
		if (!AppendBlendPrimitives(w, light, stage, CFBD_DRAW)) {
			return false;
		}
	}
	return true;
}

// The cap is drawn from this geometry directly, so it must have a vertex cache, whole triangles
// and some source of indices: either an index cache or CPU indexes is enough. Finite bounds are
// also required.
bool FogFrustumUsable(const srfTriangles_s *tri) {
	if (tri == nullptr || tri->vertexCacheEntry == nullptr || tri->numVerts <= 0 || tri->numIndexes <= 0 ||
	    tri->numIndexes % 3 != 0 || (tri->indexCacheEntry == nullptr && tri->indexes == nullptr) || tri->deformedCopy ||
	    tri->modeFlag != 0) {
		return false;
	}
	return FogFinite(&tri->bounds[0].x, 3) && FogFinite(&tri->bounds[1].x, 3);
}

// Gives the light one stage and a primitive for each surface, followed by the cap: 5 surfaces make
// 6 primitives, and a light that touches no surface still gets its cap. The chains must have been
// walked and light->fogPlane set before the call.
bool PrepareFogLight(fogBlendWalk_s &w, const viewLight_s &vl, classicFogBlendDomainLight_s *light) {
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	const int n = light->lightIndex;
	const kaMaterial *material = vl.lightMaterial;
	if (material == nullptr) {
		return FogFail(w, CFBF_MISSING_LIGHT_SHADER, 0, -1, n);
	}
	const int registerCount = material->GetNumRegisters();
	if (vl.registers == nullptr || registerCount <= 0) {
		return FogFail(w, CFBF_MISSING_SHADER_REGISTERS, registerCount, -1, n);
	}
	if (material->GetNumStages() <= 0 || material->GetStage(0) == nullptr) {
		return FogFail(w, CFBF_MISSING_LIGHT_STAGE, 0, -1, n, -1, 0);
	}
	const srfTriangles_s *frustum = vl.frustumGeometry;
	if (!FogFrustumUsable(frustum)) {
		return FogFail(w, CFBF_FOG_FRUSTUM_GEOMETRY, frustum != nullptr ? frustum->numIndexes : 0, -1, n);
	}
	if (globalImages == nullptr || globalImages->fogImage == nullptr || globalImages->fogEnterImage == nullptr) {
		return FogFail(w, CFBF_MISSING_RESOURCE, 0, -1, n);
	}
	classicFogBlendDomainLightStage_s *stage = R_ClassicFogBlendDomain_AddLightStage(light, 0, &w.error);
	if (stage == nullptr) {
		return FogFailAt(w, n);
	}
	// The fog stage's state is fixed here instead of being decoded from the material; only the
	// colour registers of the material's first stage are read, not its condition.
	stage->disposition = CFBS_DRAW;
	stage->condition = 1.0f;
	stage->blendEnable = true;
	stage->srcColor = stage->srcAlpha = CFB_BLEND_SRC_ALPHA;
	stage->dstColor = stage->dstAlpha = CFB_BLEND_ONE_MINUS_SRC_ALPHA;
	stage->colorOp = stage->alphaOp = CFB_BLEND_OP_ADD;
	stage->depthTest = true;
	stage->depthWrite = false;
	stage->depthCompare = CFB_COMPARE_EQUAL;
	stage->cull = CFB_CULL_FRONT_SIDED;
	stage->colorMask = CFB_COLOR_MASK_ALL;
	stage->alphaTest = false;
	stage->alphaCompare = CFB_COMPARE_ALWAYS;
	stage->alphaReference = 0.0f;
	stage->fogStage = true;
	const shaderStage_t *first = material->GetStage(0);
	for (int c = 0; c < 4; c++) {
		if (!R_ClassicFogBlendDomain_ReadRegister(vl.registers, registerCount, first->colorRegisters[c], 0,
		                                          &stage->color[c], &w.error)) {
			return FogFailAt(w, n);
		}
	}
	if (!R_ClassicFogBlendDomain_AddTexture(globalImages->fogImage, &stage->fog, &w.error, 0) ||
	    !R_ClassicFogBlendDomain_AddTexture(globalImages->fogEnterImage, &stage->fogEnter, &w.error, 0)) {
		return FogFailAt(w, n);
	}
	// The light carries the same two handles as its stage, so they are copied after both images
	// have been accepted.
	light->fogTexture = stage->fog;
	light->fogEnterTexture = stage->fogEnter;

	const float origin[3] = {w.viewDef->request.origin.x, w.viewDef->request.origin.y, w.viewDef->request.origin.z};
	int detail = 0;
	// The light is both the source of the fog plane and the output. That works because the
	// function writes fogPlanes and the other fog values but never fogPlane.
	if (!R_ClassicFogBlendDomain_ComputeFogPlanes(stage->color, w.viewDef->worldEntity.modelViewMat, light->fogPlane,
	                                              origin, light, &detail)) {
		return FogFail(w, CFBF_NONFINITE_VALUE, detail, -1, n, -1, 0);
	}

	for (int32_t i = light->firstSurface; i < light->firstSurface + light->numSurfaces; i++) {
		const classicFogBlendDomainSurface_s &s = state.surfaces[i];
		classicFogBlendDomainPrimitive_s p;
		FogBlendPrimitiveFromSurface(s, i, p);
		p.kind = CFBP_FOG_RECEIVER;
		p.disposition = CFBD_DRAW;
		FogBlendStageDepth(*stage, p);
		// Texgen depends on the model matrix, so it is computed for each receiver even though the
		// world-space planes are shared by the whole light.
		R_ClassicFogBlendDomain_SealFogTexgen(*light, s.modelMatrix, p.fogTexgen);
		if (R_ClassicFogBlendDomain_AddPrimitive(light, stage, p, &w.error) == nullptr) {
			return FogFailAt(w, n);
		}
	}

	// The cap is built by hand because it has no surface and no packet. It therefore does not move
	// the cursor or count towards the pass's expected draws.
	classicFogBlendDomainPrimitive_s cap;
	R_ClassicFogBlendDomain_InitPrimitive(&cap);
	cap.surface = nullptr;
	cap.geometry = frustum;
	cap.surfaceIndex = -1;
	cap.kind = CFBP_FOG_CAP;
	cap.receiver = CFBR_FRUSTUM;
	cap.disposition = CFBD_DRAW;
	cap.geometryRecord = cap.instanceRecord = -1;
	cap.numVertices = frustum->numVerts;
	cap.numIndexes = frustum->numIndexes;
	// With no surface to take a scissor from, the cap uses the view's.
	std::memcpy(cap.scissor, w.view->scissor, sizeof(cap.scissor));
	cap.depthTest = true;
	cap.depthWrite = false;
	// A receiver repeats depth that is already stored, but a frustum face need not lie on any
	// drawn surface. Less-equal lets it cover whatever lies behind it, where equal would reject
	// nearly all of it. The cull side is also the opposite of the receivers'.
	cap.depthCompare = CFB_COMPARE_LESS_EQUAL;
	cap.cull = CFB_CULL_BACK_SIDED;
	std::memcpy(cap.modelMatrix, w.viewDef->worldEntity.modelMat, sizeof(cap.modelMatrix));
	std::memcpy(cap.modelViewMatrix, w.viewDef->worldEntity.modelViewMat, sizeof(cap.modelViewMatrix));
	R_ClassicFogBlendDomain_SealFogTexgen(*light, cap.modelMatrix, cap.fogTexgen);
	if (R_ClassicFogBlendDomain_AddPrimitive(light, stage, cap, &w.error) == nullptr) {
		return FogFailAt(w, n);
	}
	return true;
}

/*
	Chains.
*/

bool FogBlendSurface(fogBlendWalk_s &w, const drawPacket_s &packet, const drawSurf_s *surf,
                     classicFogBlendDomainLight_s *light, int k, classicFogBlendDomainReceiver_t receiver) {
	const kaScenePacketFrame &frame = *w.frame;
	const int n = light->lightIndex;
	// The packet has already been matched to this surface by FogBlendChain, which advances the
	// cursor only after this call returns.
	const int at = w.cursor;
	auto fail = [&](int failure, int detail) { return FogFail(w, failure, detail, at, n, k); };

	// Geometry and instance records: the shared check answers them in this order; its material
	// check comes last and is not one the fog/blend stream needs.
	if (surf->triangles == nullptr) {
		return fail(CFBF_MISSING_GEOMETRY_RECORD, packet.geometryIndex);
	}
	if (surf->entity == nullptr) {
		return fail(CFBF_MISSING_INSTANCE_RECORD, packet.instanceIndex);
	}
	const classicPassDomainError_s records = ClassicPassDomain_CheckPacketRecords(frame, packet, surf);
	// Only the geometry and instance results are acted on. Any other result passes here.
	if (records.result == CPDR_MISSING_GEOMETRY_RECORD) {
		return fail(CFBF_MISSING_GEOMETRY_RECORD, records.detail);
	}
	if (records.result == CPDR_MISSING_INSTANCE_RECORD) {
		return fail(CFBF_MISSING_INSTANCE_RECORD, records.detail);
	}
	// These pointers may be followed only now, after the record check above.
	const scenePacketGeometryRecord_s &geometry = *packet.geometry;
	const scenePacketInstanceRecord_s &instance = *packet.instance;

	const bool deforms = surf->surfMaterial != nullptr && surf->surfMaterial->Deform() != 0;
	int32_t role = 0, outcome = 0, detail = -1;
	uint64_t hash = 0;
	// With the shared deform switch on, a deforming surface must prove through its record that no
	// deform applied. With it off, the captured geometry's own deform state decides, as it does
	// for surfaces that do not deform.
	if (deforms && r_rendererSharedDeform.GetBool()) {
		if (!R_ClassicFogBlendDomain_ValidateReceiverDeformContract(surf, &packet, &role, &outcome, &hash, &detail) ||
		    role != CDR_FOG_RECEIVER || outcome != CDO_NOT_APPLICABLE || hash == 0) {
			return fail(CFBF_DEFORM_CONTRACT, detail);
		}
	} else if (geometry.deformState != 0) {
		return fail(CFBF_DEFORM, geometry.deformState);
	}
	// Tested apart from the state above, because the triangles themselves can be marked as a
	// deformed copy.
	if (surf->triangles->deformedCopy) {
		return fail(CFBF_DEFORM, geometry.deformState);
	}
	// Modes 0 and 1 are accepted; anything higher is refused with the mode as detail.
	if (geometry.skinningMode > 1) {
		return fail(CFBF_SKINNING, geometry.skinningMode);
	}
	if (geometry.triangles->modeFlag != 0) {
		return fail(CFBF_SPECIAL_SURFACE, 1);
	}
	// Details 1 and 2 tell the two instance depth hacks apart; PrepareView uses 3 for the view's
	// own.
	if (instance.weaponDepthHack != 0) {
		return fail(CFBF_DEPTH_HACK, 1);
	}
	if (instance.modelDepthHack != 0.0f) {
		return fail(CFBF_DEPTH_HACK, 2);
	}
	if (instance.mirrored != 0) {
		return fail(CFBF_NEGATIVE_SCALE, 1);
	}
	// Packet and record must agree on non-empty counts and whole triangles. The packet's counts
	// are widened to 64 bits so that the comparison cannot wrap, and CPU indexes can stand in for
	// a missing index cache.
	if (packet.hasGeometry == 0 || packet.hasAmbientCache == 0 || geometry.vertexCount <= 0 ||
	    geometry.indexCount <= 0 || geometry.indexCount % 3 != 0 || int64_t(packet.vertexCount) != geometry.vertexCount ||
	    int64_t(packet.indexCount) != geometry.indexCount || (packet.hasIndexCache == 0 && geometry.hasCpuIndexes == 0) ||
	    !FogFinite(instance.modelMatrix, 16) || !FogFinite(instance.modelViewMatrix, 16)) {
		return fail(CFBF_INVALID_DRAW_PACKET, geometry.indexCount);
	}

	classicFogBlendDomainSurface_s s;
	R_ClassicFogBlendDomain_InitSurface(&s);
	s.surface = surf;
	s.geometry = surf->triangles;
	s.drawPacket = at;
	s.runningIndex = w.running;
	s.chainPosition = k;
	s.receiver = receiver;
	s.geometryRecord = packet.geometryIndex;
	s.instanceRecord = packet.instanceIndex;
	s.numVertices = geometry.vertexCount;
	s.numIndexes = geometry.indexCount;
	std::memcpy(s.scissor, packet.scissor, sizeof(s.scissor));
	std::memcpy(s.modelMatrix, instance.modelMatrix, sizeof(s.modelMatrix));
	std::memcpy(s.modelViewMatrix, instance.modelViewMatrix, sizeof(s.modelViewMatrix));
	s.hasVertexCache = packet.hasAmbientCache != 0;
	s.hasIndexCache = packet.hasIndexCache != 0;
	if (deforms && role != 0) {
		s.deformRole = role;
		s.deformOutcome = outcome;
		s.deformHash = hash;
	}
	if (R_ClassicFogBlendDomain_AddSurface(light, s, &w.error) == nullptr) {
		w.error.pass = w.view->passIndex;
		return false;
	}
	// Counted only after the surface has found room in the pool, so the light's deform count and
	// hash cover accepted surfaces.
	if (deforms && role != 0) {
		light->deformReceivers++;
		FogFoldHash(light->deformHash, hash);
	}
	return true;
}

// Steps through a chain and the pass's packets together. For a pass starting at packet 40, a
// global chain of two surfaces and a local chain of one must match packets 40, 41 and 42, with
// chain positions 0, 1, 0 and ordinals 0, 1, 2. An empty chain succeeds and consumes nothing.
bool FogBlendChain(fogBlendWalk_s &w, const viewLight_s &vl, classicFogBlendDomainLight_s *light, bool verifyOnly,
                   const drawSurf_s *chain, int packetClass, classicFogBlendDomainReceiver_t receiver) {
	const kaScenePacketFrame &frame = *w.frame;
	const int n = light->lightIndex;
	int k = 0;
	// A chain longer than the pass cannot match it: the cursor check ends the walk there, so a
	// looping chain ends too.
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain, k++) {
		const int at = w.cursor;
		// The bounds come first: DrawPacket is called only for an index inside the pass.
		bool matches = at >= w.passFirst && at < w.passEnd;
		if (matches) {
			const drawPacket_s &p = frame.DrawPacket(at);
			matches = p.passCategory == RPC_FOG_BLEND && p.sceneCategory == SPC_WORLD && p.view == w.viewDef &&
			          p.surface == surf && p.fogBlend.light == &vl && p.fogBlend.lightIndex == n &&
			          p.fogBlend.receiverClass == packetClass && p.fogBlend.chainPosition == k &&
			          p.fogBlend.ordinal == w.running;
		}
		if (!matches) {
			return FogFail(w, CFBF_SOURCE_PACKET_MISMATCH, w.running, at, n, k);
		}
		const drawPacket_s &packet = frame.DrawPacket(at);
		// A light that will not draw keeps no surface records, but its packets are in the pass and
		// must still match. Its deforming receivers are validated and counted as well.
		if (verifyOnly) {
			if (surf->surfMaterial != nullptr && surf->surfMaterial->Deform() != 0) {
				int32_t role = 0, outcome = 0, detail = -1;
				uint64_t hash = 0;
				// The contract reads the packet's geometry record: only the frame's own.
				const int gi = packet.geometryIndex;
				// The index is range-checked before GeometryRecord is called, and the pointer must
				// then be that very record, as the validator expects of its caller.
				const bool recordInFrame = gi >= 0 && gi < frame.NumGeometryRecords() &&
				                           packet.geometry == &frame.GeometryRecord(gi);
				if (!recordInFrame ||
				    !R_ClassicFogBlendDomain_ValidateReceiverDeformContract(surf, &packet, &role, &outcome, &hash,
				                                                            &detail)) {
					return FogFail(w, CFBF_DEFORM_CONTRACT, detail, at, n, k);
				}
				if (role == CDR_FOG_RECEIVER && outcome == CDO_NOT_APPLICABLE && hash != 0) {
					light->deformReceivers++;
					FogFoldHash(light->deformHash, hash);
				}
			}
		} else if (!FogBlendSurface(w, packet, surf, light, k, receiver)) {
			return false;
		}
		// Advanced in both modes; without this after a verified-only light, the next light would
		// be compared with the wrong packets.
		w.cursor++;
		w.running++;
	}
	return true;
}

bool FogBlendLights(fogBlendWalk_s &w) {
	int n = 0;
	// n advances for lights that are skipped too, so it is the position in the full list. Packets
	// carry the same numbering: if the third light is the first fog light, its packets must say 2.
	for (const viewLight_s *vl = w.viewDef->lights; vl != nullptr; vl = vl->next, n++) {
		const kaMaterial *material = vl->lightMaterial;
		if (material == nullptr || !(material->IsFogLight() || material->IsBlendLight())) {
			continue;
		}
		// Fog is asked first, so a material that answers yes to both is handled as a fog light.
		const bool fog = material->IsFogLight();
		classicFogBlendDomainLight_s *light =
		    R_ClassicFogBlendDomain_AddLight(w.view, n, fog ? CFBK_FOG : CFBK_BLEND, &w.error);
		if (light == nullptr) {
			return FogFailAt(w, n);
		}
		light->scissor[0] = vl->clipRect.left;
		light->scissor[1] = vl->clipRect.bottom;
		light->scissor[2] = vl->clipRect.right;
		light->scissor[3] = vl->clipRect.top;
		light->hasGlobalChain = vl->globalInteractions != nullptr;
		bool verifyOnly = false;
		if (fog) {
			// Checked before the chains are walked, so a bad plane fails the view before any
			// surface is added for this light.
			if (!FogPlaneFinite(vl->capPlane)) {
				return FogFail(w, CFBF_NONFINITE_VALUE, 0, -1, n);
			}
			FogCopyPlane(vl->capPlane, light->fogPlane);
		} else if (light->hasGlobalChain && !w.view->skipBlend) {
			for (int p = 0; p < 4; p++) {
				if (!FogPlaneFinite(vl->projectionPlanes[p])) {
					return FogFail(w, CFBF_NONFINITE_VALUE, p, -1, n);
				}
				FogCopyPlane(vl->projectionPlanes[p], light->lightProject[p]);
			}
		} else {
			// A blend light that has no global chain, or whose kind is switched off, gets no
			// projection, surfaces or stages; its packets are only compared.
			verifyOnly = true;
		}
		// The global chain must go first, because both share one cursor and the packets are
		// expected in that order.
		if (!FogBlendChain(w, *vl, light, verifyOnly, vl->globalInteractions, SFR_GLOBAL, CFBR_GLOBAL) ||
		    !FogBlendChain(w, *vl, light, verifyOnly, vl->localInteractions, SFR_LOCAL, CFBR_LOCAL)) {
			return false;
		}
		// This test precedes the skip test, so a blend light that meets both conditions reports
		// the missing chain. A fog light is prepared even without a global chain.
		if (!fog && !light->hasGlobalChain) {
			light->disposition = CFBL_MISSING_GLOBAL_CHAIN;
		} else if (!fog && w.view->skipBlend) {
			light->disposition = CFBL_SKIP_BLEND;
		} else if (!fog) {
			if (!PrepareBlendStages(w, *vl, light)) {
				return false;
			}
		} else if (!PrepareFogLight(w, *vl, light)) {
			return false;
		}
	}
	return true;
}

// Refuses views the records do not describe, such as subviews, mirrored views and views with clip
// planes. The admitted flags add up to 0x94, so flags of 0x14 pass and 0x15 is refused for its
// lowest bit. Matrices and origin must be finite because the fog planes are computed from them.
bool FogBlendViewRefused(const viewDef_s *v, const scenePacket_s &scene) {
	if (scene.category != SPC_WORLD || v->world == nullptr || v->entities == nullptr || v->subview || v->mirrored ||
	    v->xray || v->copy2D || v->parentView != nullptr || v->subviewSource != nullptr || v->numClipPlanes != 0 ||
	    v->request.viewID < 0 || v->request.overrideMaterial != nullptr ||
	    (v->viewFlags & ~FOG_BLEND_ADMITTED_VIEW_FLAGS) != 0 || v->outlineSurfaceCount != 0) {
		return true;
	}
	return !FogFinite(v->projectionMat, 16) || !FogFinite(v->worldEntity.modelMat, 16) ||
	       !FogFinite(v->worldEntity.modelViewMat, 16) || !FogFinite(&v->request.origin.x, 3);
}

// Sums in 64 bits, so 32-bit inputs cannot overflow: first 2147483647 with count 1 gives
// 2147483648 and fails against the limit. An empty range may start right at the limit.
bool FogBlendRangeInside(int64_t first, int64_t count, int64_t limit) {
	return first >= 0 && count >= 0 && first + count <= limit;
}

// The checks run from cheap, view-wide ones to the packet walk, and the first failure decides the
// error. Nothing is added to the light, surface, stage or primitive pools until FogBlendLights is
// called.
bool PrepareView(fogBlendWalk_s &w) {
	const kaScenePacketFrame &frame = *w.frame;
	const scenePacket_s &scene = *w.scene;
	const viewDef_s *v = w.viewDef;
	classicFogBlendDomainView_s *view = w.view;

	// 1-4. The frame, the view kind, the debug modes and the view's own depth hacks.
	if (frame.Stats().overflow != 0) {
		return FogFail(w, CFBF_SCENE_PACKET_OVERFLOW, frame.Stats().overflowCause);
	}
	if (FogBlendViewRefused(v, scene)) {
		return FogFail(w, CFBF_UNSUPPORTED_VIEW, int32_t(v->viewFlags));
	}
	if (r_skipFogLights.GetInteger() != 0) {
		return FogFail(w, CFBF_UNSUPPORTED_STATE, 1);
	}
	if (r_showOverDraw.GetInteger() != 0) {
		// The offset keeps this detail apart from the other debug modes: a value of 2 is reported
		// as 102, next to 1 and 200.
		return FogFail(w, CFBF_UNSUPPORTED_STATE, 100 + r_showOverDraw.GetInteger());
	}
	if (r_singleTriangle.GetInteger() != 0) {
		return FogFail(w, CFBF_UNSUPPORTED_STATE, 200);
	}
	if (v->worldEntity.depthHackInView || v->worldEntity.modelDepthHack != 0.0f) {
		return FogFail(w, CFBF_DEPTH_HACK, 3);
	}

	// 5-6. The view's switches and the scene's ranges.
	view->useScissor = r_useScissor.GetInteger() != 0;
	// Stored in the view because FogBlendLights reads it from there to choose between drawing and
	// verifying.
	view->skipBlend = r_skipBlendLights.GetInteger() != 0;
	// Has to precede the loop below, which passes these indices straight to frame.Pass.
	if (!FogBlendRangeInside(scene.firstPass, scene.passCount, frame.NumPasses()) ||
	    !FogBlendRangeInside(scene.firstDrawPacket, scene.drawPacketCount, frame.NumDrawPackets())) {
		return FogFail(w, CFBF_INVALID_SCENE_RANGE, scene.passCount);
	}

	// 7-8. One usable fog/blend pass.
	const int64_t sceneDrawEnd = int64_t(scene.firstDrawPacket) + scene.drawPacketCount;
	for (int p = scene.firstPass; p < scene.firstPass + scene.passCount; p++) {
		const scenePacketPass_s &pass = frame.Pass(p);
		const int64_t end = int64_t(pass.firstDrawPacket) + pass.drawPacketCount;
		// Applied to every pass of the scene, not just the fog/blend one. An empty pass may start
		// outside the scene's packets, but it must still lie inside the frame's.
		if (!FogBlendRangeInside(pass.firstDrawPacket, pass.drawPacketCount, frame.NumDrawPackets()) ||
		    (pass.drawPacketCount > 0 && (pass.firstDrawPacket < scene.firstDrawPacket || end > sceneDrawEnd))) {
			// Written directly, not through FogFail, so that the error names the pass being
			// examined; the view's passIndex may still be -1 or belong to another pass.
			R_ClassicFogBlendDomain_SetError(&w.error, CFBF_INVALID_DRAW_RANGE, pass.drawPacketCount, p);
			return false;
		}
		if (pass.category != RPC_FOG_BLEND) {
			continue;
		}
		const bool usable = pass.enabled != 0 && pass.countsCategory == 0 &&
		                    (pass.sceneCategory == SPC_WORLD ||
		                     (pass.sceneCategory == SPC_COMMAND && pass.drawPacketCount == 0));
		// A second fog/blend pass fails the view just as an unusable one does, so exactly one can
		// be chosen.
		if (view->passIndex >= 0 || !usable) {
			R_ClassicFogBlendDomain_SetError(&w.error, CFBF_INVALID_FOG_BLEND_PASS, 8, p);
			return false;
		}
		view->passIndex = p;
	}
	if (view->passIndex < 0) {
		return FogFail(w, CFBF_INVALID_FOG_BLEND_PASS, -1);
	}

	// 9-11. The lights against the pass, packet by packet, and nothing of the pass left over.
	const scenePacketPass_s &pass = frame.Pass(view->passIndex);
	view->expectedDraws = pass.drawPacketCount;
	w.passFirst = pass.firstDrawPacket;
	w.passEnd = pass.firstDrawPacket + pass.drawPacketCount;
	w.cursor = w.passFirst;
	w.running = 0;
	if (!FogBlendLights(w)) {
		return false;
	}
	// The walk may succeed with packets remaining that no light claimed. If a pass has 10 packets
	// and the chains matched 8, the view fails with detail 2 at the first unclaimed packet.
	if (w.cursor != w.passEnd) {
		return FogFail(w, CFBF_SOURCE_PACKET_MISMATCH, w.passEnd - w.cursor, w.cursor);
	}
	return true;
}

// A scene the domain considers: a world view whose pass range (when well formed) holds a fog/blend pass.
bool FogBlendSceneEligible(const kaScenePacketFrame &frame, const scenePacket_s &scene) {
	if (scene.view == nullptr || scene.category != SPC_WORLD || scene.view->entities == nullptr) {
		return false;
	}
	if (!FogBlendRangeInside(scene.firstPass, scene.passCount, frame.NumPasses())) {
		return true; // the view fails on its range
	}
	for (int p = scene.firstPass; p < scene.firstPass + scene.passCount; p++) {
		if (frame.Pass(p).category == RPC_FOG_BLEND) {
			return true;
		}
	}
	return false;
}

} // namespace

void R_ClassicFogBlendDomain_PrepareScene(const kaScenePacketFrame &frame, int sceneIndex) {
	if (sceneIndex < 0 || sceneIndex >= frame.NumScenes() || sceneIndex >= SCENE_PACKET_MAX_SCENES) {
		return;
	}
	const scenePacket_s &scene = frame.Scene(sceneIndex);
	// The first scene with a given view definition wins. FindView also answers failed views, so a
	// later scene cannot retry one that failed.
	if (!FogBlendSceneEligible(frame, scene) || R_ClassicFogBlendDomain_FindView(scene.view) != nullptr) {
		return;
	}
	classicFogBlendCheckpoint_s checkpoint;
	classicFogBlendDomainView_s *view = R_ClassicFogBlendDomain_BeginView(scene.view, sceneIndex, &checkpoint);
	if (view == nullptr) {
		return; // counted as a view-pool overflow
	}
	fogBlendWalk_s w = {};
	w.frame = &frame;
	w.scene = &scene;
	w.viewDef = scene.view;
	w.view = view;
	// Zeroing the walk is not enough: the error's locating fields need -1 for "none", and
	// FogFailAt relies on that to fill in the light.
	R_ClassicFogBlendDomain_ClearError(&w.error);
	if (!PrepareView(w)) {
		// By now records may have been appended for several lights; the checkpoint taken by
		// BeginView removes them together, while the view record stays to hold the error.
		R_ClassicFogBlendDomain_FailView(view, checkpoint, w.error);
		return;
	}
	// Sealing checks that the primitives add up; a view that does not is failed there.
	R_ClassicFogBlendDomain_SealView(view, checkpoint, w.passFirst);
}

void R_ClassicFogBlendDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	// Must come before the fields below are set, since it also empties the statistics.
	R_ClassicFogBlendDomain_ResetFrame();
	classicFogBlendDomainStats_s &stats = R_ClassicFogBlendDomain_MutableState().stats;
	stats.head.prepared = true;
	stats.scenes = frame.NumScenes();
	// Only flags the condition. The scenes are still walked, and each eligible view then records
	// the scene-packet overflow as its own failure.
	stats.head.overflow = frame.Stats().overflow != 0;
	for (int i = 0; i < frame.NumScenes(); i++) {
		R_ClassicFogBlendDomain_PrepareScene(frame, i);
	}
	// Must follow the last scene, because the frame hash and status are made from the finished
	// views.
	R_ClassicFogBlendDomain_FinishFrame();
}
