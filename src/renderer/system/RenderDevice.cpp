/*
 * Brings an OpenGL device up: it opens the window and context, reads the driver's limits and
 * extensions into glConfig, picks a renderer tier and starts the subsystems that draw.
 * R_InitRendererDevice is the entry point for both the fatal first start and the recoverable
 * restart, and both run R_InitOpenGLInternal, whose steps build on one another: later checks read
 * glConfig fields filled by earlier ones. Around that sit small policy functions for gamma, swap
 * interval, multisampling, SSAO and probe settling, which turn cvars and a few file-local flags
 * into effective values. One-time cvar migrations run ahead of device creation.
 */
#include "renderer/system/RenderDevice.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/display/DisplayModes.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/system/metrics/RendererPathSample.h"
#include "renderer/system/standins/RenderDeviceStandIns.h"
#include "renderer/world/view/FrameData.h"

bool r_recoverableRendererRestore = false;

namespace {

// Remembers whether the last window request asked for samples on the window itself.
// FillWindowParms and R_WindowMultiSamplesForNewDevice both write it by the same cvar test, so a
// change to one must be made in the other.
bool r_windowCarriesMultisampling = false;
// The two bypass flags are kept apart so that ending a loading screen does not cancel the VR
// bypass, or the reverse. R_GetEffectiveSwapInterval combines them.
bool r_vrSwapIntervalBypass = false;
bool r_loadingScreenSwapIntervalBypass = false;
// In both resolve arrays index 0 counts colour resolves and index 1 counts depth resolves. The
// first array belongs to the frame in rbMSAAResolveFrame, the second to the frame just before it.
int rbMSAAResolves[2] = {0, 0};
int rbMSAAResolvesLast[2] = {0, 0};
int rbMSAAResolveFrame = 0;
// Last frame number for which a probe settle is still wanted; -1 means no request, since it lies
// below any non-negative frame count.
int r_pbrProbeSettleUntilFrame = -1;
bool startupConsoleSheetBuilt = false;

// Adapter that lets the capability probe ask the live context instead of calling GL itself. The
// glGetStringi pointer is tested before use because GLEW leaves it null on contexts that lack
// indexed strings; the caller then gets a null string rather than a crash.
class kaGLCapabilityQueriesLive : public kaGLCapabilityQueries {
public:
	void GetInteger(uint32_t pname, int32_t *value) const override { glGetIntegerv(pname, value); }
	bool HasIndexedString() const override { return __glewGetStringi != nullptr; }
	const char *GetIndexedString(uint32_t name, uint32_t index) const override {
		return __glewGetStringi != nullptr ? reinterpret_cast<const char *>(__glewGetStringi(name, index)) : nullptr;
	}
};
// Has static lifetime because R_InstallLiveGLCapabilityQueries hands out its address; a local
// object would leave that pointer dangling.
const kaGLCapabilityQueriesLive liveQueries;

// Depends on backendCaps.profile, so its answer describes the new context only after
// GLCapabilityProbe_Build has run during bring-up.
bool IsCoreOrES() {
	return glConfig.backendCaps.profile == RENDERER_CONTEXT_PROFILE_CORE ||
	       glConfig.backendCaps.profile == RENDERER_CONTEXT_PROFILE_ES;
}

bool Fail(char *error, int errorSize, const char *message) {
	return R_RendererRestartError(error, errorSize, message);
}

const char *GLText(GLenum name) {
	return reinterpret_cast<const char *>(glGetString(name));
}

// Starting from zero matters: a core profile rejects the old framebuffer bit names with an error
// and leaves the variable untouched, so the result is 0 and the caller can substitute a default.
int BitsOf(GLenum name) {
	GLint value = 0;
	glGetIntegerv(name, &value);
	return value < 0 ? 0 : value;
}

int IntegerOf(GLenum name) {
	GLint value = 0;
	glGetIntegerv(name, &value);
	return value;
}

// The small tolerance absorbs float rounding, so a context stored as a hair under 4.2 still passes
// a test for 4.2.
bool VersionAtLeast(float version) {
	return glConfig.glVersion >= version - 0.0001f;
}

// Reported by the probe: Mesa resolves every name, so an entry point proves nothing.
bool Reported(const char *name) {
	return GLCapabilityProbe_HasExtension(name);
}

// Folds the null tests with &&, so one missing pointer makes the whole set unusable. The pointers
// passed in are GLEW's own variables, which glewInit fills; asking earlier would find them null.
template <typename... T> bool AllPresent(T... pointers) {
	return ((pointers != nullptr) && ...);
}

// The vertex and fragment program checks share this list, because both program types are bound,
// loaded and fed parameters through the same functions.
bool ARBProgramEntryPoints() {
	return AllPresent(__glewBindProgramARB, __glewProgramStringARB, __glewProgramEnvParameter4fvARB,
	                  __glewProgramLocalParameter4fvARB, __glewVertexAttribPointerARB,
	                  __glewEnableVertexAttribArrayARB, __glewDisableVertexAttribArrayARB);
}

bool ShaderObjectEntryPoints() {
	return AllPresent(__glewCreateShaderObjectARB, __glewShaderSourceARB, __glewCompileShaderARB,
	                  __glewGetObjectParameterivARB, __glewGetInfoLogARB, __glewCreateProgramObjectARB,
	                  __glewAttachObjectARB, __glewDetachObjectARB, __glewBindAttribLocationARB, __glewLinkProgramARB,
	                  __glewUseProgramObjectARB, __glewGetUniformLocationARB, __glewUniform1fARB, __glewUniform1fvARB,
	                  __glewUniform1iARB, __glewUniform2fvARB, __glewUniform3fvARB, __glewUniform4fvARB,
	                  __glewUniformMatrix4fvARB, __glewVertexAttribPointerARB, __glewEnableVertexAttribArrayARB,
	                  __glewDisableVertexAttribArrayARB, __glewDeleteObjectARB);
}

// Turns the display cvars into a window request. A hidden window overrides fullscreen and
// borderless, and fullscreen overrides borderless, so at most one of the three is set. When no
// size can be found, sizeOk is false and the function returns before touching the sizes in
// glConfig and engineWindowState, so callers must test it before using parms.
void FillWindowParms(bool forceWindowed, glimpParms_t &parms, bool &sizeOk) {
	std::memset(&parms, 0, sizeof(parms));
	parms.hidden = r_hiddenWindow.GetBool();
	parms.fullscreen = r_fullscreen.GetBool() && !forceWindowed && !parms.hidden;
	int width = 0;
	int height = 0;
	sizeOk = R_GetInitialWindowSize(parms.fullscreen, width, height);
	if (!sizeOk) {
		return;
	}
	glConfig.windowWidth = width;
	glConfig.windowHeight = height;
	engineWindowState.windowWidth = width;
	engineWindowState.windowHeight = height;
	parms.windowWidth = width;
	parms.windowHeight = height;
	parms.borderless = r_borderless.GetBool() && !parms.hidden && !parms.fullscreen;
	parms.refreshRate = r_displayRefresh.GetInteger();
	// Samples go on the window only for an ES context or when the cvar asks for it. Otherwise the
	// window is single-sample whatever r_multiSamples says, and R_InitOpenGLInternal later warns
	// if the context has no multisample textures either.
	if (r_glesContext.GetBool() || r_glWindowMultisample.GetBool()) {
		r_windowCarriesMultisampling = true;
		parms.sampleCount = r_multiSamples.GetInteger();
	} else {
		r_windowCarriesMultisampling = false;
		parms.sampleCount = 0;
	}
	parms.reservedFlag = false;
}

// Sorts out which compressed formats may be used. Compression counts as present from GL 1.3 or
// through the ARB extension, but DXT and BPTC also need both upload entry points. The result is
// published at the end, so the image tools see the same three flags as glConfig.
void CheckCompression() {
	const bool entryPoints = AllPresent(__glewCompressedTexImage2D, __glewCompressedTexSubImage2D);
	bool baseline = VersionAtLeast(1.3f);
	if (!baseline) {
		baseline = R_CheckExtension("GL_ARB_texture_compression");
	}
	bool etc2Candidate = false;
	const bool s3tc = R_CheckExtension("GL_EXT_texture_compression_s3tc");
	const bool dxt1 = R_CheckExtension("GL_EXT_texture_compression_dxt1");
	// The DXT5 extension is looked up only if DXT1 is there, since the pair together stands in for
	// the full S3TC extension below.
	const bool dxt5 = dxt1 && R_CheckExtension("GL_ANGLE_texture_compression_dxt5");
	bool bptcSupported = VersionAtLeast(4.2f);
	if (!bptcSupported) {
		bptcSupported = R_CheckExtension("GL_ARB_texture_compression_bptc") ||
		                R_CheckExtension("GL_EXT_texture_compression_bptc");
	}
	glConfig.hasDxtCompression = false;
	glConfig.hasBptc = false;
	if (baseline && entryPoints) {
		glConfig.hasDxtCompression = s3tc || (dxt1 && dxt5);
		// BPTC needs the user's consent through r_useBPTC as well as driver support, so hasBptc
		// can be false on hardware that has it.
		glConfig.hasBptc = bptcSupported && r_useBPTC.GetBool();
		etc2Candidate = true;
	} else if (baseline) {
		common->Printf("X..texture compression entry points incomplete\n");
		etc2Candidate = false;
	} else {
		etc2Candidate = entryPoints;
	}
	glConfig.hasEtc2 = glConfig.backendCaps.profile == RENDERER_CONTEXT_PROFILE_ES && VersionAtLeast(3.0f) &&
	                   etc2Candidate;
	if (glConfig.hasEtc2) {
		common->Printf("...using ETC2/EAC texture compression (core in ES 3.0)\n");
	} else {
		common->Printf("X..ETC2/EAC texture compression not used on this context\n");
	}
	R_PublishCompressionCapsToImageTools();
}

// Must run after the ARB vertex and fragment program checks, because it requires both flags. Both
// results start out false, so each early return leaves GLSL off. An unreadable version string
// still leaves hasGlsl on but hasGlsl130 off.
void CheckGlsl() {
	glConfig.hasGlsl = false;
	glConfig.hasGlsl130 = false;
	if (r_inhibitFragmentProgram.GetBool()) {
		common->Printf("X..GLSL shader objects disabled by r_inhibitFragmentProgram\n");
		return;
	}
	if (cvarSystem != nullptr && cvarSystem->GetCVarInteger("net_serverDedicated") != 0) {
		common->Printf("X..GLSL shader objects disabled on dedicated server\n");
		return;
	}
	const bool found = glConfig.hasVertexPrograms && glConfig.hasFragmentPrograms &&
	                   R_CheckExtension("GL_ARB_shader_objects") && R_CheckExtension("GL_ARB_vertex_shader") &&
	                   R_CheckExtension("GL_ARB_fragment_shader") && R_CheckExtension("GL_ARB_shading_language_100");
	if (!found) {
		common->Printf("X..GLSL shader objects not found\n");
		return;
	}
	if (!ShaderObjectEntryPoints()) {
		common->Printf("X..GLSL shader object entry points incomplete\n");
		return;
	}
	glConfig.hasGlsl = true;
	const char *text = GLText(GL_SHADING_LANGUAGE_VERSION);
	int major = 0;
	int minor = 0;
	if (text != nullptr) {
		static const char esPrefix[] = "OpenGL ES GLSL ES ";
		// ES reports its shading language version behind a text prefix, which has to be skipped
		// before the numbers can be parsed. "OpenGL ES GLSL ES 3.20" gives 3 and 20 and passes as
		// 1.30-class; the same prefix with 1.00 does not.
		if (kaStr::Icmpn(text, esPrefix, sizeof(esPrefix) - 1) == 0) {
			if (std::sscanf(text + sizeof(esPrefix) - 1, "%d.%d", &major, &minor) == 2) {
				glConfig.hasGlsl130 = major >= 3;
			}
		} else if (std::sscanf(text, "%d.%d", &major, &minor) == 2) {
			// Desktop strings start with the number, and the minor part is read as a whole
			// integer: "1.20" gives 1 and 20 and fails, "1.30" passes, and "4.60" passes on its
			// major part alone.
			glConfig.hasGlsl130 = major >= 2 || (major == 1 && minor >= 30);
		}
	}
	common->Printf("...using GL_ARB shader objects + GLSL (version %s)\n", text != nullptr ? text : "unknown");
}

void DrainGLErrors() {
	// A lost context may answer an error forever; a few hundred covers any real queue.
	for (int i = 0; i < 256 && glGetError() != GL_NO_ERROR; i++) {
	}
}

} // namespace

