/*
 * Decides whether a surface can be drawn through the native PBR path and, if so, resolves its
 * images, factors and parallax settings into one record. The material is accepted only when its
 * classic stages have a shape the PBR draw can stand in for, its coverage matches the albedo map
 * and its declared maps are loaded with the expected usage. Parallax is resolved last from the
 * finished layout, then turned into shader parameters by a helper shared with the retail guide
 * path. Parallax decisions and draws are counted per frame in a pair of global records that the
 * info print reads.
 */
#include "renderer/shadows/pbr/PBRNativeMaterial.h"

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/strings/Str.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

kaCVar r_parallaxOcclusion("r_parallaxOcclusion", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"ray-marched parallax occlusion mapping for PBR materials with a heightMap, and on Vulkan for the retail "
	"Parallaxbump guide; 0 draws heightMap materials flat and keeps the retail single-step offset");
kaCVar r_parallaxSamples("r_parallaxSamples", "32", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"most height samples one parallax ray takes, at grazing angles; a quarter of it at normal incidence, falling "
	"with distance", 8.0f, 64.0f, kaCmdSystem::ArgCompletion_Integer<8, 64>);
kaCVar r_parallaxDistance("r_parallaxDistance", "1536", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"view distance at which parallax has faded back to the flat surface; it fades over the last quarter",
	64.0f, 16384.0f);
kaCVar r_parallaxShadows("r_parallaxShadows", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"trace a self-shadow ray through the height field toward each light for parallax surfaces");

// Counters of the frame being drawn and of the one counted before it. R_Parallax_TouchStats moves
// the first into the second, so it has to run before any counter is raised.
parallaxStats_s g_parallaxStats = {};
parallaxStats_s g_parallaxLastStats = {};

namespace {

const int BLEND_SRC_ALPHA_ONE_MINUS_SRC_ALPHA = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA;

// The register's value when the index is valid and the value finite.
bool Register(const drawSurf_s *surf, int reg, float &value) {
	if (surf == nullptr || surf->surfMaterial == nullptr || surf->registers == nullptr || reg < 0 ||
	    reg >= surf->surfMaterial->GetNumRegisters()) {
		return false;
	}
	value = surf->registers[reg];
	// A NaN or infinity has already been written to value when this returns false, so callers must
	// go by the result.
	return std::isfinite(value);
}

// A condition register that cannot be read counts as a stage that is switched off.
bool ConditionHolds(const drawSurf_s *surf, const shaderStage_t &stage) {
	float value = 0.0f;
	return Register(surf, stage.conditionRegister, value) && value != 0.0f;
}

// The comparison is exact: a colour register of 0.999 does not pass for 1, since even a slight
// tint would make the stage differ from the plain map.
bool RegisterIs(const drawSurf_s *surf, int reg, float expected) {
	float value = 0.0f;
	return Register(surf, reg, value) && value == expected;
}

// NaN fails both comparisons and comes back unchanged, so values from registers are checked for
// being finite before they get here.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The stage samples the albedo map exactly: same image name, filter and repeat, no generated or
// transformed coordinates, no vertex colour and no polygon offset.
bool PlainAlbedoStage(const shaderStage_t &stage, const kaImage *albedo) {
	const kaImage *image = stage.texture.image;
	return stage.newStage == nullptr && image != nullptr && kaStr::Icmp(image->GetName(), albedo->GetName()) == 0 &&
	       image->filter == albedo->filter && image->repeat == albedo->repeat &&
	       stage.texture.texgen == TEXGEN_EXPLICIT && !stage.texture.hasMatrix &&
	       stage.vertexColor == VERTEX_COLOR_IGNORE && stage.privatePolygonOffset == 0.0f;
}

// Only the pointer is kept, and it is carried from frame to frame, so the reason must be a string
// that stays alive, such as a literal.
void Decline(const char *reason) {
	R_Parallax_TouchStats();
	g_parallaxStats.flat++;
	g_parallaxStats.lastDecline = reason;
}

int ParallaxSamples() {
	const int samples = r_parallaxSamples.GetInteger();
	return samples < 8 ? 8 : samples > 64 ? 64 : samples;
}

float ParallaxDistance() { return Clamp(r_parallaxDistance.GetFloat(), 64.0f, 16384.0f); }

// Fills parallax with scale, bias, sample limit and shadow switch, and fade with the start and end
// distances. The fade covers the last quarter: a distance of 1536 gives 1152 and 1536. The outer
// branches apply the same 0.75 ratio to the limits, as 48 / 64 and 12288 / 16384.
void FadeAndSamples(float scale, float bias, float parallax[4], float fade[4]) {
	parallax[0] = scale;
	parallax[1] = bias;
	parallax[2] = static_cast<float>(ParallaxSamples());
	parallax[3] = r_parallaxShadows.GetBool() ? 1.0f : 0.0f;
	const float d = r_parallaxDistance.GetFloat();
	if (d < 64.0f) {
		fade[0] = 48.0f;
		fade[1] = 64.0f;
	} else if (d > 16384.0f) {
		fade[0] = 12288.0f;
		fade[1] = 16384.0f;
	} else {
		fade[0] = 0.75f * d;
		fade[1] = d;
	}
}

void Zero4(float v[4]) {
	for (int i = 0; i < 4; i++) {
		v[i] = 0.0f;
	}
}

} // namespace

