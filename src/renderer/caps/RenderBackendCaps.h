#pragma once

// What an OpenGL context can do: the capability record the probe fills from the driver's strings
// and queries, the device class of its renderer string, and the driver quirks that switch single
// capabilities off for drivers known to misbehave.

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "platform/RenderWindowServices.h"

// All booleans are one byte, 0 or 1; a zeroed record stands for the absence of a context. The device
// record keeps the live copy, so the layout is shared with renderer modules.
struct renderBackendCaps_s {
	bool valid;
	int32_t majorVersion;
	int32_t minorVersion;
	float version; // majorVersion + minorVersion / 10, in single precision
	rendererContextProfile_t profile;
	bool debugContext;
	bool forwardCompatible;
	bool fixedFunction; // fixed-function and ARB-program pipeline usable (not core, not ES)
	bool arbVertexProgram;
	bool arbFragmentProgram;
	bool glslObjects;
	bool glsl;
	bool vbo;
	bool pbo;
	bool fbo;
	bool mrt; // four or more colour targets
	bool srgbTexture;
	bool srgbFramebuffer;
	bool ubo;
	bool vao;
	bool instancing;
	bool textureArray;
	bool timerQuery;
	bool sync;
	bool mapBufferRange;
	bool bufferStorage;
	bool textureStorage;
	bool directStateAccess;
	bool multiBind;
	bool computeShader;
	bool shaderStorageBuffer;
	bool drawIndirect;
	bool multiDrawIndirect;
	bool textureView;
	bool glSpirv;
	bool bindlessTexture;
	bool debugOutput;
	int32_t maxTextureSize;
	int32_t maxTextureUnits;
	int32_t maxTextureCoords;
	int32_t maxTextureImageUnits;
	int32_t maxDrawBuffers;
	int32_t maxColorAttachments;
};

// The features the selected tier turns on; passed by value.
struct renderFeatureSet_s {
	bool legacyBridge;
	bool modern;
	bool gl41;
	bool gpuDriven;
	bool lowOverhead;
	bool persistentUploads;
	bool dsa;
	bool multiBind;
	bool bindless;
	bool shaderLibrary;
	bool scenePackets;
	bool renderGraph;
};

enum rendererDeviceClass_t : int32_t {
	RENDERER_DEVICE_CLASS_UNKNOWN = 0,
	RENDERER_DEVICE_CLASS_INTEGRATED = 1, // integrated or shared memory
	RENDERER_DEVICE_CLASS_DISCRETE = 2,
	RENDERER_DEVICE_CLASS_VIRTUAL = 3,
	RENDERER_DEVICE_CLASS_SOFTWARE = 4,
};

// The GL answers the probe needs beyond the two strings. The bring-up installs one over the live
// context; without one every query answers nothing, as a context without them would.
class kaGLCapabilityQueries {
public:
	virtual ~kaGLCapabilityQueries() {}
	// glGetIntegerv: leaves *value alone when the query has no answer.
	virtual void GetInteger(uint32_t pname, int32_t *value) const = 0;
	// Whether glGetStringi exists in this context.
	virtual bool HasIndexedString() const = 0;
	// glGetStringi(name, index); null when there is no such string.
	virtual const char *GetIndexedString(uint32_t name, uint32_t index) const = 0;
};

// The GL enumerants the probe asks for.
enum : uint32_t {
	GLCAPS_EXTENSIONS = 0x1F03,
	GLCAPS_MAX_TEXTURE_SIZE = 0x0D33,
	GLCAPS_MAX_TEXTURE_UNITS = 0x84E2,
	GLCAPS_MAX_TEXTURE_COORDS = 0x8871,
	GLCAPS_MAX_TEXTURE_IMAGE_UNITS = 0x8872,
	GLCAPS_MAX_DRAW_BUFFERS = 0x8824,
	GLCAPS_MAX_COLOR_ATTACHMENTS = 0x8CDF,
	GLCAPS_MAJOR_VERSION = 0x821B,
	GLCAPS_MINOR_VERSION = 0x821C,
	GLCAPS_NUM_EXTENSIONS = 0x821D,
	GLCAPS_CONTEXT_FLAGS = 0x821E,
	GLCAPS_CONTEXT_PROFILE_MASK = 0x9126,
	GLCAPS_CONTEXT_CORE_PROFILE_BIT = 0x1,
	GLCAPS_CONTEXT_COMPATIBILITY_PROFILE_BIT = 0x2,
	GLCAPS_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT = 0x1,
	GLCAPS_CONTEXT_FLAG_DEBUG_BIT = 0x2,
};

