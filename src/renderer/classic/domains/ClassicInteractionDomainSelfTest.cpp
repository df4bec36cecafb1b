// The interaction domain's own check, run by the self-test command in either program: the names,
// the evaluators, the record hashes, the planned stencil work, the pass lookup, the ownership
// protocol and the checkpoint of a failed view, on records it writes into the live pools' first
// slots. Everything it overwrites is saved first and put back before it answers.

#include <cmath>
#include <cstring>
#include <limits>

#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"

namespace {

// This has to cover the highest slot the checks here write in a pool. The planned stencil check
// fills four shadow casters, the others write two records of a kind at most, so a check that uses
// a fifth slot must raise it.
const int SAVED = 4; // records saved per pool

// The live state the check overwrites. Static: a few records of every pool are too large for the
// command's stack.
struct savedInteractionState_s {
	classicInteractionDomainView_s views[SAVED];
	classicInteractionDomainLight_s lights[SAVED];
	classicInteractionDomainSurface_s surfaces[SAVED];
	classicInteractionDomainPrimitive_s primitives[SAVED];
	classicInteractionDomainShadowCaster_s casters[SAVED];
	classicInteractionDomainShadowAlphaStage_s alphaStages[SAVED];
	classicInteractionDomainShadowMapPass_s passes[SAVED];
	classicInteractionDomainTexture_s textures[SAVED];
	int32_t numTextures;
	uint32_t textureGeneration;
	uint32_t lookupStamp;
	classicInteractionDomainStats_s stats;
	int32_t numViews, numLights, numSurfaces, numPrimitives, numShadowCasters, numShadowAlphaStages,
	    numShadowMapPasses;
};
// There is one copy, so a second Save before Restore would overwrite the live state with the
// check's own records.
savedInteractionState_s saved;

// The copy sizes come from the saved arrays, not from the pools, so only the first SAVED records
// move and each pool must hold at least that many. The counts are kept in full, because the live
// ones may be far above SAVED.
void Save() {
	classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	std::memcpy(saved.views, s.views, sizeof(saved.views));
	std::memcpy(saved.lights, s.lights, sizeof(saved.lights));
	std::memcpy(saved.surfaces, s.surfaces, sizeof(saved.surfaces));
	std::memcpy(saved.primitives, s.primitives, sizeof(saved.primitives));
	std::memcpy(saved.casters, s.shadowCasters, sizeof(saved.casters));
	std::memcpy(saved.alphaStages, s.shadowAlphaStages, sizeof(saved.alphaStages));
	std::memcpy(saved.passes, s.shadowMapPasses, sizeof(saved.passes));
	std::memcpy(saved.textures, s.textures.entries, sizeof(saved.textures));
	saved.numTextures = s.textures.numEntries;
	saved.textureGeneration = s.textures.generation;
	// The stamp is not a member of the domain state, so it is read and put back through its own
	// functions.
	saved.lookupStamp = R_ClassicInteractionDomain_TextureLookupStamp();
	saved.stats = s.stats;
	saved.numViews = s.numViews;
	saved.numLights = s.numLights;
	saved.numSurfaces = s.numSurfaces;
	saved.numPrimitives = s.numPrimitives;
	saved.numShadowCasters = s.numShadowCasters;
	saved.numShadowAlphaStages = s.numShadowAlphaStages;
	saved.numShadowMapPasses = s.numShadowMapPasses;
}

void Restore() {
	classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	std::memcpy(s.views, saved.views, sizeof(saved.views));
	std::memcpy(s.lights, saved.lights, sizeof(saved.lights));
	std::memcpy(s.surfaces, saved.surfaces, sizeof(saved.surfaces));
	std::memcpy(s.primitives, saved.primitives, sizeof(saved.primitives));
	std::memcpy(s.shadowCasters, saved.casters, sizeof(saved.casters));
	std::memcpy(s.shadowAlphaStages, saved.alphaStages, sizeof(saved.alphaStages));
	std::memcpy(s.shadowMapPasses, saved.passes, sizeof(saved.passes));
	std::memcpy(s.textures.entries, saved.textures, sizeof(saved.textures));
	// Records past the first SAVED were never written, so putting the old counts back makes them
	// valid again without a copy.
	s.textures.numEntries = saved.numTextures;
	s.textures.generation = saved.textureGeneration;
	s.stats = saved.stats;
	s.numViews = saved.numViews;
	s.numLights = saved.numLights;
	s.numSurfaces = saved.numSurfaces;
	s.numPrimitives = saved.numPrimitives;
	s.numShadowCasters = saved.numShadowCasters;
	s.numShadowAlphaStages = saved.numShadowAlphaStages;
	s.numShadowMapPasses = saved.numShadowMapPasses;
	// Slots cached meanwhile name the check's entries: the lookup starts over from the saved stamp.
	R_ClassicInteractionDomain_SetTextureLookupStamp(saved.lookupStamp);
	R_ClassicInteractionDomain_RaiseTextureLookupStamp();
}

// Drops the records by count alone and leaves their contents in the slots. A check therefore has
// to initialize each record it uses, and must set the pool's count before code that tests indexes
// against it.
void Empty() {
	classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	s.numViews = s.numLights = s.numSurfaces = s.numPrimitives = 0;
	s.numShadowCasters = s.numShadowAlphaStages = s.numShadowMapPasses = 0;
	s.textures.numEntries = 0;
	// A program that never prepared a frame has generation 0, which encodes no handle at all.
	s.textures.generation = ClassicDomain_NextGeneration(s.textures.generation);
	// The failed view check expects exactly one fallback view, so the statistics have to start
	// from zero.
	std::memset(&s.stats, 0, sizeof(s.stats));
	// Entries dropped by count can still be named by cached lookup slots; raising the stamp makes
	// those slots stale.
	R_ClassicInteractionDomain_RaiseTextureLookupStamp();
}

bool Same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Compares exact, case-sensitive spellings for a sample of each enum, not the whole tables.
// Renaming one of these strings fails the self-test even if nothing else changes.
bool Names() {
	return Same(ClassicInteractionDomainReceiver_Name(CIDR_LOCAL), "local") &&
	       Same(ClassicInteractionDomainReceiver_Name(CIDR_TRANSLUCENT), "translucent") &&
	       Same(ClassicInteractionDomainDepth_Name(CIDD_LESS_OR_EQUAL), "lessOrEqual") &&
	       Same(ClassicInteractionDomainShadowMode_Name(CIDS_STENCIL), "stencil") &&
	       Same(ClassicInteractionDomainShadowMode_Name(CIDS_HYBRID), "hybrid") &&
	       Same(ClassicInteractionDomainShadowChain_Name(CIDC_SUPPLEMENT_LOCAL), "supplementLocal") &&
	       Same(ClassicInteractionDomainFailure_Name(CIDF_SHADOWS), "shadows") &&
	       Same(ClassicInteractionDomainFailure_Name(CIDF_SHADOW_PACKET_MISMATCH), "shadowPacketMismatch") &&
	       Same(ClassicInteractionDomainFailure_Name(CIDF_CUSTOM_LIGHTING), "customLighting") &&
	       Same(ClassicInteractionDomainFailure_Name(CIDF_DEFORM_CONTRACT), "deformContract") &&
	       Same(ClassicInteractionDomainFailure_Name(CIDF_BACKEND_COVERAGE_MISMATCH), "backendCoverageMismatch");
}

bool Evaluators() {
	textureStage_t texture;
	std::memset(&texture, 0, sizeof(texture));
	texture.hasMatrix = true;
	// Each entry is a register index. Row 0 reads registers 0, 1, 2 as (1, 0, 41.25) and row 1
	// reads 1, 0, 3 as (0, 1, -41.75), so only the translations are unusual.
	const int32_t matrix[2][3] = {{0, 1, 2}, {1, 0, 3}};
	std::memcpy(texture.matrix, matrix, sizeof(matrix));
	const float matrixRegisters[4] = {1.0f, 0.0f, 41.25f, -41.75f};
	float rows[8];
	// The translations land in the fourth value of each row and lose their whole part toward zero:
	// 41.25 becomes 0.25 and -41.75 becomes -0.75. Rounding down instead would turn the second
	// into 0.25.
	if (!R_ClassicInteractionDomain_EvaluateTextureMatrix(&texture, matrixRegisters, 4, rows, nullptr, 0) ||
	    rows[3] != 0.25f || rows[7] != -0.75f) {
		return false;
	}

	shaderStage_t stage;
	std::memset(&stage, 0, sizeof(stage));
	for (int i = 0; i < 4; i++) {
		// Channel i reads register i, so each result can be compared with the register of the same
		// position.
		stage.colorRegisters[i] = i;
	}
	const float colorRegisters[4] = {-1.0f, 0.25f, 2.0f, 1.0f};
	float color[4];
	// The results must lie in 0 to 1: -1 rises to 0, 2 drops to 1, and 0.25 and 1 pass unchanged.
	if (!R_ClassicInteractionDomain_EvaluateStageColor(&stage, colorRegisters, 4, color, true, nullptr, 0) ||
	    color[0] != 0.0f || color[1] != 0.25f || color[2] != 1.0f || color[3] != 1.0f) {
		return false;
	}

	classicInteractionBuildError_s error;
	bool on = false;
	// With four registers the valid indexes are 0 to 3, so 4 is the first one out of range and
	// catches a bound that is off by one.
	stage.conditionRegister = 4;
	if (R_ClassicInteractionDomain_EvaluateCondition(&stage, colorRegisters, 4, &on, &error, 0) ||
	    error.failure != CIDF_REGISTER_OUT_OF_RANGE) {
		return false;
	}
	const float nan[1] = {std::numeric_limits<float>::quiet_NaN()};
	// The index is valid again, so the failure can only come from the value. NaN compares unequal
	// to zero, and a plain nonzero test would take the condition as on.
	stage.conditionRegister = 0;
	return !R_ClassicInteractionDomain_EvaluateCondition(&stage, nan, 1, &on, &error, 0) &&
	       error.failure == CIDF_NONFINITE_VALUE;
}

// Checks that a record's hash follows its contents and its children's, but not where the view's
// records begin in the pools. It needs the texture table just emptied, since the new generation is
// what lets AddTexture give out a valid handle.
bool Hashes(const kaImage *image) {
	classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	classicInteractionDomainShadowAlphaStage_s alpha;
	R_ClassicInteractionDomain_InitShadowAlphaStage(&alpha);
	alpha.caster = 0;
	alpha.alphaFunction = 516;
	if (R_ClassicInteractionDomain_HashShadowAlphaStage(alpha) == 0) {
		return false;
	}

	classicInteractionDomainShadowCaster_s caster;
	R_ClassicInteractionDomain_InitShadowCaster(&caster);
	caster.light = 0;
	const uint64_t casterHash = R_ClassicInteractionDomain_HashShadowCaster(caster, 0);
	// One changed field is enough to require a different hash; the light and its base stay the
	// same.
	caster.shadowIndexes = 6;
	if (R_ClassicInteractionDomain_HashShadowCaster(caster, 0) == casterHash) {
		return false;
	}

	classicDomainTextureHandle handle = 0;
	if (!R_ClassicInteractionDomain_AddTexture(image, &handle, nullptr, 0) ||
	    ClassicDomain_TextureHandleIndex(handle) < 0) {
		return false;
	}
	classicInteractionDomainPrimitive_s p;
	R_ClassicInteractionDomain_InitPrimitive(&p);
	p.light = 0;
	p.surface = 0;
	p.bumpTexture = handle;
	const uint64_t primitiveHash = R_ClassicInteractionDomain_HashPrimitive(p, 0, 0);
	classicInteractionDomainPrimitive_s shifted = p;
	// The record moves together with its bases: light 3 from base 3 and surface 2 from base 2 are
	// both offset 0, as in the first hash. Equal content at another pool position must hash the
	// same.
	shifted.light = 3;
	shifted.surface = 2;
	if (R_ClassicInteractionDomain_HashPrimitive(shifted, 3, 2) != primitiveHash) {
		return false;
	}
	// Only the table entry changes, while the primitive keeps the same handle. A different hash
	// therefore shows that the handle is followed to the texture's name hash and that its number
	// alone is not what is sealed.
	s.textures.entries[ClassicDomain_TextureHandleIndex(handle)].nameHash ^= 1;
	if (R_ClassicInteractionDomain_HashPrimitive(p, 0, 0) == primitiveHash) {
		return false;
	}

	// Parents without children: the counts change the seal, the pool position does not.
	classicInteractionDomainSurface_s surface;
	R_ClassicInteractionDomain_InitSurface(&surface);
	surface.light = 0;
	classicInteractionDomainSurface_s shiftedSurface = surface;
	shiftedSurface.light = 3;
	const uint64_t surfaceHash = R_ClassicInteractionDomain_HashSurface(surface, 0, 0);
	if (R_ClassicInteractionDomain_HashSurface(shiftedSurface, 3, 0) != surfaceHash) {
		return false;
	}
	surface.drawPrimitives = 1;
	if (R_ClassicInteractionDomain_HashSurface(surface, 0, 0) == surfaceHash) {
		return false;
	}
	classicInteractionDomainLight_s light;
	R_ClassicInteractionDomain_InitLight(&light, nullptr, 0);
	const uint64_t lightHash = R_ClassicInteractionDomain_HashLight(light, 0, 0);
	// An empty light refers to no records, so moving both bases from 0 to 5 must not matter.
	// Subtracting a base from an index that is still unset would break this.
	if (R_ClassicInteractionDomain_HashLight(light, 5, 5) != lightHash) {
		return false;
	}
	light.noopPrimitives = 1;
	if (R_ClassicInteractionDomain_HashLight(light, 0, 0) == lightHash) {
		return false;
	}
	classicInteractionDomainView_s view;
	R_ClassicInteractionDomain_InitView(&view, nullptr, 0);
	const uint64_t viewHash = R_ClassicInteractionDomain_HashView(view);
	view.externalVolumes = 1;
	return R_ClassicInteractionDomain_HashView(view) != viewHash;
}

// Casters with volumes: two on the global stencil chain, one on the local, one global supplement.
bool PlannedStencilWork() {
	// Fills one light and its casters by hand, then runs the planning of stencil volumes for three
	// pairs of receiver modes and the lookup of map passes on the same light.
	classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	classicInteractionDomainLight_s &light = s.lights[0];
	R_ClassicInteractionDomain_InitLight(&light, nullptr, 0);
	s.numLights = 1;
	// A chain is read as one contiguous range, so casters of the same chain must be neighbours.
	// The ranges here are slots 0 and 1 for the global stencil chain, 2 for the local one and 3
	// for the supplement.
	const int chains[4] = {CIDC_STENCIL_GLOBAL, CIDC_STENCIL_GLOBAL, CIDC_STENCIL_LOCAL, CIDC_SUPPLEMENT_GLOBAL};
	for (int i = 0; i < 4; i++) {
		classicInteractionDomainShadowCaster_s &c = s.shadowCasters[i];
		R_ClassicInteractionDomain_InitShadowCaster(&c);
		c.light = 0;
		c.chain = classicInteractionDomainShadowChain_t(chains[i]);
		c.shadowIndexes = 3;
		// Only the first caster is counted, which gives one external volume when the global
		// stencil chain is drawn and none when only the supplement is.
		c.counted = i == 0;
		if (light.firstShadowCaster[chains[i]] < 0) {
			light.firstShadowCaster[chains[i]] = i;
		}
		light.numShadowCasters[chains[i]]++;
	}
	// Must be set before the recomputation: a chain whose range reaches past this count is taken
	// as having no casters, and every volume count would be 0.
	s.numShadowCasters = 4;
	// With stencil on both receivers, the local one wants the global chain and the global one
	// wants both chains. The shared chain counts once, giving 2 + 1 = 3 volumes, not 5. Hybrid
	// leaves the one supplement caster, and point maps leave nothing.
	struct {
		classicInteractionDomainShadowMode_t local, global;
		int volumes, external;
		bool stencil;
	} const cases[] = {
	    {CIDS_STENCIL, CIDS_STENCIL, 3, 1, true},
	    {CIDS_HYBRID, CIDS_HYBRID, 1, 0, true},
	    {CIDS_POINT, CIDS_POINT, 0, 0, false},
	};
	for (const auto &c : cases) {
		// The translucent receiver keeps its initial mode, which must not be a stencil or hybrid
		// one, or the point case would still need stencil.
		light.receiverShadowMode[CIDR_LOCAL] = c.local;
		light.receiverShadowMode[CIDR_GLOBAL] = c.global;
		// The counts are reset on each call, so one light can serve all cases in turn.
		R_ClassicInteractionDomain_RecomputePlannedStencilWork(&light);
		if (light.shadowVolumes != c.volumes || light.externalVolumes != c.external || light.needsStencil != c.stencil) {
			return false;
		}
	}

	// The pass lookup: per receiver, and never a pass that names another light.
	for (int i = 0; i < 2; i++) {
		R_ClassicInteractionDomain_InitShadowMapPass(&s.shadowMapPasses[i]);
		s.shadowMapPasses[i].light = 0;
		s.shadowMapPasses[i].receiver = classicInteractionDomainReceiver_t(i);
		light.shadowMapPass[i] = i;
	}
	s.numShadowMapPasses = 2;
	if (R_ClassicInteractionDomain_LightShadowMapPass(&light, CIDR_LOCAL) != &s.shadowMapPasses[0] ||
	    R_ClassicInteractionDomain_LightShadowMapPass(&light, CIDR_GLOBAL) != &s.shadowMapPasses[1]) {
		return false;
	}
	// The light still holds index 1, but that pass now belongs to light 1 while this is light 0.
	// The lookup has to compare the owner and answer null.
	s.shadowMapPasses[1].light = 1;
	return R_ClassicInteractionDomain_LightShadowMapPass(&light, CIDR_GLOBAL) == nullptr;
}

// Tries the claims a back end can make on a view: a matching one, a repeated one, one with a wrong
// count, one on a failed view and one from an unknown back end.
bool Ownership() {
	Empty();
	classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	// Two views: the first ready with its counts, the second failed.
	const viewDef_s *defs[2] = {reinterpret_cast<const viewDef_s *>(&s.views[0]),
	                            reinterpret_cast<const viewDef_s *>(&s.views[1])};
	for (int i = 0; i < 2; i++) {
		R_ClassicInteractionDomain_InitView(&s.views[i], nullptr, i);
		// Claims name a view by its pointer, so the two records need different addresses here.
		s.views[i].head.view = defs[i];
	}
	s.numViews = 2;
	classicInteractionDomainView_s &ready = s.views[0];
	ready.head.ready = true;
	ready.drawPrimitives = 3;
	ready.noopPrimitives = 1;
	ready.shadowVolumes = 2;
	s.views[1].error.failure = CIDF_SOURCE_PACKET_MISMATCH;

	// The pointers are fetched before any claim and read after each, so they must refer to the
	// live counters and not to a snapshot.
	const classicDomainCoverage_s *gl = R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	const classicDomainCoverage_s *vk = R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN);
	// The same claim is made twice. The repeat is still accepted, but it raises the duplicate
	// count and leaves the owned views at 1.
	if (!R_ClassicInteractionDomain_RecordOwned(defs[0], CLASSIC_DOMAIN_GL, 3, 1, 0, 0, 2, 0, 0, 0) ||
	    !R_ClassicInteractionDomain_RecordOwned(defs[0], CLASSIC_DOMAIN_GL, 3, 1, 0, 0, 2, 0, 0, 0) ||
	    gl->ownedViews != 1 || gl->duplicate != 1) {
		return false;
	}
	// One count is 1 where the accepted GL claim gave 0, so the claim is refused. The result is
	// kept per back end, and GL's earlier success does not cover Vulkan.
	if (R_ClassicInteractionDomain_RecordOwned(defs[0], CLASSIC_DOMAIN_VULKAN, 3, 1, 0, 0, 2, 1, 0, 0) ||
	    vk->mismatches != 1 || ready.head.backendDetail[CLASSIC_DOMAIN_VULKAN] != 4) {
		return false;
	}
	// A view that is not ready is refused even with all counts zero. The failure says so, and the
	// detail carries the reason the view itself failed to build.
	if (R_ClassicInteractionDomain_RecordOwned(defs[1], CLASSIC_DOMAIN_GL, 0, 0, 0, 0, 0, 0, 0, 0) ||
	    s.views[1].head.backendFailure[CLASSIC_DOMAIN_GL] != CIDF_BACKEND_NOT_READY ||
	    s.views[1].head.backendDetail[CLASSIC_DOMAIN_GL] != CIDF_SOURCE_PACKET_MISMATCH) {
		return false;
	}
	// The view is ready and the counts match, so the back end number 2 is the only reason left to
	// refuse.
	return !R_ClassicInteractionDomain_RecordOwned(defs[0], 2, 3, 1, 0, 0, 2, 0, 0, 0);
}

