/*
 * Turns a GL version string, an extension list and a handful of integer queries into one
 * capability record. A build clears the record and the extension list, settles version and
 * profile, gathers the names, and then derives the flags, which are mostly version tests backed by
 * extension lookups. Core and ES contexts overwrite part of those flags, and the limits come last
 * because they depend on the profile and the final framebuffer flag. The extension list, its
 * joined text and its hash index are shared state that outlives the build, so later lookups answer
 * from the last build plus names added since.
 */
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererTier.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/containers/HashIndex.h"
#include "lib/strings/StrPool.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

kaList<kaStr> rg_extensionTokens(16);
kaStr rg_extensionString;

namespace {

// Borrowed, not owned: the installed object must stay alive until another one, or null, replaces
// it.
const kaGLCapabilityQueries *probeQueries = nullptr;

// Case-free index over rg_extensionTokens, so adding and looking up stay linear in the list's size
// however many names a driver lists.
kaHashIndex extensionHash(1024, 1024);

void QueryInteger(uint32_t pname, int32_t &value) {
	// Zeroing first makes a missing query object, or a query that leaves the value alone, read as
	// 0 instead of the answer to the caller's previous question.
	value = 0;
	if (probeQueries != nullptr) {
		probeQueries->GetInteger(pname, &value);
	}
}

int FindExtension(const char *name) {
	const int key = kaStrPool::IndexHashNoCase(name);
	// Different names can share a bucket, so each candidate is compared in full. The range check
	// skips positions the list does not have.
	for (int i = extensionHash.FirstInBucket(key); i != -1; i = extensionHash.NextInChain(i)) {
		if (i < rg_extensionTokens.Num() && rg_extensionTokens[i].Icmp(name) == 0) {
			return i;
		}
	}
	return -1;
}

void ClearExtensions() {
	// The three are emptied together: index entries left behind would refer to positions that
	// later hold other names.
	rg_extensionTokens.Clear();
	rg_extensionString.Empty();
	extensionHash.Clear();
}

bool Has(const char *name) {
	return GLCapabilityProbe_HasExtension(name);
}

} // namespace

const kaGLCapabilityQueries *GLCapabilityProbe_SetQueries(const kaGLCapabilityQueries *queries) {
	const kaGLCapabilityQueries *previous = probeQueries;
	probeQueries = queries;
	// Handing back the previous object lets a caller install its own for one probe and restore the
	// old one afterwards.
	return previous;
}

bool GLCapabilityProbe_QueryInteger(uint32_t pname, int32_t *value) {
	if (probeQueries == nullptr || value == nullptr) {
		return false;
	}
	probeQueries->GetInteger(pname, value);
	// True means the question was asked, not that it was answered, so a caller should preset the
	// value.
	return true;
}

void GLCapabilityProbe_AddExtension(const char *name) {
	if (name == nullptr || name[0] == '\0' || FindExtension(name) != -1) {
		return;
	}
	// Doubling keeps a driver's long list from being copied once per sixteen names.
	if (rg_extensionTokens.Num() == rg_extensionTokens.NumAllocated()) {
		// The floor of 16 covers a list without storage, where doubling 0 would stay 0.
		rg_extensionTokens.Resize(rg_extensionTokens.NumAllocated() < 16 ? 16 : rg_extensionTokens.NumAllocated() * 2);
	}
	const int index = rg_extensionTokens.Append(kaStr(name));
	if (index < 0) {
		return;
	}
	// Must use the same hash as FindExtension, or a name already listed would not be found and
	// would be added twice.
	extensionHash.Link(kaStrPool::IndexHashNoCase(name), index);
	if (rg_extensionString.Length() > 0) {
		rg_extensionString.Append(' ');
	}
	rg_extensionString.Append(name);
}

void GLCapabilityProbe_AddLegacyExtensions(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	kaLexer lexer(text, static_cast<int>(std::strlen(text)), "OpenGL extensions",
	              LEXER_NO_ERRORS | LEXER_NO_WARNINGS | LEXER_PATH_NAMES);
	kaToken token;
	while (lexer.ReadToken(&token)) {
		GLCapabilityProbe_AddExtension(token.c_str());
	}
}

bool GLCapabilityProbe_HasExtension(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	if (FindExtension(name) != -1) {
		return true;
	}
	// The prefix is a second try for names given without it: "ARB_sync" also finds "GL_ARB_sync",
	// while a name that already starts with "GL_" has no other form to try.
	if (kaStr::Cmpn(name, "GL_", 3) == 0) {
		return false;
	}
	kaStr prefixed("GL_");
	prefixed.Append(name);
	return FindExtension(prefixed.c_str()) != -1;
}

