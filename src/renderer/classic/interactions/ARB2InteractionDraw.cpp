/*
 * Draws the light interactions of a surface chain with ARB programs, or hands them to the stock
 * GLSL path where that can take them. RB_DrawMaterialInteractions picks a route, and the routes
 * fall back to RB_ARB2_CreateDrawInteractions. That binds the programs, sets up the arrays of one
 * surface after another and passes RB_ARB2_DrawInteraction as the callback that loads parameters
 * and images and draws. Two globals tell the callback whether the current surface uses the packed
 * arrays. The parameter cache is shared by all chains and is emptied at the start of each ARB
 * pass.
 */
#include "renderer/classic/interactions/ARB2InteractionDraw.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/CelShading.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/shadows/PackedMD5RBatches.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/receivers/MaterialInteraction.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"
#include "renderer/shadows/reports/ShadowMapReports.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/world/view/ViewRecords.h"

// The last values loaded per slot, with one valid bit for each. Parameters written through
// EnvDirect alone are not recorded here.
arb2EnvParamCache_t g_arb2EnvParamCache = {};
// Set together with the format index for the packed surface being drawn, and otherwise null and
// -1. RB_ARB2_DrawInteraction takes the packed path only when both agree with its surface.
const drawSurf_s *g_packedInteractionSurf = nullptr;
int g_packedInteractionVertexFormatIndex = -1;

// In these three, x scales the vertex colour and y is added to it. A colour of 0.25 becomes 1 when
// ignored, 0.25 when modulating and 0.75 when inverse.
const float RB_ARB2_MD5RVertexColorIgnore[4] = {0.0f, 1.0f, 0.0f, 0.0f};
const float RB_ARB2_MD5RVertexColorModulate[4] = {1.0f, 0.0f, 0.0f, 0.0f};
const float RB_ARB2_MD5RVertexColorInverseModulate[4] = {-1.0f, 1.0f, 0.0f, 0.0f};

namespace {

// The interaction program pairs and the packed family (the variant of format f is 21 + f).
const GLuint VP_INTERACTION = 1;
const GLuint FP_INTERACTION = 11;
const GLuint VP_TEST = 10;
const GLuint FP_TEST = 14;
const GLuint VP_SIMPLE = 19;
const GLuint FP_SIMPLE = 20;
const GLuint VP_PACKED_INTERACTION = 21;

// Plain surfaces take the twelve blocks from 4 on, packed ones from 79 on; 91 is the packed
// vertex colour.
const int PARM_PLAIN_BLOCKS = 4;
const int PARM_PACKED_BLOCKS = 79;
// The plain colour takes this slot for the scale and the next for the addend, directly after the
// twelve blocks in 4 to 15.
const int PARM_VERTEX_COLOR = 16;
// The packed slots 79 to 91 lie beyond the 32 cached vertex slots, so loading them directly cannot
// make a cached entry stale.
const int PARM_PACKED_VERTEX_COLOR = 91;

struct programPair_t {
	GLuint vertex;
	GLuint fragment;
	// True for the simple pair, which has no packed variant. Packed surfaces are then drawn from
	// interleaved vertexes.
	bool simple;
};

// The entry points are null where the driver lacks the extension. The packed path asks here first,
// since most of its streams are generic attributes.
bool AttributesAvailable() {
	return glVertexAttribPointerARB != nullptr && glEnableVertexAttribArrayARB != nullptr &&
	       glDisableVertexAttribArrayARB != nullptr;
}

void AttributePointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *p) {
	if (glVertexAttribPointerARB != nullptr) {
		glVertexAttribPointerARB(index, size, type, normalized, stride, p);
	}
}

void EnvDirect(GLenum target, int slot, const float v[4]) {
	if (glProgramEnvParameter4fARB != nullptr) {
		glProgramEnvParameter4fARB(target, slot, v[0], v[1], v[2], v[3]);
	}
}