/*
==============================================================
	Extension checks
==============================================================
*/

void R_InstallLiveGLCapabilityQueries() {
	GLCapabilityProbe_SetQueries(&liveQueries);
}

// Looks the name up in the capability probe and logs the outcome, so each call adds a line to the
// console. Null or empty names fail silently. Use Reported where several alternatives are tried
// and a log line for each would mislead.
bool R_CheckExtension(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	if (GLCapabilityProbe_HasExtension(name)) {
		common->Printf("...using %s\n", name);
		return true;
	}
	common->Printf("X..%s not found\n", name);
	return false;
}

// Adds a missing name to the list used for the fatal error message, but only on compatibility
// contexts. Core and ES profiles drop these old extension names by design, so their absence there
// is not a failure.
bool R_CheckRequiredExtension(const char *name) {
	const bool found = R_CheckExtension(name);
	if (!found && !IsCoreOrES() && name != nullptr && name[0] != '\0') {
		R_RecordMissingRequiredOpenGLFeature(name);
	}
	return found;
}

// Builds one comma-separated sentence, so two missing features read as "A, B". The list is emptied
// once per bring-up, before the first check, and repeated names are not filtered out.
void R_RecordMissingRequiredOpenGLFeature(const char *name) {
	if (!g_missingRequiredOpenGLFeatures.IsEmpty()) {
		g_missingRequiredOpenGLFeatures.Append(", ");
	}
	g_missingRequiredOpenGLFeatures.Append(name != nullptr ? name : "");
}