// Installs the queries the next probes ask (null: none); returns the previous ones.
const kaGLCapabilityQueries *GLCapabilityProbe_SetQueries(const kaGLCapabilityQueries *queries);

// The probed extension names, no two equal ignoring case, and the same names joined by blanks in
// the order they were added.
extern kaList<kaStr> rg_extensionTokens;
extern kaStr rg_extensionString;

// Fills caps for the current context from GL_VERSION and GL_EXTENSIONS (either may be null).
void GLCapabilityProbe_Build(renderBackendCaps_s &caps, const char *versionString, const char *legacyExtensionString);
bool GLCapabilityProbe_HasExtension(const char *name);
// Asks the installed queries for an integer (*value is left alone when there is no answer); false
// when no queries are installed.
bool GLCapabilityProbe_QueryInteger(uint32_t pname, int32_t *value);
const char *GLCapabilityProbe_ExtensionString();
void GLCapabilityProbe_AddExtension(const char *name);
void GLCapabilityProbe_AddLegacyExtensions(const char *text);

void RendererCaps_FormatSummary(const renderBackendCaps_s &caps, char *buffer, int size);

// Takes a string view: the renderer text need not be terminated.
rendererDeviceClass_t RendererClassifyGLDevice(const char *rendererString, int length);
// The same over a terminated text (null is the empty text).
rendererDeviceClass_t RendererClassifyGLDevice(const char *rendererString);

// ---- driver quirks ----
enum : uint32_t {
	RENDERER_QUIRK_FORCE_LEGACY = 1,
	RENDERER_QUIRK_DISABLE_UBO = 2,
	RENDERER_QUIRK_DISABLE_MRT = 4,
	RENDERER_QUIRK_DISABLE_TIMER_QUERY = 8,
	RENDERER_QUIRK_DISABLE_BUFFER_STORAGE = 16,
	RENDERER_QUIRK_REJECT_DEBUG_CONTEXT = 32,
	RENDERER_QUIRK_DISABLE_VBO = 64,
	RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION = 128,
	RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS = 256,
	RENDERER_QUIRK_DISABLE_PERSISTENT_UPLOADS = 512,
};

// The input of the quirk rules; the strings may be null.
struct rendererDriverInfo_s {
	const char *vendor;
	const char *renderer;
	const char *version;
	int majorVersion;
	int minorVersion;
	int profile;
	bool fixedFunction;
};

struct rendererDriverQuirkReport_s {
	uint32_t flags;
	int ruleCount;
	bool changedCaps;
	char summary[256]; // "none" until a rule applies
};

struct rendererDriverQuirkRule_s {
	const char *vendor; // substrings; empty or null matches anything
	const char *renderer;
	const char *version;
	uint32_t flags;
	const char *summary;
};

extern const rendererDriverQuirkRule_s rg_driverQuirkRules[7];
extern rendererDriverQuirkReport_s rg_driverQuirkReport;

void RendererDriverQuirks_Apply(renderBackendCaps_s &caps, const rendererDriverInfo_s &driverInfo);
const rendererDriverQuirkReport_s *RendererDriverQuirks_LastReport();
// buffer holds 128 characters.
void RendererDriverQuirks_FormatFlags(uint32_t flags, char *buffer);

void RendererCompatibilityGates_PrintGfxInfo();
bool RendererCompatibilityGates_RunSelfTest();