// Ordered comparison: a NaN never matches, so it is loaded every time.
bool SameFloats(const float a[4], const float b[4]) {
	return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// Loads a parameter unless the slot is known to hold the same value. Slots outside the cached
// range, negative ones included, go straight to GL.
void EnvCached(GLenum target, int slot, const float v[4], float (*slots)[4], int numSlots, uint32_t &valid) {
	if (slot < 0 || slot >= numSlots) {
		EnvDirect(target, slot, v);
		return;
	}
	// One bit per slot of a 32-bit word, so a cache can have at most 32 slots.
	const uint32_t bit = 1u << slot;
	if (r_useRedundantStateFiltering.GetBool() && (valid & bit) != 0 && SameFloats(slots[slot], v)) {
		return;
	}
	// The value is stored even with filtering off, so the cache is right if filtering is switched
	// on later.
	std::memcpy(slots[slot], v, sizeof(slots[slot]));
	valid |= bit;
	EnvDirect(target, slot, v);
}

// The test program wins over the simple shader when both are asked for.
programPair_t ChooseProgramPair() {
	if (r_testARBProgram.GetBool()) {
		return {VP_TEST, FP_TEST, false};
	}
	if (RB_UseSimpleInteractionShader()) {
		return {VP_SIMPLE, FP_SIMPLE, true};
	}
	return {VP_INTERACTION, FP_INTERACTION, false};
}

// A null image leaves the unit with whatever it had bound.
void BindImage(kaImage *image) {
	if (image != nullptr) {
		image->Bind();
	}
}

void BindUnit(int unit, const kaImage *image) {
	GL_SelectTextureNoClient(unit);
	// Binding only updates the image's residency and the unit's tracked state.
	BindImage(const_cast<kaImage *>(image));
}

void BindNullOnUnit(int unit) {
	GL_SelectTextureNoClient(unit);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
}

// Reports the unusable programs once and stays silent afterwards, as this would otherwise repeat
// for each chain. The caller skips the drawing.
void Rescue(const programPair_t &pair) {
	if (g_interactionShaderRescueWarned) {
		return;
	}
	const progDef_t *vp = R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, pair.vertex);
	const progDef_t *fp = R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, pair.fragment);
	// A missing table entry and an empty reason both read as "unavailable".
	const auto reason = [](const progDef_t *p) {
		return p != nullptr && p->failureReason[0] != '\0' ? p->failureReason : "unavailable";
	};
	common->Warning("ARB interaction rescue mode active: skipping interaction rendering because required programs are "
	                "invalid (%s: %s, %s: %s)",
	                vp != nullptr ? vp->fileName : "vertex", reason(vp), fp != nullptr ? fp->fileName : "fragment",
	                reason(fp));
	g_interactionShaderRescueWarned = true;
}

// Every stream the packed interaction programs read holds exactly the buffer's vertexes.
bool PackedArraysComplete(const moMD5RVertexBufferDesc &vb, int format) {
	const int n = vb.numVertices;
	if (n <= 0 || vb.positions.Num() != n || vb.normals.Num() != n || vb.tangents.Num() != n ||
	    vb.texCoords[0].Num() != n || vb.diffuseColors.Num() != n) {
		return false;
	}
	// Format 0 needs binormals, format 1 binormals and blend indices, format 2 blend indices and
	// blend weights. SetPackedArrays reads by the same rule, so the two must change together.
	if (format <= 1 && vb.binormals.Num() != n) {
		return false;
	}
	if (format >= 1 && vb.blendIndices.Num() != n) {
		return false;
	}
	return format != 2 || vb.blendWeights.Num() == n;
}