void R_PublishCompressionCapsToImageTools() {
	const imageToolsCompressionCaps_s caps = {glConfig.hasDxtCompression, glConfig.hasBptc, glConfig.hasEtc2};
	ImageTools_SetCompressionCaps(caps);
}

/*
==============================================================
	Bring-up
==============================================================
*/

bool R_InitOpenGLInternal(bool fatal, bool forceWindowed, char *error, int errorSize) {
	// With fatal set this is the first start: display cvars are normalised, the renderer module is
	// booted and a failed window gets one retry. Without it this is a restart attempt, where a
	// failure is returned through the error buffer so the caller can react to it.
	common->Printf("----- R_InitOpenGL -----\n");
	R_RecordRendererStartupPhase(RENDERER_STARTUP_INIT_OPENGL);
	RB_ResetARB2InteractionHandoffBreadcrumb();
	R_ResetAppleGL21RouteCounters();

	// Tested before any state changes, so a call on a live device leaves the context generation
	// and glConfig as they were.
	if (glConfig.isInitialized) {
		return Fail(error, errorSize, "R_InitOpenGL called while active");
	}
	// Advances for each attempt that passes the guard, including one that then fails, so treat it
	// as a marker for telling contexts apart and not as a count of working ones.
	tr.glContextGeneration++;
	tr.viewportOffset[0] = 0;
	tr.viewportOffset[1] = 0;

	if (fatal) {
		R_NormalizeDisplayCvars();
		R_RendererModule_Boot();
	}

	glimpParms_t parms;
	bool sizeOk = false;
	FillWindowParms(forceWindowed, parms, sizeOk);
	if (!sizeOk) {
		return Fail(error, errorSize, "Requested display dimensions are unavailable");
	}
	if (fatal) {
		if (!GLimp_Init(parms)) {
			// One retry in the safest mode the display cvars can name.
			r_mode.SetInteger(0);
			r_fullscreen.SetInteger(1);
			r_borderless.SetInteger(0);
			r_displayRefresh.SetInteger(0);
			r_multiSamples.SetInteger(0);
			FillWindowParms(forceWindowed, parms, sizeOk);
			if (!sizeOk) {
				return Fail(error, errorSize, "Requested display dimensions are unavailable");
			}
			if (!GLimp_Init(parms)) {
				return Fail(error, errorSize, "Unable to initialize OpenGL");
			}
		}
	} else {
		// A stored window request takes precedence over what the cvars just produced, field by
		// field, so a restore can ask for the window that was recorded and not the one now
		// configured.
		if (R_GetRecoverableWindowRequest() != nullptr) {
			const renderWindowRequest_s &request = *R_GetRecoverableWindowRequest();
			parms.windowWidth = request.windowWidth;
			parms.windowHeight = request.windowHeight;
			parms.fullscreen = request.fullscreen;
			parms.borderless = request.borderless;
			parms.hidden = request.hidden;
			parms.reservedFlag = request.reservedFlag;
			parms.refreshRate = request.refreshRate;
			parms.sampleCount = request.sampleCount;
		}
		if (!GLimp_Init(parms)) {
			return Fail(error, errorSize, "Unable to initialize OpenGL");
		}
	}

	Sys_InitInput();
	if (!GLimp_EnsureActiveContext("OpenGL startup string query")) {
		return Fail(error, errorSize, "Unable to make OpenGL context current after window creation");
	}

	const char *vendor = GLText(GL_VENDOR);
	const char *renderer = GLText(GL_RENDERER);
	const char *version = GLText(GL_VERSION);
	// A core profile has no single extension string and returns null here. The empty string that
	// replaces it is an input to the probe below, which then supplies the string that is kept.
	const char *extensions = GLText(GL_EXTENSIONS);
	glConfig.vendorString = vendor != nullptr ? vendor : "unknown";
	glConfig.rendererString = renderer != nullptr ? renderer : "unknown";
	glConfig.versionString = version;
	glConfig.extensionsString = extensions != nullptr ? extensions : "";
	// Vendor and renderer names can fall back to "unknown", but the version is parsed and drives
	// many checks, so its absence ends the bring-up.
	if (version == nullptr) {
		return Fail(error, errorSize,
		            "OpenGL context did not report GL_VERSION after window creation; context may not be current");
	}

	const int red = BitsOf(GL_RED_BITS);
	const int green = BitsOf(GL_GREEN_BITS);
	const int blue = BitsOf(GL_BLUE_BITS);
	const int alpha = BitsOf(GL_ALPHA_BITS);
	const int depth = BitsOf(GL_DEPTH_BITS);
	const int stencil = BitsOf(GL_STENCIL_BITS);
	const int colorSum = red + green + blue + alpha;
	// Zero bits means the query was refused or reported nothing, so common defaults stand in. With
	// 8 bits in each of the four channels the sum is 32, the same as the fallback.
	glConfig.colorBits = colorSum != 0 ? colorSum : 32;
	glConfig.alphaBits = alpha != 0 ? alpha : 8;
	glConfig.depthBits = depth != 0 ? depth : 24;
	glConfig.stencilBits = stencil != 0 ? stencil : 8;
	const int maxTextureSize = IntegerOf(GL_MAX_TEXTURE_SIZE);
	glConfig.maxTextureSize = maxTextureSize > 0 ? maxTextureSize : 256;

	// The first start marks the device initialised already here. A restart sets the flag further
	// down, after the required features have been confirmed.
	if (fatal) {
		glConfig.isInitialized = true;
	}
	R_RecordRendererStartupPhase(RENDERER_STARTUP_CHECK_PORTABLE_EXTENSIONS);
	// A provisional value: atof reads "4.6.0 ..." as 4.6 but gives 0 for a string that begins with
	// "OpenGL ES". The version found by the probe replaces it before the feature checks begin.
	glConfig.glVersion = static_cast<float>(std::atof(version));
	g_missingRequiredOpenGLFeatures.Empty();

	if (!GLimp_EnsureActiveContext("GLEW initialization")) {
		return Fail(error, errorSize, "Unable to make OpenGL context current for GLEW initialization");
	}
	common->Printf("Init Glew...\n");
	// Makes GLEW load entry points even when the old extension string does not list them, which
	// core profiles need. Must be set before glewInit.
	glewExperimental = GL_TRUE;
	const GLenum glewResult = glewInit();
	if (glewResult != GLEW_OK) {
		const char *text = reinterpret_cast<const char *>(glewGetErrorString(glewResult));
		char sentence[256];
		std::snprintf(sentence, sizeof(sentence), "Failed to init GLEW: %s",
		              text != nullptr && text[0] != '\0' ? text : "unknown error");
		return Fail(error, errorSize, sentence);
	}

	// The bit-depth queries and GLEW itself can leave errors queued. Clearing them here keeps them
	// from being blamed on the probe or on later calls.
	DrainGLErrors();
	R_InstallLiveGLCapabilityQueries();
	// Fills the profile and version that the rest of the function branches on, so every IsCoreOrES
	// and VersionAtLeast test has to stay below this call.
	GLCapabilityProbe_Build(glConfig.backendCaps, glConfig.versionString, glConfig.extensionsString);
	// On core profiles the legacy query above raised GL_INVALID_ENUM; it is not the caller's error.
	DrainGLErrors();
	glConfig.extensionsString = GLCapabilityProbe_ExtensionString();
	glConfig.glVersion = glConfig.backendCaps.version;

	// Multitexture.
	glConfig.hasMultitexture = R_CheckRequiredExtension("GL_ARB_multitexture");
	if (glConfig.hasMultitexture) {
		if (AllPresent(__glewActiveTextureARB, __glewClientActiveTextureARB, __glewMultiTexCoord2fARB)) {
			glConfig.maxTextureUnits = 16;
			glConfig.maxTextureCoords = IntegerOf(GL_MAX_TEXTURE_COORDS_ARB);
			glConfig.maxTextureImageUnits = IntegerOf(GL_MAX_TEXTURE_IMAGE_UNITS_ARB);
		} else {
			common->Printf("X..GL_ARB_multitexture entry points incomplete\n");
			R_RecordMissingRequiredOpenGLFeature("GL_ARB_multitexture entry points");
			glConfig.hasMultitexture = false;
		}
	}
	// Core and ES contexts have multitexturing without the old extension, so it is switched on by
	// hand. The reported unit count is kept only between 1 and 8: a driver reporting 32 gets 8,
	// and so does a failed query that leaves 0.
	if (!glConfig.hasMultitexture && IsCoreOrES()) {
		int units = IntegerOf(GL_MAX_TEXTURE_IMAGE_UNITS_ARB);
		if (units < 1 || units > 8) {
			units = 8;
		}
		glConfig.maxTextureImageUnits = units;
		glConfig.maxTextureUnits = units;
		glConfig.maxTextureCoords = units;
		glConfig.hasMultitexture = true;
	}

	// Framebuffer limits.
	glConfig.maxDrawBuffers = 1;
	glConfig.maxColorAttachments = 1;
	if (Reported("GL_ARB_draw_buffers") || VersionAtLeast(2.0f)) {
		glConfig.maxDrawBuffers = IntegerOf(GL_MAX_DRAW_BUFFERS);
	}
	if (Reported("GL_EXT_framebuffer_object") || Reported("GL_ARB_framebuffer_object") || VersionAtLeast(3.0f)) {
		glConfig.maxColorAttachments = IntegerOf(GL_MAX_COLOR_ATTACHMENTS);
	}
	glConfig.hasSrgbTextures = Reported("GL_EXT_texture_sRGB") || VersionAtLeast(2.1f);
	glConfig.hasSrgbFramebuffer =
	    Reported("GL_EXT_framebuffer_sRGB") || Reported("GL_ARB_framebuffer_sRGB") || VersionAtLeast(3.0f);

	// Texture combiners the classic path cannot do without.
	glConfig.hasEnvCombine = R_CheckRequiredExtension("GL_ARB_texture_env_combine");
	glConfig.hasCubeMap = R_CheckRequiredExtension("GL_ARB_texture_cube_map");
	if (glConfig.hasCubeMap && (Reported("GL_ARB_seamless_cube_map") || VersionAtLeast(3.2f))) {
		glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
		common->Printf("...enabled GL_TEXTURE_CUBE_MAP_SEAMLESS\n");
	}
	glConfig.hasEnvDot3 = R_CheckRequiredExtension("GL_ARB_texture_env_dot3");
	glConfig.hasEnvAdd = R_CheckExtension("GL_ARB_texture_env_add");
	glConfig.hasNonPowerOfTwo = R_CheckExtension("GL_ARB_texture_non_power_of_two");

	CheckCompression();

	glConfig.hasAnisotropy = R_CheckExtension("GL_EXT_texture_filter_anisotropic");
	glConfig.maxTextureAnisotropy = 1.0f;
	if (glConfig.hasAnisotropy) {
		GLfloat anisotropy = 1.0f;
		glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
		glConfig.maxTextureAnisotropy = anisotropy;
		common->Printf("   maxTextureAnisotropy: %f\n", glConfig.maxTextureAnisotropy);
	}
	glConfig.hasLodBias = VersionAtLeast(1.4f) || GLCapabilityProbe_HasExtension("GL_EXT_texture_lod");
	if (glConfig.hasLodBias) {
		common->Printf("...using %s\n", "GL_1.4_texture_lod_bias");
	} else {
		common->Printf("X..%s not found\n", "GL_1.4_texture_lod_bias");
	}
	glConfig.hasSharedPalette = R_CheckExtension("GL_EXT_shared_texture_palette");
	glConfig.hasTexture3D = R_CheckExtension("GL_EXT_texture3D");

	// Wrapping lets a stencil count that dips below zero come back to the right value, where the
	// clamping operations would lose the dip. Core and ES contexts have it built in, so the
	// extension is not looked up there.
	if (IsCoreOrES() || R_CheckExtension("GL_EXT_stencil_wrap")) {
		tr.stencilIncr = GL_INCR_WRAP;
		tr.stencilDecr = GL_DECR_WRAP;
	} else {
		tr.stencilIncr = GL_INCR;
		tr.stencilDecr = GL_DECR;
	}

	glConfig.hasRegisterCombiners = R_CheckExtension("GL_NV_register_combiners");
	glConfig.hasTwoSidedStencil = R_CheckExtension("GL_EXT_stencil_two_side");
	glConfig.hasAtiSeparateStencil = false;
	// The ATI variant is only a substitute, so it is neither tested nor logged when the EXT
	// two-sided stencil is present.
	if (!glConfig.hasTwoSidedStencil) {
		glConfig.hasAtiSeparateStencil = R_CheckExtension("GL_ATI_separate_stencil");
	}
	glConfig.hasAtiFragmentShader =
	    R_CheckExtension("GL_ATI_fragment_shader") || R_CheckExtension("GL_ATI_text_fragment_shader");

	// Buffer objects.
	glConfig.hasVertexBuffers = R_CheckExtension("GL_ARB_vertex_buffer_object") || IsCoreOrES();
	const bool bufferEntryPoints =
	    AllPresent(__glewBindBuffer, __glewDeleteBuffers, __glewGenBuffers, __glewBufferData, __glewBufferSubData);
	// A driver can advertise buffer objects and still lack some functions. Dropping the flag sends
	// the vertex cache to its virtual-memory path instead of letting it call a null pointer.
	if (glConfig.hasVertexBuffers && !bufferEntryPoints) {
		common->Printf("X..GL_ARB_vertex_buffer_object entry points incomplete; using virtual-memory vertex cache\n");
		glConfig.hasVertexBuffers = false;
	}
	const bool pboReported =
	    Reported("GL_ARB_pixel_buffer_object") || Reported("GL_EXT_pixel_buffer_object") || VersionAtLeast(2.1f);
	const bool pboEntryPoints = AllPresent(__glewBindBuffer, __glewDeleteBuffers, __glewGenBuffers, __glewBufferData,
	                                       __glewMapBuffer, __glewUnmapBuffer);
	glConfig.hasPixelBuffers = pboReported && pboEntryPoints;
	if (pboReported && !pboEntryPoints) {
		common->Printf("X..pixel buffer object entry points incomplete; async readbacks disabled\n");
	}

	// ARB programs.
	glConfig.hasVertexPrograms = R_CheckRequiredExtension("GL_ARB_vertex_program");
	if (glConfig.hasVertexPrograms && !ARBProgramEntryPoints()) {
		common->Printf("X..GL_ARB_vertex_program entry points incomplete\n");
		R_RecordMissingRequiredOpenGLFeature("GL_ARB_vertex_program entry points");
		glConfig.hasVertexPrograms = false;
	}
	glConfig.hasFragmentPrograms = false;
	// With fragment programs inhibited the extension is not checked at all, so it is not recorded
	// as missing either. CheckGlsl honours the same cvar.
	if (!r_inhibitFragmentProgram.GetBool()) {
		glConfig.hasFragmentPrograms = R_CheckRequiredExtension("GL_ARB_fragment_program");
		if (glConfig.hasFragmentPrograms && !ARBProgramEntryPoints()) {
			common->Printf("X..GL_ARB_fragment_program entry points incomplete\n");
			R_RecordMissingRequiredOpenGLFeature("GL_ARB_fragment_program entry points");
			glConfig.hasFragmentPrograms = false;
		}
	}

	CheckGlsl();

	// Core and ES contexts skip this test because fixed-function combiners do not exist there. On
	// a compatibility context all four features are needed; GL_ARB_texture_env_add is merely
	// optional and is left out of the test.
	if (!IsCoreOrES() &&
	    !(glConfig.hasMultitexture && glConfig.hasEnvCombine && glConfig.hasCubeMap && glConfig.hasEnvDot3)) {
		if (fatal) {
			R_ErrorForMissingRequiredOpenGLFeatures();
		}
		return Fail(error, errorSize, "Required OpenGL compatibility features are unavailable");
	}

	glConfig.hasDepthBounds = R_CheckExtension("EXT_depth_bounds_test");
	// A reference, so each write below lands in glConfig.backendCaps. This copies the checked
	// results over the probe's, before the driver quirks and tier selection read them.
	renderBackendCaps_s &caps = glConfig.backendCaps;
	caps.maxTextureSize = glConfig.maxTextureSize;
	caps.maxTextureUnits = glConfig.maxTextureUnits;
	caps.maxTextureCoords = glConfig.maxTextureCoords;
	caps.maxTextureImageUnits = glConfig.maxTextureImageUnits;
	caps.maxDrawBuffers = glConfig.maxDrawBuffers;
	caps.maxColorAttachments = glConfig.maxColorAttachments;
	caps.arbVertexProgram = glConfig.hasVertexPrograms;
	caps.arbFragmentProgram = glConfig.hasFragmentPrograms;
	caps.srgbTexture = glConfig.hasSrgbTextures;
	caps.srgbFramebuffer = glConfig.hasSrgbFramebuffer;
	// On core and ES the probe's own answers stay. The flags here come from ARB-era names, and
	// hasGlsl in particular needs ARB programs, so copying them would report a modern context as
	// having no GLSL.
	if (!IsCoreOrES()) {
		caps.pbo = glConfig.hasPixelBuffers;
		caps.glsl = glConfig.hasGlsl;
		caps.vbo = glConfig.hasVertexBuffers;
	}
	// Multiple render targets count as available from four up on both limits; eight attachments
	// with only three draw buffers do not qualify.
	caps.mrt = glConfig.maxColorAttachments > 3 && glConfig.maxDrawBuffers > 3;

	const rendererDriverInfo_s driver = {glConfig.vendorString, glConfig.rendererString, glConfig.versionString,
	                                     caps.majorVersion,     caps.minorVersion,      caps.profile,
	                                     caps.fixedFunction};
	RendererDriverQuirks_Apply(caps, driver);
	// Quirks may withdraw a capability after detection, so glConfig is brought back in line with
	// caps. Without this the two would disagree on where vertex data lives.
	if (glConfig.hasVertexBuffers && !caps.vbo) {
		common->Printf("X..GL_ARB_vertex_buffer_object disabled by renderer driver quirk; using virtual-memory "
		               "vertex cache\n");
		glConfig.hasVertexBuffers = false;
	}

	RendererBootstrap_BeginOpenGL(caps, r_glTier.GetString());
	glConfig.tier = rg_bootstrapState.tier;
	glConfig.featureSet = rg_bootstrapState.featureSet;
	// A tier named by the cvar is a wish, not a command: if the bootstrap settled on a different
	// one, the user is told and the selected tier stays.
	const rendererTier_t forced = RendererTierPreference_ToForcedTier(RendererTierPreference_FromString(r_glTier.GetString()));
	if (forced != RENDERER_TIER_NULL && forced != glConfig.tier) {
		common->Warning("r_glTier \"%s\" is not fully supported by this context; selected %s instead",
		                r_glTier.GetString(), RendererTier_Name(glConfig.tier));
	}

	glConfig.deviceClass = RendererClassifyGLDevice(glConfig.rendererString);
	glConfig.videoMemoryMB = 0;
	if (glConfig.deviceClass == RENDERER_DEVICE_CLASS_DISCRETE && R_CheckExtension("GL_NVX_gpu_memory_info")) {
		const uint32_t kilobytes = static_cast<uint32_t>(IntegerOf(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX));
		// Subtracting 1 in unsigned arithmetic rejects zero and absurd values in one comparison: 0
		// wraps to 0xFFFFFFFF and fails, as does a negative reading. A card reporting 8388608 KB
		// passes and is stored as 8192 MB; a rejected value leaves 0, meaning unknown.
		if (kilobytes - 1u <= 0x100003FEu) {
			glConfig.videoMemoryMB = static_cast<int32_t>(kilobytes >> 10);
		}
	}

	glConfig.isInitialized = true;
	R_SelectImageStorage(&R_GLImageStorage());
	R_GLDebugOutput_Init();
	R_ARB2_Init();
	// With the classic path there, the modern shader library waits for the first frame that asks for
	// the executor; without it the modern path draws everything, so it is built now.
	R_ModernGLExecutor_Init(caps, glConfig.featureSet, glConfig.arb2PathEnabled);
	R_PathTiming_LoadRecord();
	RendererBootstrap_SetModernExecutorAvailable(R_ModernGLExecutor_Stats().available);
	RendererBootstrap_FinalizeLegacyBridge(glConfig.arb2PathEnabled);
	// Copied a second time because the executor's availability and the legacy bridge were given to
	// the bootstrap after the first copy, and the selection may have moved since.
	glConfig.tier = rg_bootstrapState.tier;
	glConfig.featureSet = rg_bootstrapState.featureSet;

	// Without the ARB2 path, a core or ES context continues on the modern executor alone. A
	// compatibility context continues only if the bootstrap would promote the modern path by
	// itself; otherwise there is no usable back end and the bring-up fails.
	if (!glConfig.arb2PathEnabled) {
		if (IsCoreOrES()) {
			common->Printf("Renderer: no ARB2 bridge on a %s profile; the modern executor renders standalone and any "
			               "pass it does not own will be missing\n",
			               RendererContextProfile_Name(caps.profile));
		} else if (!RendererBootstrap_ShouldAutoPromoteModernVisible()) {
			if (fatal) {
				R_ErrorForMissingRequiredOpenGLFeatures();
			}
			return Fail(error, errorSize, "Required OpenGL rendering backend is unavailable");
		}
	}

	R_RenderGraphResources_Init(caps, glConfig.featureSet);
	R_MaterialResourceTable_Init(caps, glConfig.featureSet);
	R_ReloadARBPrograms_f(kaCmdArgs());
	R_GLDebugOutput_FlushMessages();
	R_RendererUpload_Init(caps);
	// Warns when the user wants samples but there is nowhere to put them: the window was requested
	// single-sample and the context cannot create multisample textures.
	if (!r_windowCarriesMultisampling && r_multiSamples.GetInteger() > 1 && __glewTexImage2DMultisample == nullptr) {
		common->Printf("^3r_multiSamples %d has no effect: this OpenGL context has no multisample textures and its "
		               "window is single-sample. Set r_glWindowMultisample 1 and restart the renderer to multisample "
		               "the window instead^0\n",
		               r_multiSamples.GetInteger());
	}
	R_GpuSkinning_ContractInit(caps);

	R_RecordRendererStartupPhase(RENDERER_STARTUP_VERTEX_CACHE_INIT);
	vertexCache.Init();
	r_renderer.SetModified();
	R_RecordRendererStartupPhase(RENDERER_STARTUP_SET_BACK_END_RENDERER);
	tr.SetBackEndRenderer();
	R_InitFrameData();
	R_SetColorMappings();
	R_RecordRendererStartupPhase(RENDERER_STARTUP_COMPLETE);
	return true;
}