// The usage must match as well as the load state: an image loaded as plain data is refused where
// TD_SRGB is asked for, as its texels would be read in the wrong colour space. Defaulted images
// are refused too.
bool R_PBRNative_ImageReady(const kaImage *image, int usage) {
	return image != nullptr && image->usage == usage && image->texnum != kaImage::TEXTURE_NOT_LOADED &&
	       image->texnum != 0 && !image->defaulted;
}

// The default also replaces a non-finite value and covers a missing surface or an index out of
// range, so the result is finite whenever the default is.
float R_PBRNative_RegisterValue(const drawSurf_s *surf, int reg, float defaultValue) {
	float value = 0.0f;
	return Register(surf, reg, value) ? value : defaultValue;
}

bool R_PBRNative_HasSingleClassicInteractionTopology(const drawSurf_s *surf) {
	if (surf == nullptr || surf->surfMaterial == nullptr || surf->registers == nullptr) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	// Stage index per lighting type, -1 while unseen. It is indexed by the lighting value itself,
	// so STAGE_SPECULAR has to stay below 4.
	int found[4] = {-1, -1, -1, -1};
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t &stage = *material->GetStage(i);
		// Tested before ambient stages are skipped, so custom lighting on an ambient stage refuses
		// the material too.
		if (stage.newStage != nullptr && stage.newStage->customLighting) {
			return false;
		}
		if (stage.lighting == STAGE_AMBIENT) {
			continue;
		}
		// A second stage of the same type or one whose condition is off refuses the whole surface
		// instead of being skipped.
		if (stage.lighting < STAGE_BUMP || stage.lighting > STAGE_SPECULAR || stage.newStage != nullptr ||
		    found[stage.lighting] >= 0 || stage.texture.image == nullptr || !ConditionHolds(surf, stage)) {
			return false;
		}
		found[stage.lighting] = i;
	}
	// Only bump needs the test against -1, because a missing later stage fails the order: bump 1,
	// diffuse 2, specular 3 passes, while bump 1 without a diffuse stage compares 1 < -1.
	return found[STAGE_BUMP] >= 0 && found[STAGE_BUMP] < found[STAGE_DIFFUSE] &&
	       found[STAGE_DIFFUSE] < found[STAGE_SPECULAR];
}

// True when exactly one stage is alpha tested and it is an active diffuse stage reading the albedo
// map unchanged. Its alpha factor must be 1 and its reference within 0..1, so that testing the
// albedo alpha cuts the same holes.
bool R_PBRNative_PerforatedCoverageMatches(const drawSurf_s *surf) {
	if (surf == nullptr || surf->surfMaterial == nullptr) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	const kaImage *albedo = material->Pbr().albedo.image;
	if (albedo == nullptr || material->GetNumStages() < 1) {
		return false;
	}
	int matches = 0;
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t &stage = *material->GetStage(i);
		if (!stage.hasAlphaTest) {
			continue;
		}
		float reference = 0.0f;
		if (matches > 0 || stage.lighting != STAGE_DIFFUSE || !PlainAlbedoStage(stage, albedo) ||
		    !ConditionHolds(surf, stage) || !RegisterIs(surf, stage.colorRegisters[3], 1.0f) ||
		    !Register(surf, stage.alphaTestRegister, reference) || reference < 0.0f || reference > 1.0f) {
			return false;
		}
		matches++;
	}
	return matches == 1;
}