// Points GL at the buffer's arrays in client memory, so no array buffer may be bound. The caller
// has checked with PackedArraysComplete that each stream is long enough.
void SetPackedArrays(const moMD5RVertexBufferDesc &vb, int format) {
	const moMD5RVertexFormatDesc &f = vb.vertexFormat;
	// glVertexPointer takes sizes 2 to 4, so the dimension is clamped: 1 becomes 2 and 5 becomes
	// 4. Swizzled or absent positions count as three floats.
	const int positionSize = (!f.hasPosition || f.positionSwizzled) ? 3 : std::max(2, std::min(f.positionDimension, 4));
	glVertexPointer(positionSize, GL_FLOAT, 16, vb.positions.Ptr());
	glColorPointer(4, GL_UNSIGNED_BYTE, 4, vb.diffuseColors.Ptr());
	AttributePointer(2, 3, GL_FLOAT, GL_FALSE, 12, vb.normals.Ptr());
	GL_EnableVertexAttribArray(2);
	AttributePointer(6, 3, GL_FLOAT, GL_FALSE, 12, vb.tangents.Ptr());
	GL_EnableVertexAttribArray(6);
	AttributePointer(8, 2, GL_FLOAT, GL_FALSE, 16, vb.texCoords[0].Ptr());
	GL_EnableVertexAttribArray(8);
	if (format <= 1) {
		AttributePointer(7, 3, GL_FLOAT, GL_FALSE, 12, vb.binormals.Ptr());
		GL_EnableVertexAttribArray(7);
	} else {
		// Turned off rather than left alone, or GL would go on reading the pointer of an earlier
		// surface.
		GL_DisableVertexAttribArray(7);
	}
	if (format >= 1) {
		// The indices are normalized, so the program receives index / 255: byte 51 arrives as 0.2.
		AttributePointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4, vb.blendIndices.Ptr());
		GL_EnableVertexAttribArray(1);
	} else {
		GL_DisableVertexAttribArray(1);
	}
	if (format == 2) {
		AttributePointer(5, 4, GL_FLOAT, GL_FALSE, 16, vb.blendWeights.Ptr());
		GL_EnableVertexAttribArray(5);
	} else {
		GL_DisableVertexAttribArray(5);
	}
	// The plain set uses these three, and their pointers would belong to another surface's
	// vertexes.
	for (const GLuint unused : {9u, 10u, 11u}) {
		GL_DisableVertexAttribArray(unused);
	}
}

// The counterpart of SetPackedArrays for the enabled set: packed attributes off, 8 to 11 on. The
// pointers still have to be set for each surface.
void SetPlainAttributeSet() {
	for (const GLuint unused : {1u, 2u, 5u, 6u, 7u}) {
		GL_DisableVertexAttribArray(unused);
	}
	for (GLuint attribute = 8; attribute <= 11; attribute++) {
		GL_EnableVertexAttribArray(attribute);
	}
}

// Interleaved vertexes: attribute 8 texture coordinates, 9 and 10 the tangents, 11 the normal.
void SetInterleavedAttributes(const kaDrawVert *verts) {
	const unsigned char *base = reinterpret_cast<const unsigned char *>(verts);
	const GLsizei stride = sizeof(kaDrawVert);
	AttributePointer(8, 2, GL_FLOAT, GL_FALSE, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
	AttributePointer(9, 3, GL_FLOAT, GL_FALSE, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, tangents)));
	// The second tangent lies one kaVec3 after the first in the tangents array.
	AttributePointer(10, 3, GL_FLOAT, GL_FALSE, stride,
	                 R_VertexCacheOffset(base, offsetof(kaDrawVert, tangents) + sizeof(kaVec3)));
	AttributePointer(11, 3, GL_FLOAT, GL_FALSE, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, normal)));
}

// Sets pointers only. The attributes and the colour array must have been enabled beforehand.
void SetPlainArrays(const kaDrawVert *verts) {
	const unsigned char *base = reinterpret_cast<const unsigned char *>(verts);
	glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, color)));
	SetInterleavedAttributes(verts);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
}