void R_InitOpenGL() {
	char error[1024] = {};
	if (!R_InitOpenGLInternal(true, false, error, sizeof(error))) {
		common->FatalError("%s", error);
	}
}

// Images asked for before the context existed (the console's font) and those a restart purged get
// their content on the new device.
static void ReloadImagesOnNewDevice() {
	if (globalImages != nullptr) {
		globalImages->ReloadImages(true);
	}
}

// Makes the device ready or reports why not. An already live device is not rebuilt; the module
// host is just told about it again. The legacy route treats a failed start as fatal inside
// R_InitOpenGL, while the other route returns false with the reason in the error buffer.
bool R_InitRendererDevice(bool legacy, bool forceWindowed, char *error, int errorSize) {
	if (!R_ImagePolicyBindRendererThread()) {
		return Fail(error, errorSize, "Renderer initialization requires its available owner thread");
	}
	if (glConfig.isInitialized) {
		r_initialRendererDevicePending = false;
		R_RendererModule_RendererDeviceEvent(1);
		return true;
	}
	if (legacy) {
		R_InitOpenGL();
		// Images can be reloaded only once the context exists. On this route an error left in the
		// GL queue is printed and start-up goes on; on the restart route below, the same finding
		// fails the attempt.
		ReloadImagesOnNewDevice();
		const GLenum pending = glGetError();
		if (pending != GL_NO_ERROR) {
			common->Printf("glGetError() = 0x%x\n", pending);
		}
	} else {
		if (!R_InitOpenGLInternal(false, forceWindowed, error, errorSize)) {
			return false;
		}
		ReloadImagesOnNewDevice();
		if (glGetError() != GL_NO_ERROR) {
			return Fail(error, errorSize, "OpenGL image resource reload failed");
		}
	}
	R_PrimeImageCvars();
	r_initialRendererDevicePending = false;
	if (glConfig.isInitialized) {
		R_RendererModule_RendererDeviceEvent(1);
	}
	return true;
}