// Finds the one ambient stage that blends the albedo map by its alpha. Any other ambient stage,
// even one whose condition is off, refuses the surface. The outputs are written only on success,
// and either pointer may be null.
bool R_PBRNative_TransparentStage(const drawSurf_s *surf, int *stageIndex, float *alpha) {
	if (surf == nullptr || surf->surfMaterial == nullptr || surf->registers == nullptr) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	const kaImage *albedo = material->Pbr().albedo.image;
	if (material->Coverage() != COVERAGE_TRANSLUCENT || albedo == nullptr || material->GetNumStages() < 1) {
		return false;
	}
	int found = -1;
	float foundAlpha = 0.0f;
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t &stage = *material->GetStage(i);
		if (stage.lighting != STAGE_AMBIENT) {
			continue;
		}
		float a = 0.0f;
		// The mask limits the comparison to the blend bits, so other draw state does not matter.
		// Colour must be exactly white, while alpha may be anything above 0 up to 1: 0.5 passes
		// and 0 refuses.
		if (found >= 0 || (stage.drawStateBits & 0xFF) != BLEND_SRC_ALPHA_ONE_MINUS_SRC_ALPHA ||
		    !PlainAlbedoStage(stage, albedo) || stage.hasAlphaTest || !ConditionHolds(surf, stage) ||
		    !RegisterIs(surf, stage.colorRegisters[0], 1.0f) || !RegisterIs(surf, stage.colorRegisters[1], 1.0f) ||
		    !RegisterIs(surf, stage.colorRegisters[2], 1.0f) || !Register(surf, stage.colorRegisters[3], a) ||
		    !(a > 0.0f && a <= 1.0f)) {
			return false;
		}
		found = i;
		foundAlpha = a;
	}
	if (found < 0) {
		return false;
	}
	if (stageIndex != nullptr) {
		*stageIndex = found;
	}
	if (alpha != nullptr) {
		*alpha = foundAlpha;
	}
	return true;
}

// True for the stage that the resource table names as the source of the emissive texture, and only
// when the material declares PBR emission.
bool R_PBRNative_IsReplacedEmissionStage(const drawSurf_s *surf, int stageIndex) {
	if (surf == nullptr || surf->surfMaterial == nullptr || !surf->surfMaterial->Pbr().emissive.present) {
		return false;
	}
	const materialResourceTableRecord_s *record = R_MaterialResourceTable_FindRecordForMaterial(surf->surfMaterial);
	if (record == nullptr) {
		return false;
	}
	const materialResourceTextureBinding_s *binding = R_MaterialResourceTable_TextureBindingForSemantic(*record, MRTS_EMISSIVE);
	return binding != nullptr && binding->stage == stageIndex;
}

void R_PBRNative_ResolveParallax(const drawSurf_s *surf, int layout, const kaImage *ormImage, bool &enabled,
                                 float &scale, float &bias) {
	enabled = false;
	scale = 0.0f;
	bias = 0.0f;
	if (surf == nullptr || surf->surfMaterial == nullptr) {
		return;
	}
	const kaMaterial *material = surf->surfMaterial;
	const pbrMaterial_t &pbr = material->Pbr();
	// Materials without packed height, and every material while the cvar is off, leave before the
	// statistics, so they do not count as flat.
	if (!pbr.heightPacked || !r_parallaxOcclusion.GetBool()) {
		return;
	}
	// Height comes packed with the ORM map, so the image actually bound must be that map and not a
	// substitute.
	if ((layout & PBR_NATIVE_LAYOUT_ORM) == 0 || ormImage != pbr.orm.image) {
		Decline("no packed height");
		return;
	}
	if (material->Coverage() == COVERAGE_PERFORATED) {
		Decline("perforated coverage");
		return;
	}
	if (pbr.emissive.present) {
		Decline("emissive");
		return;
	}
	float s = R_PBRNative_RegisterValue(surf, pbr.heightScale, 0.04f);
	s = s < 0.0f ? 0.0f : s > 0.25f ? 0.25f : s;
	const float reference = Clamp(R_PBRNative_RegisterValue(surf, pbr.heightReference, 1.0f), 0.0f, 1.0f);
	// Tested after the clamp, so a negative scale is declined here as well.
	if (s == 0.0f) {
		Decline("zero heightScale");
		return;
	}
	R_Parallax_TouchStats();
	g_parallaxStats.admitted++;
	enabled = true;
	scale = s;
	// Makes scale * reference + bias equal 0, which puts the reference height on the surface:
	// scale 0.04 and reference 0.5 give a bias of -0.02.
	bias = -reference * s;
}