// The answer depends on the surface's registers as well as its material, so two surfaces sharing a
// material can differ.
bool HasCustomGLSLLighting(const drawSurf_s *surf) {
	return surf != nullptr && surf->surfMaterial != nullptr &&
	       surf->surfMaterial->HasActiveCustomGLSLLighting(surf->registers);
}

// Whether the triangles, or the triangles they were cut from, are packed MD5R geometry.
bool PackedOrMissingGeometry(const drawSurf_s *surf) {
	// A cut surface may carry no packed reference of its own, so its source is asked too. The
	// answer only sorts the fallback counts.
	const srfTriangles_s *tri = surf->triangles;
	if (tri == nullptr) {
		return true;
	}
	return tri->packedMeshRef != nullptr ||
	       (tri->sourceSurface != nullptr && tri->sourceSurface->packedMeshRef != nullptr);
}

// The custom GLSL lighting stages of the chain, after its ARB interactions.
void DrawCustomGLSLLighting(const drawSurf_s *chain) {
	// Looks for a custom stage first, so a chain without one changes no GL state here.
	bool any = false;
	for (const drawSurf_s *surf = chain; surf != nullptr && !any; surf = surf->nextInChain) {
		any = HasCustomGLSLLighting(surf);
	}
	if (!any) {
		return;
	}
	GL_State(backEnd.depthFunc | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	SetPlainAttributeSet();
	glEnableClientState(GL_COLOR_ARRAY);
	glEnableClientState(GL_NORMAL_ARRAY);
	// The texture coordinate array belongs to the selected client texture unit, so unit 0 is
	// chosen before enabling it.
	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const kaDrawVert *verts = nullptr;
		// A surface without an active custom stage, triangles or usable vertexes is passed over
		// and the rest of the chain still draws.
		if (!HasCustomGLSLLighting(surf) || surf->triangles == nullptr ||
		    !RB_GLSLPrepareInteractionVertexCache(surf, verts)) {
			continue;
		}
		const unsigned char *base = reinterpret_cast<const unsigned char *>(verts);
		const GLsizei stride = sizeof(kaDrawVert);
		glColorPointer(4, GL_UNSIGNED_BYTE, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, color)));
		glTexCoordPointer(2, GL_FLOAT, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
		glNormalPointer(GL_FLOAT, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, normal)));
		glVertexPointer(3, GL_FLOAT, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
		SetInterleavedAttributes(verts);
		RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface(surf);
	}
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_NORMAL_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	for (GLuint attribute = 8; attribute <= 11; attribute++) {
		GL_DisableVertexAttribArray(attribute);
	}
	// A GLSL program left in use would take precedence over the ARB programs of the next chain.
	if (glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(0);
	}
	// No unit is -1, so the tracked value cannot match and the selection below is not taken for
	// redundant.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
}