/*
==============================================================
	Errors and colour mappings
==============================================================
*/

void GL_CheckErrors() {
	R_GLDebugOutput_FlushMessages();
	for (int i = 0; i < 10; i++) {
		const GLenum code = glGetError();
		if (code == GL_NO_ERROR) {
			break;
		}
		R_ImagePolicyObserveError("OpenGL resource error", static_cast<int>(code));
		if (r_ignoreGLErrors.GetBool()) {
			continue;
		}
		char number[16];
		const char *name = nullptr;
		switch (code) {
		case GL_INVALID_ENUM: name = "GL_INVALID_ENUM"; break;
		case GL_INVALID_VALUE: name = "GL_INVALID_VALUE"; break;
		case GL_INVALID_OPERATION: name = "GL_INVALID_OPERATION"; break;
		case GL_STACK_OVERFLOW: name = "GL_STACK_OVERFLOW"; break;
		case GL_STACK_UNDERFLOW: name = "GL_STACK_UNDERFLOW"; break;
		case GL_OUT_OF_MEMORY: name = "GL_OUT_OF_MEMORY"; break;
		default:
			std::snprintf(number, sizeof(number), "%d", static_cast<int>(code));
			name = number;
			break;
		}
		common->Printf("GL_CheckErrors: %s\n", name);
	}
}

