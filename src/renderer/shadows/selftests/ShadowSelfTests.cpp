/*
 * Checks two parts of the specular probe atlas support and reports through a bool and a console
 * line. When a modern GL context is up, a small float texture goes through a pixel-transfer scope
 * under deliberately hostile GL state, and a failure there ends the run. The remaining checks call
 * the atlas placement and slot selection functions on local arrays: face rectangles must stay
 * inside the unit square without overlapping, and slot choice must follow age and liveness. The
 * slot checks build on each other, since each one edits the entries left by the previous one.
 */
#include "renderer/shadows/selftests/ShadowSelfTests.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/modern/GLPixelTransferScope.h"
#include "renderer/shadows/probes/SpecularProbeAtlasLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/world/view/ViewRecords.h"
#include "renderer/system/CVarScope.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"

#include "renderer/system/standins/RenderStandIns.h"

// Called once per slot, after its faces are placed and before they are checked, so whatever it
// writes into the placement is what the checks see. Null skips the call.
void (*rb_probeAtlasSelfTestPlacementHook)(int slot, modernSpecularProbeAtlasPlacement_s &placement) = nullptr;

namespace {

// An HDR texture uploaded and read back inside a pixel-transfer scope with every pixel-store
// parameter, both pixel buffers and the active unit poisoned around it: the scope must shield the
// transfer and give everything back.
bool PixelTransferSelfTest() {
	// The index into this table also addresses savedStore and poisoned, so all three must keep the
	// same order and length.
	static const GLenum storeNames[16] = {
	    GL_PACK_SWAP_BYTES,   GL_PACK_LSB_FIRST,     GL_PACK_ROW_LENGTH,    GL_PACK_IMAGE_HEIGHT,
	    GL_PACK_SKIP_ROWS,    GL_PACK_SKIP_PIXELS,   GL_PACK_SKIP_IMAGES,   GL_PACK_ALIGNMENT,
	    GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,  GL_UNPACK_IMAGE_HEIGHT,
	    GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};
	// The two texture bindings are read for the unit active on entry, which is why the unit has to
	// be remembered with them.
	GLint savedUnit = GL_TEXTURE0, saved2D = 0, savedCube = 0, savedPack = 0, savedUnpack = 0;
	GLint savedStore[16] = {};
	glGetIntegerv(GL_ACTIVE_TEXTURE, &savedUnit);
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved2D);
	glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &savedCube);
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &savedPack);
	glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &savedUnpack);
	for (int i = 0; i < 16; i++) {
		glGetIntegerv(storeNames[i], &savedStore[i]);
	}
	GLuint texture = 0, buffers[2] = {0, 0};
	glGenTextures(1, &texture);
	glGenBuffers(2, buffers);
	bool ok = texture != 0 && buffers[0] != 0 && buffers[1] != 0;
	if (ok) {
		// These buffers never get storage. While one is bound, GL takes the pointer of a transfer
		// as an offset into it, so the upload and readback below work only if the scope unbinds
		// both.
		glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[0]);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[1]);
		GLint poisoned[16];
		for (int i = 0; i < 16; i++) {
			const GLenum name = storeNames[i];
			// Alignment accepts only 1, 2, 4 or 8, and the swap and bit-order parameters are
			// booleans, so they get 8 and 1. Lengths and skips get 7, which would misplace the
			// rows of a 2x2 image.
			poisoned[i] = name == GL_PACK_ALIGNMENT || name == GL_UNPACK_ALIGNMENT ? 8
			              : name == GL_PACK_SWAP_BYTES || name == GL_PACK_LSB_FIRST || name == GL_UNPACK_SWAP_BYTES ||
			                        name == GL_UNPACK_LSB_FIRST
			                  ? 1
			                  : 7;
			glPixelStorei(name, poisoned[i]);
		}
		glActiveTexture(GL_TEXTURE3);
		// Four RGBA texels. Each value is exactly representable as a half float, so the trip
		// through GL_RGBA16F loses nothing and a bytewise comparison is valid.
		const float upload[16] = {0.125f, 2, 4, 1, 0.25f, 3, 8, 1, 0.5f, 4, 16, 1, 1, 5, 32, 1};
		float readBack[16] = {};
		{
			// The inner block ends the scope's lifetime before the checks below, which need the
			// state as its destructor leaves it.
			kaGLPixelTransferScope scope;
			glBindTexture(GL_TEXTURE_2D, texture);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
			glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 2, 2, 0, GL_RGBA, GL_FLOAT, upload);
			glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, readBack);
		}
		for (int i = 0; i < 16; i++) {
			// -1 matches none of the poison values 1, 7 and 8, so a query that writes nothing
			// counts as a failure.
			GLint value = -1;
			glGetIntegerv(storeNames[i], &value);
			ok = ok && value == poisoned[i];
		}
		ok = ok && std::memcmp(upload, readBack, sizeof(upload)) == 0;
		GLint pack = 0, unpack = 0, unit = 0;
		glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
		glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
		glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
		ok = ok && pack == static_cast<GLint>(buffers[0]) && unpack == static_cast<GLint>(buffers[1]) &&
		     unit == GL_TEXTURE3;
	}
	common->Printf("RendererPixelTransfer self-test %s (HDR upload/readback, 16 poisoned pixel stores, 2 PBOs, active "
	               "texture restored)\n",
	               ok ? "passed" : "failed");
	// Cleanup also runs when object creation failed; glDeleteBuffers ignores zero names.
	glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
	if (texture != 0) {
		glDeleteTextures(1, &texture);
	}
	glDeleteBuffers(2, buffers);
	for (int i = 0; i < 16; i++) {
		glPixelStorei(storeNames[i], savedStore[i]);
	}
	glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(savedPack));
	glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(savedUnpack));
	// The unit must be switched back before the textures are bound, or the saved bindings would
	// land on the wrong unit.
	glActiveTexture(static_cast<GLenum>(savedUnit));
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved2D));
	glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(savedCube));
	RB_InvalidateTextureBindingCache();
	return ok;
}