bool R_PBRNative_Material(const drawSurf_s *surf, bool allowTranslucent, pbrNativeMaterial_s &out) {
	// Every refusal below comes before the first write to a field, so a false result leaves the
	// record all zero.
	std::memset(&out, 0, sizeof(out));
	if (!r_rendererModernQuality.GetBool() || !r_pbrMaterials.GetBool() || r_skipBump.GetBool() ||
	    r_skipDiffuse.GetBool() || r_skipSpecular.GetBool() || surf == nullptr || surf->surfMaterial == nullptr) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	const pbrMaterial_t &pbr = material->Pbr();
	if (!R_PBRNative_HasSingleClassicInteractionTopology(surf) || !pbr.hasPBR) {
		return false;
	}
	// Opaque materials need no further proof here; the other two must show that their classic
	// stages take coverage from the albedo map. An unlisted coverage is refused.
	switch (material->Coverage()) {
	case COVERAGE_OPAQUE:
		break;
	case COVERAGE_PERFORATED:
		if (!R_PBRNative_PerforatedCoverageMatches(surf)) {
			return false;
		}
		break;
	case COVERAGE_TRANSLUCENT:
		if (!allowTranslucent || !R_PBRNative_TransparentStage(surf, nullptr, nullptr)) {
			return false;
		}
		break;
	default:
		return false;
	}
	const materialResourceTableRecord_s *record = R_MaterialResourceTable_FindRecordForMaterial(material);
	if (record == nullptr || !R_MaterialResourceTable_PBRModernPathEligible(*record)) {
		return false;
	}
	if (pbr.workflow != 1 || !pbr.albedo.present) {
		return false;
	}
	if (pbr.emissive.present && (!R_MaterialResourceTable_PBREmissivePathEligible(*record) ||
	                             !R_PBRNative_ImageReady(pbr.emissive.image, TD_SRGB))) {
		return false;
	}
	if (!R_PBRNative_ImageReady(pbr.albedo.image, TD_SRGB)) {
		return false;
	}
	if (pbr.normal.present) {
		// tharn4AGB normal maps load like classic bump maps; the tangent formats as plain data.
		const int usage = pbr.normalFormat == 0 ? TD_BUMP : TD_HIGHQUALITY_LINEAR;
		if (pbr.normalFormat < 0 || pbr.normalFormat > 2 || !R_PBRNative_ImageReady(pbr.normal.image, usage)) {
			return false;
		}
	}
	// An absent map is fine because a factor or substitute takes its place, but a declared map
	// that is not ready refuses the material.
	for (const pbrMaterialTexture_t *map : {&pbr.orm, &pbr.metallicMap, &pbr.roughnessMap, &pbr.aoMap}) {
		if (map->present && !R_PBRNative_ImageReady(map->image, TD_HIGHQUALITY_LINEAR)) {
			return false;
		}
	}

	// Without globalImages both substitutes are null, so normalImage and ormImage can be null even
	// when the result is true.
	const kaImage *flat = globalImages != nullptr ? globalImages->flatNormalMap : nullptr;
	const kaImage *white = globalImages != nullptr ? globalImages->whiteImage : nullptr;
	out.normalImage = pbr.normal.present ? pbr.normal.image : flat;
	out.albedoImage = pbr.albedo.image;
	// One slot serves the packed map, a separate roughness map or plain white, in that order of
	// preference; the layout bits record which maps are present.
	out.ormImage = pbr.orm.present ? pbr.orm.image : pbr.roughnessMap.present ? pbr.roughnessMap.image : white;
	out.metallicImage = pbr.metallicMap.present ? pbr.metallicMap.image : nullptr;
	out.aoImage = pbr.aoMap.present ? pbr.aoMap.image : nullptr;
	out.emissiveImage = pbr.emissive.present ? pbr.emissive.image : nullptr;
	out.layout = (pbr.orm.present ? PBR_NATIVE_LAYOUT_ORM : 0) | (pbr.metallicMap.present ? PBR_NATIVE_LAYOUT_METALLIC : 0) |
	             (pbr.roughnessMap.present ? PBR_NATIVE_LAYOUT_ROUGHNESS : 0);
	// Shifted by one so that 0 can mean no normal map: formats 0, 1 and 2 become modes 1, 2 and 3.
	out.normalMode = pbr.normal.present ? pbr.normalFormat + 1 : 0;
	out.metallic = Clamp(R_PBRNative_RegisterValue(surf, pbr.metallic, 0.0f), 0.0f, 1.0f);
	out.roughness = Clamp(R_PBRNative_RegisterValue(surf, pbr.roughness, 0.5f), 0.0f, 1.0f);
	out.normalScale = Clamp(R_PBRNative_RegisterValue(surf, pbr.normalScale, 1.0f), 0.0f, 4.0f);
	out.ao = Clamp(R_PBRNative_RegisterValue(surf, pbr.ao, 1.0f), 0.0f, 1.0f);
	for (int i = 0; i < 3; i++) {
		const float e = R_PBRNative_RegisterValue(surf, pbr.emissiveColor[i], 0.0f);
		// Only negative values are cut; there is no upper limit, so emission may exceed 1.
		out.emissiveColor[i] = e < 0.0f ? 0.0f : e;
	}
	// Has to follow the layout and ormImage assignments, as both are inputs to the decision.
	R_PBRNative_ResolveParallax(surf, out.layout, out.ormImage, out.parallaxEnabled, out.parallaxScale,
	                            out.parallaxBias);
	return true;
}