// Builds the 256-entry ramp of 16-bit values and gives the same table to all three channels.
// Brightness scales the index first, then gamma bends the result.
void R_SetColorMappings() {
	const float brightness = r_brightness.GetFloat();
	const float gamma = r_gamma.GetFloat();
	for (int i = 0; i < 256; i++) {
		// Brightness 1.5 turns index 100 into 150, and index 200 into 300, which is capped at 255.
		// The negated comparison also catches a result that is not a number, sending it to 255 so
		// that the integer cast stays defined.
		double scaled = std::trunc(i * static_cast<double>(brightness));
		if (!(scaled < 255.0)) {
			scaled = 255.0;
		}
		if (scaled < 0.0) {
			scaled = 0.0;
		}
		const int j = static_cast<int>(scaled);
		int entry = 0;
		if (gamma == 1.0f) {
			// Multiplying by 257 spreads 8 bits exactly over 16: 0 stays 0 and 255 becomes 65535.
			// This skips the power function for the neutral gamma.
			entry = j * 257;
		} else {
			// The added half rounds to the nearest integer. With gamma 2.0 and j at 64, 64/255 is
			// about 0.251, its root about 0.501, and the entry comes out as 32832.
			const double value = std::pow(j / 255.0, 1.0 / gamma) * 65535.0 + 0.5;
			entry = value >= 65535.0 ? 65535 : (value > 0.0 ? static_cast<int>(value) : 0);
		}
		entry = entry < 0 ? 0 : (entry > 65535 ? 65535 : entry);
		tr.gammaTable[i] = static_cast<uint16_t>(entry);
	}
	GLimp_SetGamma(tr.gammaTable, tr.gammaTable, tr.gammaTable);
}