// Rectangles are x, y, width, height. The strict comparisons let neighbours share an edge: x spans
// 0 to 0.25 and 0.25 to 0.5 do not overlap.
bool RectsOverlap(const float *a, const float *b) {
	return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

} // namespace

bool RendererSpecularProbeAtlas_RunSelfTest() {
	// Without an initialized modern context the GL part is skipped, not failed. The tests
	// short-circuit from left to right, so the transfer test runs only once the entry points are
	// known to be present.
	if (glConfig.isInitialized && RendererBootstrap_GetState()->featureSet.modern && glActiveTexture != nullptr &&
	    glGenBuffers != nullptr && !PixelTransferSelfTest()) {
		return false;
	}
	modernSpecularProbeAtlasPlacement_s placements[MSPA_SLOTS] = {};
	for (int slot = 0; slot < MSPA_SLOTS; slot++) {
		modernSpecularProbeAtlasPlacement_s &p = placements[slot];
		R_ModernSpecularProbeAtlas_PlaceFaces(slot, p);
		if (rb_probeAtlasSelfTestPlacementHook != nullptr) {
			rb_probeAtlasSelfTestPlacementHook(slot, p);
		}
		for (int face = 0; face < 6; face++) {
			const float *r = p.faceRects[face];
			// Cells are numbered consecutively across slots, so slot 2 face 3 must be cell 15. A
			// rectangle may end exactly at 1.0.
			if (p.faceCells[face] != 6 * slot + face || r[0] < 0.0f || r[1] < 0.0f || r[0] + r[2] > 1.0f ||
			    r[1] + r[3] > 1.0f) {
				common->Printf("RendererSpecularProbeAtlas self-test failed: slot %d face %d escaped packing\n", slot,
				               face);
				return false;
			}
			// Compares with the faces already placed, so each pair is tested once. For slot 1 face
			// 2 the index runs from 0 to 7, and 7 decodes to slot 1 face 1.
			for (int earlier = 0; earlier < slot * 6 + face; earlier++) {
				if (RectsOverlap(r, placements[earlier / 6].faceRects[earlier % 6])) {
					common->Printf("RendererSpecularProbeAtlas self-test failed: slot %d face %d overlaps slot %d face "
					               "%d\n",
					               slot, face, earlier / 6, earlier % 6);
					return false;
				}
			}
		}
	}
	const uint64_t frame = 10;
	modernSpecularProbeAtlasEntry_s entries[MSPA_SLOTS] = {};
	if (R_ModernSpecularProbeAtlas_SelectSlot(entries, frame) != 0) {
		common->Printf("RendererSpecularProbeAtlas self-test failed: first free slot is not deterministic\n");
		return false;
	}
	// Slots 2 to 7 tie as the oldest at frame 3, while 0 and 1 were used at frame 9, so the
	// expected pick is 2.
	const uint64_t lastFrames[MSPA_SLOTS] = {9, 9, 3, 3, 3, 3, 3, 3};
	for (int s = 0; s < MSPA_SLOTS; s++) {
		entries[s].used = true;
		entries[s].lastUsedFrame = lastFrames[s];
	}
	if (R_ModernSpecularProbeAtlas_SelectSlot(entries, frame) != 2) {
		common->Printf("RendererSpecularProbeAtlas self-test failed: equal-age LRU did not choose the lowest slot\n");
		return false;
	}
	// Slot 2 now carries the current frame and must be passed over; 3 is the lowest of those still
	// at frame 3.
	entries[2].lastUsedFrame = frame;
	if (R_ModernSpecularProbeAtlas_SelectSlot(entries, frame) != 3) {
		common->Printf("RendererSpecularProbeAtlas self-test failed: a live slot was selected for eviction\n");
		return false;
	}
	// With every slot used in the current frame nothing may be evicted, and the selection must
	// return -1.
	for (modernSpecularProbeAtlasEntry_s &e : entries) {
		e.lastUsedFrame = frame;
	}
	if (R_ModernSpecularProbeAtlas_SelectSlot(entries, frame) != -1) {
		common->Printf("RendererSpecularProbeAtlas self-test failed: all-live atlas did not fail closed\n");
		return false;
	}
	common->Printf("RendererSpecularProbeAtlas self-test passed (entries=%d faces=%d atlas=%d face=%d)\n", MSPA_SLOTS, 6,
	               MSPA_ATLAS_SIZE, MSPA_CELL_SIZE);
	return true;
}
