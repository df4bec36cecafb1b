#include "renderer/classic/ClassicReports.h"

#include <GL/glew.h>

#include <initializer_list>

#include "engine/common/Common.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/system/RenderCVars.h"

namespace {

// Zeroed statistics of a domain that has not landed: no view, no hash, empty status.
struct classicDomainStats_s {
	int32_t c[48];
	uint64_t hash;
	char status[32];
};
const classicDomainStats_s zeroDomain = {};

int Flag(const kaCVar &cvar) {
	return cvar.GetInteger() != 0 ? 1 : 0;
}

typedef unsigned long long ull;

// The status text a domain's last reset or preparation left.
const char *Status(classicStandInDomain_t domain) {
	return R_ClassicDomainStandIn_State(domain)->status;
}

} // namespace

void R_GpuSkinning_PrintGfxInfo() {
	common->Printf("Renderer GPU skinning: contract=0 candidates=0 surfaces=0 fallbacks=0 (contract not built)\n");
}

void R_GeometryResources_PrintGfxInfo() {
	common->Printf("Renderer geometry records: packet V2, maxGeometryRecords=%d, maxInstanceRecords=%d, indexedType=0x%x, "
	               "legacyPointers=debug/provenance\n",
	               4096, 4096, 0x1405);
}

void R_ClassicDomains_PrintGfxInfo() {
	const classicDomainStats_s &s = zeroDomain;
	const int32_t *c = s.c;
	common->Printf("Renderer shared classic GUI: rootRequested=%d inWorldRequested=%d prepared=%d valid=%d "
	               "views=%d(root=%d world=%d) ready=%d fallback=%d surfaces=%d/%d noop=%d deform=%d/%d/%d passes=%d "
	               "draw=%d inactive=%d activeNoop=%d hash=%016llx status=%s GL=%d/%d VK=%d/%d\n",
	               Flag(r_rendererSharedGui), Flag(r_rendererSharedInWorldGui), c[0], c[1], c[2], c[3], c[4], c[5],
	               c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15], c[16], static_cast<ull>(s.hash),
	               Status(CSD_GUI), c[17], c[18], c[19], c[20]);
	common->Printf("Renderer shared cinematic/post: requested=%d prepared=%d valid=%d overflow=%d scenes=%d "
	               "views=%d(root=%d post=%d nested=%d/%d nestedCinematic=%d) ready=%d fallback=%d cinematicStages=%d "
	               "currentRender=%d currentDepth=%d hash=%016llx status=%s GL=%d/%d/%d/%d VK=%d/%d/%d/%d\n",
	               Flag(r_rendererSharedCinematicPost), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9],
	               c[10], c[11], c[12], c[13], c[14], static_cast<ull>(s.hash), Status(CSD_CINEMATIC_POST), c[15], c[16], c[17], c[18],
	               c[19], c[20], c[21], c[22]);
	common->Printf("Renderer shared special frame: requested=%d prepared=%d valid=%d overflow=%d scenes=%d "
	               "views=%d(demo=%d mirel=%d) ready=%d fallback=%d effectsMask=0x%x hash=%016llx status=%s GL=%d/%d "
	               "VK=%d/%d\n",
	               Flag(r_rendererSharedSpecialFrame), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8],
	               static_cast<unsigned>(c[9]), static_cast<ull>(s.hash), Status(CSD_SPECIAL_FRAME), c[10], c[11], c[12], c[13]);
	common->Printf("Renderer shared world ambient: requested=%d prepared=%d valid=%d views=%d ready=%d fallback=%d "
	               "surfaces=%d/%d noop=%d deform=%d/%d/%d passes=%d draw=%d pre=%d post=%d inactive=%d activeNoop=%d "
	               "hash=%016llx status=%s GL=%d/%d VK=%d/%d\n",
	               Flag(r_rendererSharedWorldAmbient), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9],
	               c[10], c[11], c[12], c[13], c[14], c[15], c[16], static_cast<ull>(s.hash), Status(CSD_WORLD_AMBIENT), c[17], c[18],
	               c[19], c[20]);
	common->Printf("Renderer shared interaction: requested=%d prepared=%d valid=%d views=%d ready=%d fallback=%d "
	               "lights=%d surfaces=%d primitives=%d draw=%d noop=%d shadow=%d/%d/%d+%d volumes=%d+%d maps=%d+%d "
	               "modes=%d+%d csm=%d stages=%d/%d+%d/%d receivers=%d/%d/%d deform=%d/%d/%d hash=%016llx status=%s "
	               "GL=%d/%d/%d VK=%d/%d/%d\n",
	               Flag(r_rendererSharedWorldInteraction), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9],
	               c[10], c[11], c[12], c[13], c[14], c[15], c[16], c[17], c[18], c[19], c[20], c[21], c[22], c[23],
	               c[24], c[25], c[26], c[27], c[28], c[29], c[30], static_cast<ull>(s.hash), Status(CSD_INTERACTION), c[31], c[32],
	               c[33], c[34], c[35], c[36]);
	common->Printf("classicFogBlendDomain requested=%d prepared=%d frameValid=%d overflow=%d status=%s views=%d "
	               "ready=%d fallback=%d lights=%d fog=%d blend=%d noopLights=%d surfaces=%d global=%d local=%d "
	               "deformReceivers=%d stages=%d active=%d inactive=%d noopStages=%d primitives=%d fogReceivers=%d "
	               "fogCaps=%d blendDraws=%d noop=%d textures=%d hash=%016llx\n",
	               Flag(r_rendererSharedWorldFogBlend), c[0], c[1], c[2], Status(CSD_FOG_BLEND), c[3], c[4], c[5], c[6], c[7], c[8],
	               c[9], c[10], c[11], c[12], c[13], c[14], c[15], c[16], c[17], c[18], c[19], c[20], c[21], c[22],
	               c[23], static_cast<ull>(s.hash));
	for (const char *backend : {"GL", "Vulkan"}) {
		common->Printf("classicFogBlendDomain backend=%s ownedViews=%d fallbackViews=%d ownedFogReceivers=%d "
		               "ownedFogCaps=%d ownedBlend=%d ownedNoops=%d ownedNoopStages=%d ownedNoopLights=%d "
		               "mismatches=%d duplicate=%d untracked=%d\n",
		               backend, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]);
	}
	common->Printf("classicSubviewDomain requested=%d prepared=%d frameValid=%d overflow=%d status=%s scenes=%d "
	               "subviews=%d captures=%d ready=%d fallback=%d nested=%d nestedTransactions=%d maxNestingDepth=%d "
	               "directMirror=%d remote=%d mirror=%d reflection=%d refraction=%d xray=%d colorCubemap=%d depth2D=%d "
	               "depthCubemap=%d hash=%016llx\n",
	               Flag(r_rendererSharedSubview), c[0], c[1], c[2], Status(CSD_SUBVIEW), c[3], c[4], c[5], c[6], c[7], c[8], c[9],
	               c[10], c[11], c[12], c[13], c[14], c[15], c[16], c[17], c[18], c[19], static_cast<ull>(s.hash));
	for (const char *backend : {"GL", "Vulkan"}) {
		common->Printf("classicSubviewDomain backend=%s ownedViews=%d fallbackViews=%d nestedOwned=%d "
		               "nestedTransactions=%d nestedFallback=%d nestedFallbackTransactions=%d directMirror=%d remote=%d "
		               "mirror=%d reflection=%d refraction=%d xray=%d colorCubemap=%d depth2D=%d depthCubemap=%d "
		               "mismatches=%d duplicate=%d untracked=%d\n",
		               backend, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13],
		               c[14], c[15], c[16], c[17]);
	}
}