/*
==============================================================
	Swap interval, multisampling, pass policies
==============================================================
*/

int R_GetEffectiveSwapInterval() {
	const int v = r_swapInterval.GetInteger();
	if (v != 0 && r_vrSwapIntervalBypass) {
		return 0;
	}
	if (r_loadingScreenSwapIntervalBypass) {
		return r_disableVSyncDuringLevelLoad.GetBool() ? 0 : v;
	}
	return v;
}

namespace {
// Compares the effective interval before and after the change and marks the cvar modified only
// when it differs. With r_swapInterval at 0, or with the VR bypass already holding it at 0,
// toggling the loading flag triggers nothing.
void SetSwapBypass(bool &flag, bool on) {
	const int before = R_GetEffectiveSwapInterval();
	flag = on;
	if (R_GetEffectiveSwapInterval() != before) {
		r_swapInterval.SetModified();
	}
}
} // namespace

void R_SetVRSwapIntervalBypass(bool on) {
	SetSwapBypass(r_vrSwapIntervalBypass, on);
}

void R_SetLoadingScreenSwapIntervalBypass(bool on) {
	SetSwapBypass(r_loadingScreenSwapIntervalBypass, on);
}

bool R_LoadingScreenActive() {
	return r_loadingScreenSwapIntervalBypass;
}

// Besides returning the sample count, this updates r_windowCarriesMultisampling, so call it when a
// window is really about to be made and not as a plain query.
int R_WindowMultiSamplesForNewDevice() {
	if (!r_glesContext.GetBool() && !r_glWindowMultisample.GetBool()) {
		r_windowCarriesMultisampling = false;
		return 0;
	}
	r_windowCarriesMultisampling = true;
	return r_multiSamples.GetInteger();
}

bool R_WindowCarriesMultisampling() {
	return r_windowCarriesMultisampling;
}

// A count of 1 is the same as no multisampling and is published as 0. The cvar is written only on
// a change, so publishing the same count repeatedly does not keep touching it.
void R_PublishMainSceneSamples(int samples) {
	const int value = samples < 2 ? 0 : samples;
	if (value != r_multiSamplesEffective.GetInteger()) {
		r_multiSamplesEffective.SetInteger(value);
	}
}

// The first resolve of a new frame rolls the counters over. If the last counted frame was 10 and
// this is 11, the old counts move to the "last" array; if this is 13, that array is zeroed,
// because frame 12 had no resolves.
void R_CountMSAAResolve(bool depth) {
	const int frame = backEnd.frameCount;
	if (frame != rbMSAAResolveFrame) {
		if (rbMSAAResolveFrame == frame - 1) {
			rbMSAAResolvesLast[0] = rbMSAAResolves[0];
			rbMSAAResolvesLast[1] = rbMSAAResolves[1];
		} else {
			rbMSAAResolvesLast[0] = 0;
			rbMSAAResolvesLast[1] = 0;
		}
		rbMSAAResolves[0] = 0;
		rbMSAAResolves[1] = 0;
		rbMSAAResolveFrame = frame;
	}
	rbMSAAResolves[depth ? 1 : 0]++;
}

// Rollover happens on counting and not on reading, so after a frame without resolves these are
// still the older numbers. The returned frame lets the caller see which frame they belong to.
void R_GetMSAAResolveCounters(int &frame, int current[2], int last[2]) {
	frame = rbMSAAResolveFrame;
	current[0] = rbMSAAResolves[0];
	current[1] = rbMSAAResolves[1];
	last[0] = rbMSAAResolvesLast[0];
	last[1] = rbMSAAResolvesLast[1];
}

void R_GetLastMSAAResolves(int &color, int &depth) {
	color = rbMSAAResolvesLast[0];
	depth = rbMSAAResolvesLast[1];
}

int R_SSAOMethod() {
	const int method = r_ssaoMethod.GetInteger();
	return method < 0 ? 0 : (method > 3 ? 3 : method);
}