void R_PBRNative_ParallaxParameters(const pbrNativeMaterial_s &material, float parallax[4], float fade[4]) {
	Zero4(parallax);
	Zero4(fade);
	if (material.parallaxEnabled) {
		FadeAndSamples(material.parallaxScale, material.parallaxBias, parallax, fade);
	}
}

void R_Parallax_RetailParameters(float scale, float bias, float parallax[4], float fade[4]) {
	Zero4(parallax);
	Zero4(fade);
	// Invalid input or a scale that is not positive leaves all eight values at zero. Otherwise
	// scale is capped at 0.25 and bias kept within -0.25..0.25, so a scale of 0.5 becomes 0.25.
	if (r_parallaxOcclusion.GetBool() && std::isfinite(scale) && std::isfinite(bias) && scale > 0.0f) {
		FadeAndSamples(scale < 0.25f ? scale : 0.25f, Clamp(bias, -0.25f, 0.25f), parallax, fade);
	}
}

// Starts a new record on the first call in a frame and does nothing on later ones. The previous
// record is saved first, unless its frame is 0, the initial value. The last decline reason
// survives the reset so it can still be reported later.
void R_Parallax_TouchStats() {
	const int32_t frame = tr.frameCount;
	if (g_parallaxStats.frame == frame) {
		return;
	}
	if (g_parallaxStats.frame != 0) {
		g_parallaxLastStats = g_parallaxStats;
	}
	const char *decline = g_parallaxStats.lastDecline;
	g_parallaxStats = {};
	g_parallaxStats.frame = frame;
	g_parallaxStats.lastDecline = decline;
}

void R_Parallax_CountDraw() {
	R_Parallax_TouchStats();
	g_parallaxStats.draws++;
}

// Reports the last finished frame without touching the counters. At frame 101, a current record
// marked 100 is that frame; if the current one is already marked 101, the saved record is used,
// provided it is marked 100. Otherwise nothing was counted in the previous frame and zeros are
// printed.
void R_Parallax_PrintInfo() {
	const int32_t frame = tr.frameCount;
	const parallaxStats_s *done = nullptr;
	if (frame == g_parallaxStats.frame + 1) {
		done = &g_parallaxStats;
	} else if (g_parallaxStats.frame == frame && g_parallaxLastStats.frame == frame - 1) {
		done = &g_parallaxLastStats;
	}
	const parallaxStats_s zero = {};
	const parallaxStats_s &s = done != nullptr ? *done : zero;
	common->Printf("Renderer parallax occlusion: requested=%d samples=%d distance=%.0f shadows=%d admitted=%d "
	               "flat=%d draws=%d lastDecline=%s\n",
	               r_parallaxOcclusion.GetBool() ? 1 : 0, ParallaxSamples(), ParallaxDistance(),
	               r_parallaxShadows.GetBool() ? 1 : 0, static_cast<int>(s.admitted), static_cast<int>(s.flat),
	               static_cast<int>(s.draws), g_parallaxStats.lastDecline != nullptr ? g_parallaxStats.lastDecline : "none");
}