const char *GLCapabilityProbe_ExtensionString() {
	// The text belongs to the shared string, so adding a name or building again may invalidate the
	// pointer.
	return rg_extensionString.c_str();
}

void GLCapabilityProbe_Build(renderBackendCaps_s &caps, const char *versionString, const char *legacyExtensionString) {
	std::memset(&caps, 0, sizeof(caps));
	ClearExtensions();
	// Set even when both strings are null; the record then describes a version 0 context of
	// unknown profile, unlike the fully zeroed one.
	caps.valid = true;
	caps.profile = RENDERER_CONTEXT_PROFILE_UNKNOWN;

	if (versionString != nullptr) {
		const char *number = versionString;
		if (std::strncmp(versionString, "OpenGL ES", 9) == 0) {
			caps.profile = RENDERER_CONTEXT_PROFILE_ES;
			number = versionString + 9;
			// Skips to the first digit, so both "OpenGL ES 3.2" and "OpenGL ES-CM 1.1" leave the
			// number at the front.
			while (*number != '\0' && (*number < '0' || *number > '9')) {
				number++;
			}
		}
		// Parsing stops where the number ends: "4.6.0 build" gives 4.6. Text that does not start
		// with a number gives 0.
		caps.version = static_cast<float>(std::strtod(number, nullptr));
		// A driver text holding a huge number must not overflow the integer part.
		if (!(caps.version > -1.0e6f && caps.version < 1.0e6f)) {
			// The negated range test also sends NaN here, since NaN fails both comparisons.
			caps.version = 0.0f;
		}
		caps.majorVersion = static_cast<int>(caps.version);
		// The added half rounds to the nearest digit. 4.6 is stored slightly low, so its fraction
		// times ten is about 5.999999, which plain truncation would turn into 5.
		caps.minorVersion = static_cast<int>((caps.version - static_cast<float>(caps.majorVersion)) * 10.0f + 0.5f);

		if (caps.version >= 3.0f) {
			int32_t major = 0;
			int32_t minor = 0;
			QueryInteger(GLCAPS_MAJOR_VERSION, major);
			QueryInteger(GLCAPS_MINOR_VERSION, minor);
			// A major of 0 means no answer, and the parsed numbers stay. Otherwise 4 and 6 give a
			// version equal to 4.6f, so the threshold tests below still match.
			if (major >= 1) {
				caps.majorVersion = major;
				caps.minorVersion = minor;
				caps.version = static_cast<float>(minor) * 0.1f + static_cast<float>(major);
			}
		}
		// The profile mask came with desktop GL 3.2 and ES has none. If neither bit is set the
		// profile stays unknown, which counts below as a context with the fixed pipeline.
		if (caps.version >= 3.2f && caps.profile != RENDERER_CONTEXT_PROFILE_ES) {
			int32_t mask = 0;
			QueryInteger(GLCAPS_CONTEXT_PROFILE_MASK, mask);
			if ((mask & GLCAPS_CONTEXT_CORE_PROFILE_BIT) != 0) {
				caps.profile = RENDERER_CONTEXT_PROFILE_CORE;
			} else if ((mask & GLCAPS_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0) {
				caps.profile = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
			}
			int32_t flags = 0;
			QueryInteger(GLCAPS_CONTEXT_FLAGS, flags);
			caps.forwardCompatible = (flags & GLCAPS_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) != 0;
			caps.debugContext = (flags & GLCAPS_CONTEXT_FLAG_DEBUG_BIT) != 0;
		}
		// Core contexts dropped the single extension string, so names are fetched one by one where
		// the context allows it.
		if (caps.version >= 3.0f && probeQueries != nullptr && probeQueries->HasIndexedString()) {
			int32_t count = 0;
			QueryInteger(GLCAPS_NUM_EXTENSIONS, count);
			for (int32_t i = 0; i < count; i++) {
				const char *name = probeQueries->GetIndexedString(GLCAPS_EXTENSIONS, static_cast<uint32_t>(i));
				// A driver has no names past the first missing one; a count that lies ends here.
				if (name == nullptr) {
					break;
				}
				GLCapabilityProbe_AddExtension(name);
			}
		}
	}
	// The joined string is the fallback when the indexed route produced no names, as with an old
	// context or no installed queries.
	if (rg_extensionTokens.Num() == 0) {
		GLCapabilityProbe_AddLegacyExtensions(legacyExtensionString);
	}

	// Desktop rules: a feature is on when the version includes it or an extension adds it. A 3.3
	// context without extensions gets instancing and sync, but not bufferStorage, which needs 4.4.
	const float v = caps.version;
	caps.fixedFunction = caps.profile != RENDERER_CONTEXT_PROFILE_CORE;
	// No GL version absorbed the ARB assembly programs, so their extensions alone decide. Bindless
	// textures below work the same way.
	caps.arbVertexProgram = Has("GL_ARB_vertex_program");
	caps.arbFragmentProgram = Has("GL_ARB_fragment_program");
	caps.glslObjects = Has("GL_ARB_shader_objects") && Has("GL_ARB_vertex_shader") && Has("GL_ARB_fragment_shader");
	caps.glsl = caps.glslObjects || v >= 2.0f;
	caps.vbo = v >= 1.5f || Has("GL_ARB_vertex_buffer_object");
	caps.pbo = v >= 2.1f || Has("GL_ARB_pixel_buffer_object") || Has("GL_EXT_pixel_buffer_object");
	caps.fbo = v >= 3.0f || Has("GL_ARB_framebuffer_object") || Has("GL_EXT_framebuffer_object");
	caps.srgbTexture = v >= 2.1f || Has("GL_EXT_texture_sRGB");
	caps.srgbFramebuffer = v >= 3.0f || Has("GL_ARB_framebuffer_sRGB") || Has("GL_EXT_framebuffer_sRGB");
	caps.ubo = v >= 3.1f || Has("GL_ARB_uniform_buffer_object");
	caps.vao = v >= 3.0f || Has("GL_ARB_vertex_array_object");
	caps.instancing = v >= 3.3f || Has("GL_ARB_instanced_arrays") || Has("GL_EXT_draw_instanced");
	caps.textureArray = v >= 3.0f || Has("GL_EXT_texture_array");
	caps.timerQuery = v >= 3.3f || Has("GL_ARB_timer_query") || Has("GL_EXT_timer_query");
	caps.sync = v >= 3.2f || Has("GL_ARB_sync");
	caps.mapBufferRange = v >= 3.0f || Has("GL_ARB_map_buffer_range");
	caps.bufferStorage = v >= 4.4f || Has("GL_ARB_buffer_storage");
	caps.textureStorage = v >= 4.2f || Has("GL_ARB_texture_storage");
	caps.directStateAccess = v >= 4.5f || Has("GL_ARB_direct_state_access");
	caps.multiBind = v >= 4.4f || Has("GL_ARB_multi_bind");
	caps.computeShader = v >= 4.3f || Has("GL_ARB_compute_shader");
	caps.shaderStorageBuffer = v >= 4.3f || Has("GL_ARB_shader_storage_buffer_object");
	caps.drawIndirect = v >= 4.0f || Has("GL_ARB_draw_indirect");
	caps.multiDrawIndirect = v >= 4.3f || Has("GL_ARB_multi_draw_indirect");
	caps.textureView = v >= 4.3f || Has("GL_ARB_texture_view");
	caps.glSpirv = v >= 4.6f || Has("GL_ARB_gl_spirv");
	caps.bindlessTexture = Has("GL_ARB_bindless_texture") || Has("GL_NV_bindless_texture");
	caps.debugOutput = v >= 4.3f || Has("GL_KHR_debug") || Has("GL_ARB_debug_output");

	const bool core = caps.profile == RENDERER_CONTEXT_PROFILE_CORE;
	const bool es = caps.profile == RENDERER_CONTEXT_PROFILE_ES;
	if (core) {
		caps.fixedFunction = caps.arbVertexProgram = caps.arbFragmentProgram = caps.glslObjects = false;
		caps.glsl = caps.vbo = caps.pbo = caps.fbo = caps.vao = caps.textureArray = caps.mapBufferRange = true;
		// Core is detected from 3.2 on, so these version tests hold whenever this branch runs. A
		// 3.2 core context thus gets instancing without the extension the desktop rule asks for.
		caps.ubo = caps.instancing = v >= 3.1f;
		caps.sync = v >= 3.2f;
	}
	// ES numbers its versions separately, so the desktop results are replaced here. ES 3.1, for
	// instance, has compute shaders, which the desktop rule grants from 4.3.
	if (es) {
		caps.fixedFunction = caps.arbVertexProgram = caps.arbFragmentProgram = caps.glslObjects = false;
		caps.vbo = caps.fbo = true;
		caps.glsl = v >= 2.0f;
		const bool es30 = v >= 3.0f;
		caps.pbo = caps.ubo = caps.vao = caps.instancing = caps.textureArray = caps.sync = es30;
		caps.mapBufferRange = caps.srgbTexture = caps.srgbFramebuffer = es30;
		caps.textureStorage = es30 || Has("GL_EXT_texture_storage");
		caps.computeShader = caps.shaderStorageBuffer = caps.drawIndirect = v >= 3.1f;
		caps.bufferStorage = Has("GL_EXT_buffer_storage");
		caps.multiDrawIndirect = Has("GL_EXT_multi_draw_indirect");
		caps.textureView = Has("GL_EXT_texture_view") || Has("GL_OES_texture_view");
		caps.timerQuery = Has("GL_EXT_disjoint_timer_query");
		caps.debugOutput = v >= 3.2f || Has("GL_KHR_debug");
		caps.directStateAccess = caps.multiBind = caps.glSpirv = caps.bindlessTexture = false;
	}

	int32_t value = 0;
	QueryInteger(GLCAPS_MAX_TEXTURE_SIZE, value);
	caps.maxTextureSize = value > 0 ? value : 256;
	// Core and ES have no fixed-function units or coordinate sets to ask about, so the image unit
	// limit stands in for all three.
	if (core || es) {
		QueryInteger(GLCAPS_MAX_TEXTURE_IMAGE_UNITS, value);
		const int32_t units = value < 0 ? 1 : value;
		caps.maxTextureUnits = caps.maxTextureCoords = caps.maxTextureImageUnits = units;
	} else if (v >= 1.3f || Has("GL_ARB_multitexture")) {
		QueryInteger(GLCAPS_MAX_TEXTURE_UNITS, value);
		caps.maxTextureUnits = value < 0 ? 0 : value;
		QueryInteger(GLCAPS_MAX_TEXTURE_COORDS, value);
		caps.maxTextureCoords = value < 0 ? 0 : value;
		QueryInteger(GLCAPS_MAX_TEXTURE_IMAGE_UNITS, value);
		caps.maxTextureImageUnits = value < 0 ? 0 : value;
	}
	// Units are settled first because the other two borrow from them: units 4 with coords and
	// image units 0 end as 4, 4 and 4.
	if (caps.maxTextureUnits < 1) {
		caps.maxTextureUnits = 1;
	}
	if (caps.maxTextureCoords < 1) {
		caps.maxTextureCoords = caps.maxTextureUnits;
	}
	if (caps.maxTextureImageUnits < 1) {
		caps.maxTextureImageUnits = caps.maxTextureUnits;
	}
	// One of each is the baseline without the feature. Where a query is made, its result replaces
	// the 1, and no answer gives 0.
	caps.maxDrawBuffers = 1;
	caps.maxColorAttachments = 1;
	if (v >= 2.0f || Has("GL_ARB_draw_buffers")) {
		QueryInteger(GLCAPS_MAX_DRAW_BUFFERS, value);
		caps.maxDrawBuffers = value < 0 ? 0 : value;
	}
	if (caps.fbo) {
		QueryInteger(GLCAPS_MAX_COLOR_ATTACHMENTS, value);
		caps.maxColorAttachments = value < 0 ? 0 : value;
	}
	// Both limits must reach four: eight draw buffers with one attachment still give false.
	caps.mrt = caps.maxDrawBuffers >= 4 && caps.maxColorAttachments >= 4;
}

void RendererCaps_FormatSummary(const renderBackendCaps_s &caps, char *buffer, int size) {
	// A negative size would turn into a huge limit in the cast below, and 0 leaves no room for the
	// terminator.
	if (buffer == nullptr || size < 1) {
		return;
	}
	const char *profile = RendererContextProfile_Name(caps.profile);
	// Cut quietly: a short buffer is the caller's choice, not an overflow to warn about.
	std::snprintf(buffer, static_cast<size_t>(size),
	              "GL %d.%d %s, VBO:%d PBO:%d UBO:%d VAO:%d MRT:%d FBO:%d instancing:%d map_range:%d sync:%d "
	              "compute:%d SSBO:%d indirect:%d MDI:%d buffer_storage:%d DSA:%d multi_bind:%d texture_view:%d "
	              "gl_spirv:%d bindless:%d",
	              caps.majorVersion, caps.minorVersion, profile, caps.vbo, caps.pbo, caps.ubo, caps.vao, caps.mrt,
	              caps.fbo, caps.instancing, caps.mapBufferRange, caps.sync, caps.computeShader,
	              caps.shaderStorageBuffer, caps.drawIndirect, caps.multiDrawIndirect, caps.bufferStorage,
	              caps.directStateAccess, caps.multiBind, caps.textureView, caps.glSpirv, caps.bindlessTexture);
}
