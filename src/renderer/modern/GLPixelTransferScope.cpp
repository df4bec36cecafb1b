/*
 * Saves the GL state that pixel transfers depend on when constructed, switches to plain defaults,
 * and puts the saved state back when destroyed. Both ends need the same current context, and
 * nested scopes must end in reverse order.
 */
#include "renderer/modern/GLPixelTransferScope.h"

#include <GL/glew.h>

namespace {

// Matches bindingQueries entry by entry; keep both in the same order.
constexpr GLenum bindingTargets[4] = {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D, GL_TEXTURE_2D_ARRAY};
constexpr GLenum bindingQueries[4] = {GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_BINDING_3D,
                                      GL_TEXTURE_BINDING_2D_ARRAY};
constexpr GLenum storeNames[16] = {
    GL_PACK_SWAP_BYTES,   GL_PACK_LSB_FIRST,     GL_PACK_ROW_LENGTH,    GL_PACK_IMAGE_HEIGHT,
    GL_PACK_SKIP_ROWS,    GL_PACK_SKIP_PIXELS,   GL_PACK_SKIP_IMAGES,   GL_PACK_ALIGNMENT,
    GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,  GL_UNPACK_IMAGE_HEIGHT,
    GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};
// Only the two alignments are 1: rows then have no padding, so three RGB byte pixels take 9 bytes,
// not 12.
constexpr GLint storeDefaults[16] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};

} // namespace

kaGLPixelTransferScope::kaGLPixelTransferScope() {
	activeUnit = GL_TEXTURE0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
	// Texture bindings belong to a unit, so unit 0 is selected before they are read.
	if (glActiveTexture != nullptr) {
		glActiveTexture(GL_TEXTURE0);
	}
	for (int i = 0; i < 4; i++) {
		glGetIntegerv(bindingQueries[i], &bindings[i]);
	}
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
	glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
	if (glBindBuffer != nullptr) {
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
	}
	for (int i = 0; i < 16; i++) {
		glGetIntegerv(storeNames[i], &store[i]);
		glPixelStorei(storeNames[i], storeDefaults[i]);
	}
}

kaGLPixelTransferScope::~kaGLPixelTransferScope() {
	for (int i = 0; i < 16; i++) {
		glPixelStorei(storeNames[i], store[i]);
	}
	if (glBindBuffer != nullptr) {
		glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
	}
	if (glActiveTexture != nullptr) {
		glActiveTexture(GL_TEXTURE0);
	}
	// Rebinding must happen while unit 0 is active; the caller's unit comes back last.
	for (int i = 0; i < 4; i++) {
		glBindTexture(bindingTargets[i], static_cast<GLuint>(bindings[i]));
	}
	if (glActiveTexture != nullptr) {
		glActiveTexture(static_cast<GLenum>(activeUnit));
	}
}