// Tests the raw cvar, which agrees with the clamped method: negative values clamp to 0 and are
// filtered, while anything above 2 clamps to 3 and is not.
bool R_SSAOFiltered() {
	return r_ssaoMethod.GetInteger() <= 2;
}

// Method 3 always runs at full resolution. For the others, a resolution setting of 1 forces full
// and 2 forces half; any other value decides by cost, so 16 samples run at half resolution and 32
// at full.
bool R_SSAOHalfResolution() {
	if (r_ssaoMethod.GetInteger() > 2) {
		return false;
	}
	if (r_ssaoResolution.GetInteger() == 1) {
		return false;
	}
	if (r_ssaoResolution.GetInteger() == 2) {
		return true;
	}
	return r_ssaoSamples.GetInteger() < 32;
}

// Packs the settings into four floats: method, jitter phase, multi-bounce albedo and an unused
// zero. The phase steps through 0, 0.25, 0.5 and 0.75, so frame 6 gives 6 & 3 = 2 and a phase of
// 0.5; it stays 0 without temporal jitter. Albedo is capped at 1 and is 0 for methods other than
// 2.
void R_SSAOMethodInfo(bool hasTemporalJitter, float out[4]) {
	const int method = R_SSAOMethod();
	out[0] = static_cast<float>(method);
	out[1] = (method == 1 || method == 2) && hasTemporalJitter ? static_cast<float>(tr.frameCount & 3) * 0.25f : 0.0f;
	const float albedo = r_ssaoMultiBounceAlbedo.GetFloat();
	out[2] = r_ssaoMethod.GetInteger() == 2 && albedo >= 0.0f ? (albedo < 1.0f ? albedo : 1.0f) : 0.0f;
	out[3] = 0.0f;
}

// The window includes both ends: a request at frame 100 stores 103, so frames 100 to 103 report
// true unless R_PBRProbes_SettleDone ends it sooner. A further request moves the end forward.
void R_PBRProbes_RequestSettle() {
	r_pbrProbeSettleUntilFrame = tr.frameCount + 3;
}

bool R_PBRProbes_SettleRequested() {
	return r_pbrProbeSettleUntilFrame >= tr.frameCount;
}

void R_PBRProbes_SettleDone() {
	r_pbrProbeSettleUntilFrame = -1;
}

/*
==============================================================
	Start-up migrations and the render system's device slots
==============================================================
*/

namespace {
bool Near(float a, float b) {
	return std::fabs(a - b) <= 0.0001f;
}
} // namespace

// Moves settings still at old defaults to new ones. Each block has its own flag, set whether or
// not the values matched, so someone who later picks an old value on purpose keeps it. The order
// matters: the first block can set the radius to 0.75, which the third looks for.
void R_RunStartupCvarMigrations() {
	if (!r_shadowMapContactQualityMigrated.GetBool()) {
		// All five values must match the old defaults together. A single changed one is taken as
		// the user's own tuning, and the whole group is left alone.
		if (Near(r_shadowMapFilterRadius.GetFloat(), 2.0f) && Near(r_shadowMapPointFilterRadius.GetFloat(), 2.5f) &&
		    r_shadowMapFilterTaps.GetInteger() == 13 && r_shadowMapPointFilterTaps.GetInteger() == 13 &&
		    Near(r_shadowMapPolygonFactor.GetFloat(), 0.75f)) {
			common->Printf("Migrating legacy shadow-map defaults: restoring contact detail and balanced filtering\n");
			r_shadowMapFilterRadius.SetFloat(0.75f);
			r_shadowMapPointFilterRadius.SetFloat(1.0f);
			r_shadowMapFilterTaps.SetInteger(9);
			r_shadowMapPointFilterTaps.SetInteger(9);
			r_shadowMapPolygonFactor.SetFloat(0.25f);
		}
		r_shadowMapContactQualityMigrated.SetBool(true);
	}
	if (!r_shadowMapPointCacheDefaultsMigrated.GetBool()) {
		if (r_shadowMapPointCacheSize.GetInteger() == 12) {
			common->Printf("Migrating the legacy point shadow cache: 64 slots within r_shadowMapPointCacheMegs\n");
			r_shadowMapPointCacheSize.SetInteger(64);
		}
		r_shadowMapPointCacheDefaultsMigrated.SetBool(true);
	}
	if (!r_shadowMapFilterDefaultsMigrated.GetBool()) {
		// A configuration just converted by the first block arrives here with 0.75 and, if its
		// filter mode is 0, ends at radius 2.0 with mode 2. Run the other way round, it would miss
		// this step and stay at 0.75.
		if (Near(r_shadowMapFilterRadius.GetFloat(), 0.75f) && r_shadowMapFilterMode.GetInteger() == 0) {
			common->Printf(
			    "Migrating legacy projected shadow filtering: PCSS-lite with a 2 texel minimum radius\n");
			r_shadowMapFilterRadius.SetFloat(2.0f);
			r_shadowMapFilterMode.SetInteger(2);
		}
		r_shadowMapFilterDefaultsMigrated.SetBool(true);
	}
	if (!r_pbrMaterialsDefaultMigrated.GetBool()) {
		if (r_pbrMaterials.GetInteger() == 0) {
			common->Printf("Migrating the legacy PBR material default: PBR-authored materials on\n");
			r_pbrMaterials.SetInteger(1);
		}
		r_pbrMaterialsDefaultMigrated.SetBool(true);
	}
	if (!r_temporalAADefaultMigrated.GetBool()) {
		// The temporal AA variable belongs to the post-process passes, reached by name until they land.
		if (cvarSystem != nullptr && cvarSystem->GetCVarInteger("r_temporalAA") == 0) {
			common->Printf("Migrating the legacy temporal AA default: temporal upscaling below native resolution\n");
			cvarSystem->SetCVarInteger("r_temporalAA", 2);
		}
		r_temporalAADefaultMigrated.SetBool(true);
	}
}

void kaRenderSystemLocal::InitOpenGL() {
	// Migrations come first because device creation and the subsystems it starts read cvars.
	R_RunStartupCvarMigrations();
	char error[1024] = {};
	if (!R_InitRendererDevice(true, false, error, sizeof(error))) {
		common->FatalError("%s", error);
	}
	r_recoverableRendererRestore = false;
	// Font setup needs a live device and is done once per process; the flag keeps later InitOpenGL
	// calls from repeating it.
	if (glConfig.isInitialized && !startupConsoleSheetBuilt) {
		startupConsoleSheetBuilt = true;
		R_InitFreeType();
		R_RefreshConsoleFontAtlas();
	}
}