bool FailViewRestores(const kaImage *image) {
	Empty();
	classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	R_ClassicInteractionDomain_InitView(&s.views[0], nullptr, 0);
	s.numViews = 1;
	// Taken after the view is added and before anything belongs to it, so rolling back empties the
	// child pools and keeps the view's record to hold the error.
	const classicInteractionCheckpoint_s checkpoint = R_ClassicInteractionDomain_TakeCheckpoint();
	// Only the counts are raised, as if a build had stopped halfway; no records are written behind
	// them.
	s.numLights = 2;
	s.numSurfaces = 3;
	s.numPrimitives = 4;
	classicDomainTextureHandle handle = 0;
	if (!R_ClassicInteractionDomain_AddTexture(image, &handle, nullptr, 0)) {
		return false;
	}
	classicInteractionBuildError_s error;
	R_ClassicInteractionDomain_SetError(&error, CIDF_PRIMITIVE_POOL_OVERFLOW, 16384);
	R_ClassicInteractionDomain_FailView(&s.views[0], checkpoint, error);
	const classicInteractionDomainView_s &v = s.views[0];
	// Everything added since the checkpoint must be gone, while the view stays as a failed one
	// with no first light. The handle was given out before the failure, so it must no longer
	// resolve once its texture entry is rolled back.
	return s.numLights == 0 && s.numSurfaces == 0 && s.numPrimitives == 0 && s.textures.numEntries == 0 &&
	       !v.head.ready && v.error.failure == CIDF_PRIMITIVE_POOL_OVERFLOW && v.firstLight == -1 &&
	       s.stats.head.overflow && s.stats.fallbackViews == 1 && R_ClassicInteractionDomain_ResolveTexture(handle) == nullptr;
}

} // namespace

bool RendererClassicInteractionDomain_RunSelfTest() {
	// A loaded image of the check's own: registering it needs no device. It lives as long as the
	// program.
	static kaImage *const image = [] {
		// The initializer of a static local runs once, so repeating the command reuses this image
		// and does not create another.
		kaImage *made = new kaImage("textures/selftest/interaction");
		made->texnum = 1;
		made->resourceIdentity = 1;
		return made;
	}();
	// Saving has to come first, because Empty already overwrites the counts, the texture
	// generation and the statistics. Until Restore the live pools hold the check's records, so
	// nothing else may use the domain in between.
	Save();
	Empty();
	// The chain stops at the first failing check, which only returns false, so Restore is reached
	// either way. Hashes has to run on the freshly emptied table; the last two checks empty the
	// state themselves.
	const bool passed = Names() && Evaluators() && Hashes(image) && PlannedStencilWork() && Ownership() &&
	                    FailViewRestores(image);
	Restore();
	return passed;
}