// Ends a chain for packed and plain surfaces alike, so it turns off the attributes of both sets
// and forgets the packed surface.
void CleanUpChain() {
	g_packedInteractionSurf = nullptr;
	g_packedInteractionVertexFormatIndex = -1;
	for (const GLuint attribute : {1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
		GL_DisableVertexAttribArray(attribute);
	}
	glDisableClientState(GL_COLOR_ARRAY);
	// Units 6 down to 1 are emptied. Unit 0 is only selected and keeps its image.
	for (int unit = 6; unit >= 1; unit--) {
		BindNullOnUnit(unit);
	}
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
}

// The surface as a chain of one.
drawSurf_s Alone(const drawSurf_s *surf) {
	// A shallow copy: the triangles and material are shared with the original. Its address
	// identifies the surface while it is drawn, so the copy must live until the draw call returns.
	drawSurf_s copy = *surf;
	copy.nextInChain = nullptr;
	return copy;
}

// Decides surface by surface, so one that GLSL cannot take does not hold back the others. Each
// surface counts as a GLSL draw or an ARB fallback, and a fallback also counts under exactly one
// reason.
void AppleAutomaticRoute(const drawSurf_s *chain) {
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const drawSurf_s alone = Alone(surf);
		const bool custom = HasCustomGLSLLighting(surf);
		// The program is loaded only once the surface is known to be eligible and without custom
		// lighting. If the draw then reports failure, the ARB path takes the surface.
		if (RB_SurfaceEligibleForStockGLSLInteraction(surf) && !custom && RB_MaterialInteractionLoadProgram() &&
		    RB_GLSLMaterial_CreateDrawInteractions(&alone, true)) {
			g_appleGL21RouteCounts[APPLE_GL21_ROUTE_GLSL_DRAWS]++;
			continue;
		}
		g_appleGL21RouteCounts[APPLE_GL21_ROUTE_ARB_FALLBACKS]++;
		if (custom) {
			g_appleGL21RouteCounts[APPLE_GL21_ROUTE_CUSTOM_GLSL_FALLBACKS]++;
		} else if (PackedOrMissingGeometry(surf)) {
			g_appleGL21RouteCounts[APPLE_GL21_ROUTE_PACKED_OR_NO_GEOMETRY_FALLBACKS]++;
		} else {
			g_appleGL21RouteCounts[APPLE_GL21_ROUTE_OTHER_FALLBACKS]++;
		}
		RB_ARB2_CreateDrawInteractions(&alone);
	}
}

void FlatDiffuseSweepRoute(const drawSurf_s *chain) {
	const bool enhanced = r_enhancedMaterials.GetBool();
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const drawSurf_s alone = Alone(surf);
		// A surface that is neither enhanced, cel shaded nor swept goes to ARB even in a chain
		// where others use GLSL.
		const bool glslWanted = enhanced || R_CelShadingSurfaceActive(surf) || RB_FlatDiffuseSweepActive(surf);
		if (glslWanted && !HasCustomGLSLLighting(surf) && RB_SurfaceEligibleForStockGLSLInteraction(surf) &&
		    RB_MaterialInteractionLoadProgram() && RB_GLSLMaterial_CreateDrawInteractions(&alone, !enhanced)) {
			continue;
		}
		RB_ARB2_CreateDrawInteractions(&alone);
	}
}

// Sends the chain undivided to one path. Without enhanced materials or a cel-shaded surface that
// is ARB at once, and otherwise a single custom or ineligible surface takes the whole chain there.
void WholeChainRoute(const drawSurf_s *chain) {
	const bool enhanced = r_enhancedMaterials.GetBool();
	if (!enhanced) {
		bool celShaded = false;
		if (R_CelShadingAnyEnabled()) {
			for (const drawSurf_s *surf = chain; surf != nullptr && !celShaded; surf = surf->nextInChain) {
				celShaded = R_CelShadingSurfaceActive(surf);
			}
		}
		if (!celShaded) {
			RB_ARB2_CreateDrawInteractions(chain);
			return;
		}
	}
	bool allEligible = true;
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		if (HasCustomGLSLLighting(surf)) {
			RB_ARB2_CreateDrawInteractions(chain);
			return;
		}
		allEligible = allEligible && RB_SurfaceEligibleForStockGLSLInteraction(surf);
	}
	// After a false result ARB draws the whole chain. The blending is additive, so the GLSL path
	// must refuse before drawing anything, or surfaces would be lit twice.
	if (allEligible && RB_MaterialInteractionLoadProgram() &&
	    RB_GLSLMaterial_CreateDrawInteractions(chain, !enhanced)) {
		return;
	}
	RB_ARB2_CreateDrawInteractions(chain);
}

} // namespace

void RB_ARB2_SetInteractionVertexArrays(const kaDrawVert *verts) { SetPlainArrays(verts); }

// Clearing the valid bits is enough, as a stored value is not looked at without its bit.
void RB_ARB2_ClearEnvParamCache() {
	g_arb2EnvParamCache.vertexValid = 0;
	g_arb2EnvParamCache.fragmentValid = 0;
}

void RB_ARB2_SetVertexEnvParam(int slot, const float value[4]) {
	EnvCached(GL_VERTEX_PROGRAM_ARB, slot, value, g_arb2EnvParamCache.vertex, 32, g_arb2EnvParamCache.vertexValid);
}

void RB_ARB2_SetFragmentEnvParam(int slot, const float value[4]) {
	EnvCached(GL_FRAGMENT_PROGRAM_ARB, slot, value, g_arb2EnvParamCache.fragment, 8,
	          g_arb2EnvParamCache.fragmentValid);
}

// Picks the route in order of precedence: the Apple automatic path, plain ARB without GLSL, the
// sweep route, then the whole chain. The PBR call comes first and does not replace any of them.
void RB_DrawMaterialInteractions(const drawSurf_s *chain) {
	if (chain == nullptr) {
		return;
	}
	RB_GLPBR_DrawInteractionChain(chain);
	if (g_appleGL21AutomaticInteractionPath && !glConfig.bypassesInteractions) {
		AppleAutomaticRoute(chain);
		return;
	}
	if (!glConfig.hasGlsl) {
		RB_ARB2_CreateDrawInteractions(chain);
		return;
	}
	// One swept surface is enough to have the whole chain decided surface by surface.
	bool sweep = false;
	for (const drawSurf_s *surf = chain; surf != nullptr && !sweep; surf = surf->nextInChain) {
		sweep = RB_FlatDiffuseSweepActive(surf);
	}
	if (sweep) {
		FlatDiffuseSweepRoute(chain);
		return;
	}
	WholeChainRoute(chain);
}

// Draws each accepted surface as its own chain, so its route depends on that surface alone, at the
// price of a full set-up each time. A null filter draws nothing.
void RB_DrawMaterialInteractionsFiltered(const drawSurf_s *chain, bool (*filter)(const drawSurf_s *)) {
	if (filter == nullptr) {
		return;
	}
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		if (filter(surf)) {
			const drawSurf_s alone = Alone(surf);
			RB_DrawMaterialInteractions(&alone);
		}
	}
}

// The ARB path for a whole chain, with packed and plain surfaces mixed in any order. The light
// state in backEnd must be set already.
void RB_ARB2_CreateDrawInteractions(const drawSurf_s *chain) {
	if (chain == nullptr) {
		return;
	}
	if (!g_firstARB2InteractionHandoffBreadcrumb) {
		g_firstARB2InteractionHandoffBreadcrumb = true;
		R_RecordRendererStartupPhase(RENDERER_STARTUP_FIRST_ARB2_INTERACTION_HANDOFF);
	}
	GL_State(backEnd.depthFunc | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE);
	// Other code may have loaded parameters since the last chain, so nothing cached is relied on.
	RB_ARB2_ClearEnvParamCache();

	const programPair_t pair = ChooseProgramPair();
	// On failure the chain ends before any array or program is enabled, so there is nothing to
	// clean up. Its custom GLSL stages are skipped as well.
	if (!R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, pair.vertex, "interaction vertex program", true) ||
	    !R_BindARBProgram(GL_FRAGMENT_PROGRAM_ARB, pair.fragment, "interaction fragment program", true)) {
		Rescue(pair);
		return;
	}
	glEnable(GL_VERTEX_PROGRAM_ARB);
	glEnable(GL_FRAGMENT_PROGRAM_ARB);
	for (GLuint attribute = 8; attribute <= 11; attribute++) {
		GL_EnableVertexAttribArray(attribute);
	}
	glEnableClientState(GL_COLOR_ARRAY);

	const kaMaterial *lightMaterial = backEnd.vLight != nullptr ? backEnd.vLight->lightMaterial : nullptr;
	if (globalImages != nullptr) {
		// Units 0 and 6 hold for the whole chain. RB_ARB2_DrawInteraction changes only units 1 to
		// 5.
		const bool ambient = lightMaterial != nullptr && lightMaterial->IsAmbientLight();
		BindUnit(0, ambient ? globalImages->ambientNormalMap : globalImages->normalCubeMapImage);
		BindUnit(6, globalImages->specularTableImage);
	}

	const bool filtering = r_useRedundantStateFiltering.GetBool();
	// True while the plain attributes and vertex program are in place from the surface before. In
	// a chain of plain, plain, packed, plain they are set for the first and the fourth.
	bool plainSet = false;
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		g_packedInteractionSurf = nullptr;
		g_packedInteractionVertexFormatIndex = -1;
		const srfTriangles_s *tri = surf->triangles;
		const moMD5RVertexBufferDesc *vb = nullptr;
		if (!pair.simple && tri != nullptr && tri->packedMeshRef != nullptr &&
		    (vb = R_MD5R_GetDrawVertexBufferForTri(tri)) != nullptr) {
			// The packed path writes parameters around the cache, so its entries are dropped
			// before trying.
			RB_ARB2_ClearEnvParamCache();
			const int format = RB_ARB2_GetMD5RVertexFormatIndex(*vb);
			// The range check comes first because the format picks program 21, 22 or 23. The
			// program may already be bound when the arrays prove incomplete, so the plain one must
			// then be bound again.
			if (format >= 0 && format <= 2 && AttributesAvailable() &&
			    R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, VP_PACKED_INTERACTION + GLuint(format),
			                     "packed interaction vertex program", false) &&
			    PackedArraysComplete(*vb, format)) {
				// With a buffer bound, GL would read the client memory pointers as offsets into
				// it.
				vertexCache.BindArrayBuffer(0);
				SetPackedArrays(*vb, format);
				g_packedInteractionSurf = surf;
				g_packedInteractionVertexFormatIndex = format;
				plainSet = false;
				RB_CreateSingleDrawInteractions(surf, RB_ARB2_DrawInteraction);
				continue;
			}
			// Drawn plain, from its interleaved vertexes, with the plain set rebuilt.
			plainSet = false;
		}
		const kaDrawVert *verts = nullptr;
		// A surface without usable vertexes is skipped, and the next plain one sets everything up
		// afresh.
		if (!RB_GLSLPrepareInteractionVertexCache(surf, verts)) {
			plainSet = false;
			continue;
		}
		if (!plainSet || !filtering) {
			SetPlainAttributeSet();
			R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, pair.vertex, "interaction vertex program", true);
		}
		SetPlainArrays(verts);
		plainSet = true;
		RB_CreateSingleDrawInteractions(surf, RB_ARB2_DrawInteraction);
	}

	// Runs before the clean-up, which then leaves one known state whether or not custom stages
	// were drawn.
	DrawCustomGLSLLighting(chain);
	CleanUpChain();
}

// Gives other code the same clean-up that RB_ARB2_CreateDrawInteractions ends with.
void RB_ARB2_EndInteractionChain() {
	CleanUpChain();
}

// Draws one interaction of the current surface. It relies on the programs, the arrays and units 0
// and 6 being set up for the chain.
void RB_ARB2_DrawInteraction(const drawInteraction_t *din) {
	if (din == nullptr || din->surface == nullptr) {
		return;
	}
	const drawSurf_s *surf = din->surface;
	const bool packed = surf == g_packedInteractionSurf && g_packedInteractionVertexFormatIndex != -1;
	// The order is the slot layout shared with the programs. The diffuse matrix, at index 8, lands
	// in plain slots 12 and 13 or packed slots 87 and 88.
	const kaVec4 *blocks[12] = {&din->localLightOrigin, &din->localViewOrigin, &din->lightProjection[0],
	                            &din->lightProjection[1], &din->lightProjection[2], &din->lightProjection[3],
	                            &din->bumpMatrix[0],      &din->bumpMatrix[1],      &din->diffuseMatrix[0],
	                            &din->diffuseMatrix[1],   &din->specularMatrix[0],  &din->specularMatrix[1]};
	if (packed) {
		RB_ARB2_LoadMD5RMVPMatrix(surf);
		for (int i = 0; i < 12; i++) {
			EnvDirect(GL_VERTEX_PROGRAM_ARB, PARM_PACKED_BLOCKS + i, blocks[i]->ToFloatPtr());
		}
	} else {
		for (int i = 0; i < 12; i++) {
			RB_ARB2_SetVertexEnvParam(PARM_PLAIN_BLOCKS + i, blocks[i]->ToFloatPtr());
		}
	}
	// With the test program, the light and view origins also go to fragment slots 2 and 3.
	if (r_testARBProgram.GetBool()) {
		RB_ARB2_SetFragmentEnvParam(2, din->localLightOrigin.ToFloatPtr());
		RB_ARB2_SetFragmentEnvParam(3, din->localViewOrigin.ToFloatPtr());
	}

	const float *packedColor = RB_ARB2_MD5RVertexColorIgnore;
	if (din->vertexColor == VERTEX_COLOR_MODULATE) {
		packedColor = RB_ARB2_MD5RVertexColorModulate;
	} else if (din->vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
		packedColor = RB_ARB2_MD5RVertexColorInverseModulate;
	}
	if (packed) {
		EnvDirect(GL_VERTEX_PROGRAM_ARB, PARM_PACKED_VERTEX_COLOR, packedColor);
	} else if (g_interactionVertexProgramColorMode == INTERACTION_COLOR_MODE_PACKED) {
		// In this mode scale and addend share the first slot as x and y, and the second is zeroed.
		const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
		RB_ARB2_SetVertexEnvParam(PARM_VERTEX_COLOR, packedColor);
		RB_ARB2_SetVertexEnvParam(PARM_VERTEX_COLOR + 1, zero);
	} else {
		// Here each is spread over a slot of its own. For inverse modulation slot 16 holds four
		// times -1 and slot 17 four times 1.
		const float m = packedColor[0];
		const float a = packedColor[1];
		const float scale[4] = {m, m, m, m};
		const float add[4] = {a, a, a, a};
		RB_ARB2_SetVertexEnvParam(PARM_VERTEX_COLOR, scale);
		RB_ARB2_SetVertexEnvParam(PARM_VERTEX_COLOR + 1, add);
	}

	RB_ARB2_SetFragmentEnvParam(0, din->diffuseColor.ToFloatPtr());
	// The specular colour is doubled on the way in, so 0.5 is loaded as 1.0.
	const float specular[4] = {din->specularColor.x * 2.0f, din->specularColor.y * 2.0f, din->specularColor.z * 2.0f,
	                           din->specularColor.w * 2.0f};
	RB_ARB2_SetFragmentEnvParam(1, specular);

	BindUnit(1, din->bumpImage);
	BindUnit(2, din->lightFalloffImage);
	BindUnit(3, din->lightImage);
	BindUnit(4, din->diffuseImage);
	BindUnit(5, din->specularImage);

	const kaMaterial *material = surf->surfMaterial;
	const bool offset = material != nullptr && (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0;
	if (offset) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		// The material scales only the units: r_offsetUnits 10 and a material offset of 2 give 20.
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
	}
	if (packed) {
		// When the batches cannot be drawn, the mesh is drawn whole instead.
		if (!RB_ARB2_DrawPackedMD5RInteractionBatches(din, g_packedInteractionVertexFormatIndex)) {
			RB_ARB2_DrawPackedMD5RWhole(surf->triangles);
		}
	} else {
		RB_DrawElementsWithCounters(surf->triangles);
	}
	// Turned off again so that the next surface is not shifted in depth.
	if (offset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
}
