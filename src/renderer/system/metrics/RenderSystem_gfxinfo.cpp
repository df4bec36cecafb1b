// The graphics information report: what the renderer knows about the running device and its
// paths, read-only.

#include "renderer/system/metrics/GfxInfo.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/ClassicReports.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/post/Bloom.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/ModernReports.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/pbr/PBRNativeMaterial.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/metrics/RendererPathStats.h"
#include "renderer/system/standins/RenderDeviceStandIns.h"

namespace {

// Reports what the renderer knows about the running device and prints it to the console. GfxInfo_f
// runs from top to bottom, mixing lines it formats itself with calls that let other subsystems
// print their own sections, so statement order is report order. The anti-aliasing part takes three
// steps: R_GatherAntiAliasingFacts reads the cvars, glConfig, the back end and the executor's
// stats, R_DecideAntiAliasing turns those facts into a result, and R_PrintAntiAliasing prints it.
// The middle step reads nothing but the facts passed to it, so new inputs belong in the facts
// struct and the gathering step.
typedef unsigned long long ull;

// Collapses the value to 0 or 1, so a cvar set to 2 or -1 prints as 1.
int Flag(const kaCVar &cvar) {
	return cvar.GetInteger() != 0 ? 1 : 0;
}

// Cvars of subsystems whose settings are not registered yet read as 0.
int FlagByName(const char *name) {
	// The lookup goes by string, and a cvar system that does not exist yet also gives 0.
	return cvarSystem != nullptr && cvarSystem->GetCVarInteger(name) != 0 ? 1 : 0;
}

// R_DecideAntiAliasing clamps the mode to 0..4 before calling, so a cvar value of 7 arrives as 4
// and gets the last name.
const char *PostAAName(int mode) {
	switch (mode) {
		case 1:
			return "SMAA1xMedium";
		case 2:
			return "SMAA1xHigh";
		case 3:
			return "SMAA1xUltra";
		default:
			return mode >= 4 ? "SMAA1xColorPrototype" : "Off";
	}
}

// Tries three sources in order: the modern executor's forward target, a prediction from the
// request if the back end has not drawn in this context, then the samples the back end recorded.
// Each path sets both outputs, and the first source that applies wins.
void DecideSamples(const rendererAntiAliasingFacts_s &f, int requested, int screenFraction, int &effective,
                   const char *&reason) {
	// A maximum of 0 or less means unknown, not a limit of zero, so it must not clamp the request.
	const bool maxKnown = f.maxSamples > 0;
	if (f.modernVisibleForPost && f.modernVisibleActive) {
		if (requested < 2) {
			effective = 0;
			reason = "off";
		} else if (f.forwardWidth > 0 && f.forwardHeight > 0) {
			// The forward sample count is used only when the target has a size. A 1920x1080 target
			// with 4 samples gives 4 and "modern-forward-resolve"; with 1 sample it gives 1, not
			// 0, and the single-sample reason.
			effective = f.forwardSamples;
			reason = f.forwardSamples >= 2 ? "modern-forward-resolve" : "modern-scene-single-sample";
		} else {
			effective = 0;
			reason = "modern-scene-single-sample";
		}
		return;
	}
	// No measured samples exist for this context, so the result is predicted from the settings.
	// Test order picks the reason: a request of 4 at 150 percent reports "supersampling" even if
	// multisample textures are missing too.
	if (!f.backEndDrewInContext) {
		if (requested < 2) {
			effective = 0;
			reason = "off";
		} else if (screenFraction > 100) {
			effective = 0;
			reason = "supersampling";
		} else if (!f.multisampleTextures) {
			effective = 0;
			reason = "texture-msaa-unavailable";
		} else if (maxKnown && f.maxSamples < requested) {
			// A request of 8 against a maximum of 4 gives 4 and "gl-max-clamp". A maximum of 1
			// gives 0 and "gl-max-disabled", since one sample is no multisampling.
			effective = f.maxSamples >= 2 ? f.maxSamples : 0;
			reason = f.maxSamples >= 2 ? "gl-max-clamp" : "gl-max-disabled";
		} else {
			effective = requested;
			reason = "active";
		}
		return;
	}
	// The default framebuffer's own count is reported even when it differs from the request: 4
	// samples with a request of 0 still gives 4.
	if (f.drawsToDefaultFramebuffer) {
		if (f.defaultFramebufferSamples >= 2) {
			effective = f.defaultFramebufferSamples;
			reason = "default-framebuffer";
		} else {
			effective = 0;
			reason = requested < 2 ? "off" : "default-framebuffer-single-sample";
		}
		return;
	}
	const int s = f.sceneTargetSamples;
	if (s < 2) {
		effective = 0;
		// Separates a request that was off from one that was made but not met, and for the latter
		// tells a missing texture feature from a target that simply has one sample.
		reason = requested < 2 ? "off" : (f.multisampleTextures ? "scene-target-single-sample" : "texture-msaa-unavailable");
		return;
	}
	effective = s;
	if (s == requested) {
		reason = "active";
	} else {
		// The GL maximum is blamed only when it is known, equals the target's count and lies below
		// the request. Request 8, maximum 4, target 4 gives "gl-max-clamp"; request 4, maximum 8,
		// target 2 gives "scene-target".
		reason = maxKnown && s == f.maxSamples && f.maxSamples < requested ? "gl-max-clamp" : "scene-target";
	}
}

bool HasExtension(const char *name) {
	return GLCapabilityProbe_HasExtension(name);
}

} // namespace

void R_DecideAntiAliasing(const rendererAntiAliasingFacts_s &f, rendererAntiAliasing_s &out) {
	// Clearing the whole result first means a reused struct keeps no old values, and the resolve
	// counters read 0 if neither frame test at the end matches.
	out = rendererAntiAliasing_s{};
	out.requested = std::max(f.multiSamples, 0);
	out.screenFraction = std::clamp(f.screenFraction, 10, 200);
	// The test uses the raw value and the text the clamped one, so 250 prints as "200%" while
	// exactly 100 prints as "off".
	if (f.screenFraction > 100) {
		kaStr::snPrintf(out.supersampling, sizeof(out.supersampling), "%d%%", out.screenFraction);
	} else {
		kaStr::Copynz(out.supersampling, "off", sizeof(out.supersampling));
	}
	if (f.maxSamples > 0) {
		kaStr::snPrintf(out.maxSamplesText, sizeof(out.maxSamplesText), "%d", f.maxSamples);
	} else {
		kaStr::Copynz(out.maxSamplesText, "unavailable", sizeof(out.maxSamplesText));
	}
	// Must come after requested and screenFraction are filled above, since it works on those
	// clamped values.
	DecideSamples(f, out.requested, out.screenFraction, out.effective, out.reason);
	out.alphaToCoverage = f.alphaToCoverage ? 1 : 0;

	out.postAA = std::clamp(f.postAA, 0, 4);
	out.postAAName = PostAAName(out.postAA);
	out.postAAEffective = 0;
	// The first test that matches supplies the reason, user settings before device support. With
	// r_postAA at 2 and no GLSL, the result keeps mode 2 and the name SMAA1xHigh, but effective is
	// 0 and the reason "glsl-unavailable".
	if (f.postAA <= 0) {
		out.postAAReason = "off";
	} else if (f.skipPostProcess) {
		out.postAAReason = "r_skipPostProcess";
	} else if (!f.hasGlsl) {
		out.postAAReason = "glsl-unavailable";
	} else if (!f.hasGlsl130) {
		out.postAAReason = "glsl-130-unavailable";
	} else {
		out.postAAEffective = 1;
		out.postAAReason = out.postAAName;
	}
	out.resolutionScaleMode = f.resolutionScaleMode;

	// The counters belong to the frame they were counted in: the previous frame's are the
	// current pair while no resolve of this frame was counted yet, else the pair kept aside.
	if (f.resolveFrame == f.backEndFrame - 1) {
		out.resolveColor = f.resolves[0];
		out.resolveDepth = f.resolves[1];
	} else if (f.resolveFrame == f.backEndFrame) {
		// With backEndFrame at 10 and resolveFrame at 10, the current pair may still be growing,
		// so the pair kept aside is reported. A resolveFrame of 8 matches neither test and both
		// counts stay 0.
		out.resolveColor = f.resolvesLast[0];
		out.resolveDepth = f.resolvesLast[1];
	}
}

void R_GatherAntiAliasingFacts(rendererAntiAliasingFacts_s &f) {
	// Fields that a condition below leaves unset keep zero, which R_DecideAntiAliasing reads as
	// unknown or absent.
	f = rendererAntiAliasingFacts_s{};
	f.multiSamples = r_multiSamples.GetInteger();
	f.screenFraction = r_screenFraction.GetInteger();
	f.postAA = r_postAA.GetInteger();
	f.skipPostProcess = r_skipPostProcess.GetBool();
	f.alphaToCoverage = r_msaaAlphaToCoverage.GetInteger() != 0;
	f.resolutionScaleMode = r_resolutionScaleMode.GetInteger();
	f.hasGlsl = glConfig.hasGlsl;
	f.hasGlsl130 = glConfig.hasGlsl130;
	// GL_MAX_SAMPLES exists only with GL 3.0 or one of these extensions; querying it elsewhere
	// would raise a GL error. When the query is skipped, maxSamples stays 0 and no clamping takes
	// place.
	if (glConfig.isInitialized && (glConfig.glVersion >= 3.0f || HasExtension("GL_ARB_framebuffer_object") ||
	                               HasExtension("GL_EXT_framebuffer_multisample"))) {
		int32_t maxSamples = 0;
		GLCapabilityProbe_QueryInteger(GL_MAX_SAMPLES, &maxSamples);
		f.maxSamples = maxSamples;
	}
	// A loaded function pointer alone does not prove that the context supports the feature, so the
	// version or the extension must confirm it.
	f.multisampleTextures = glTexImage2DMultisample != nullptr &&
	                        (glConfig.glVersion >= 3.2f || HasExtension("GL_ARB_texture_multisample"));
	f.modernVisibleForPost = R_ModernGLExecutor_ModernVisibleRequestedForPost();
	const modernGLExecutorStats_s &executor = R_ModernGLExecutor_Stats();
	// Both flags have to be set. A modern frame that was requested but not executed leaves the
	// decision to the back end's samples.
	f.modernVisibleActive = executor.modernVisible.req && executor.modernVisible.exec;
	f.forwardSamples = executor.modernForwardPlus.sceneSamples;
	f.forwardWidth = executor.modernForwardPlus.sceneWidth;
	f.forwardHeight = executor.modernForwardPlus.sceneHeight;
	// The sample record carries the generation of the context it was taken in. Once
	// tr.glContextGeneration moves on, the old record is ignored and DecideSamples predicts from
	// the settings again.
	f.backEndDrewInContext = backEnd.windowViewSamples.contextGeneration == tr.glContextGeneration;
	f.drawsToDefaultFramebuffer = backEnd.windowViewSamples.fromDefaultFramebuffer;
	f.defaultFramebufferSamples = R_DefaultFramebufferSamples();
	f.sceneTargetSamples = backEnd.windowViewSamples.samples;
	f.backEndFrame = backEnd.frameCount;
	R_GetMSAAResolveCounters(f.resolveFrame, f.resolves, f.resolvesLast);
}

// Expects a struct filled by R_DecideAntiAliasing: the reason and name pointers go straight to %s,
// and in a merely zeroed struct they would be null.
void R_PrintAntiAliasing(const rendererAntiAliasing_s &aa) {
	common->Printf("Renderer AA: MSAA requested=%d effective=%d reason=%s GL_MAX_SAMPLES=%s alphaToCoverage=%d "
	               "PostAA=%d(%s) postAAEffective=%d postAAReason=%s screenFraction=%d%% supersampling=%s "
	               "resolutionScaleMode=%d\n",
	               aa.requested, aa.effective, aa.reason, aa.maxSamplesText, aa.alphaToCoverage, aa.postAA,
	               aa.postAAName, aa.postAAEffective, aa.postAAReason, aa.screenFraction, aa.supersampling,
	               aa.resolutionScaleMode);
	// The sample figure is the present decision while the counters belong to an earlier frame, so
	// just after a settings change the two can describe different states.
	common->Printf("Renderer AA: MSAA resolves last frame: color=%d depth=%d (scene samples %d)\n", aa.resolveColor,
	               aa.resolveDepth, aa.effective);
}

void GfxInfo_f() {
	const glDeviceConfig_s &g = glConfig;
	const renderBackendCaps_s &caps = g.backendCaps;

	// Passing a null pointer to %s is undefined, so each of these strings falls back to an empty
	// one.
	common->Printf("\nGL_VENDOR: %s\n", g.vendorString != nullptr ? g.vendorString : "");
	common->Printf("GL_RENDERER: %s\n", g.rendererString != nullptr ? g.rendererString : "");
	common->Printf("GL_VERSION: %s\n", g.versionString != nullptr ? g.versionString : "");
	// A driver's list runs past one print's buffer: it goes out in pieces on one line.
	common->Printf("GL_EXTENSIONS: ");
	const char *extensions = GLCapabilityProbe_ExtensionString();
	// A list of 2500 bytes goes out as 1024, 1024 and 452; an empty list prints nothing. A name
	// may be split between two prints, which does not show because no newline is added.
	for (size_t left = strlen(extensions); left > 0;) {
		const int piece = static_cast<int>(std::min<size_t>(left, 1024));
		// The precision limits the print to this piece, as the text has no terminator there, and
		// it must be passed as an int.
		common->Printf("%.*s", piece, extensions);
		extensions += piece;
		left -= static_cast<size_t>(piece);
	}
	common->Printf("\n");
	if (g.platformExtensionsString != nullptr) {
		common->Printf("WGL_EXTENSIONS: %s\n", g.platformExtensionsString);
	}
	common->Printf("GL_MAX_TEXTURE_SIZE: %d\n", g.maxTextureSize);
	common->Printf("GL_MAX_TEXTURE_UNITS_ARB: %d\n", g.maxTextureUnits);
	common->Printf("GL_MAX_TEXTURE_COORDS_ARB: %d\n", g.maxTextureCoords);
	common->Printf("GL_MAX_TEXTURE_IMAGE_UNITS_ARB: %d\n", g.maxTextureImageUnits);
	common->Printf("GL_MAX_DRAW_BUFFERS_ARB: %d\n", g.maxDrawBuffers);
	common->Printf("GL_MAX_COLOR_ATTACHMENTS_EXT: %d\n", g.maxColorAttachments);
	common->Printf("\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", g.colorBits, g.depthBits,
	               g.stencilBits);

	const bool fullscreen = r_fullscreen.GetInteger() != 0;
	// Fullscreen wins when r_fullscreen and r_borderless are both set.
	const char *windowKind = fullscreen ? "fullscreen" : (r_borderless.GetInteger() != 0 ? "borderless" : "windowed");
	// Mode and window kind come from the cvars but the size from glConfig, so a cvar changed
	// without a restart can disagree with the size beside it.
	common->Printf("MODE: %d, %d x %d %s", r_mode.GetInteger(), g.windowWidth, g.windowHeight, windowKind);
	if (fullscreen) {
		// While r_fullscreenDesktop is not registered it reads as 0, and the policy prints as
		// "exclusive".
		common->Printf(" policy=%s", FlagByName("r_fullscreenDesktop") != 0 ? "desktop" : "exclusive");
	}
	common->Printf(" hz:");
	if (g.refreshRate != 0) {
		common->Printf("%d\n", g.refreshRate);
	} else {
		common->Printf("N/A\n");
	}
	common->Printf("CPU: %s\n", Sys_GetProcessorString());

	// Requests and results are printed side by side, because the path or tier in use can differ
	// from what the cvars ask for.
	common->Printf("Requested renderer path: %s\n", r_renderer.GetString());
	common->Printf("Active renderer path: %s\n", r_actualRenderer.GetString());
	common->Printf("Requested GL tier: %s\n", r_glTier.GetString());
	common->Printf("Selected renderer tier: %s\n", RendererTier_Name(g.tier));
	common->Printf("GL context profile: %s", RendererContextProfile_Name(caps.profile));
	if (g.contextRequest.label[0] != '\0') {
		common->Printf(" (%s)", g.contextRequest.label);
	}
	common->Printf("\n");
	// The version and requestedDebug come from the context request, actualDebug and
	// forwardCompatible from the caps. A pair of 1 and 0 means a debug context was asked for but
	// not obtained.
	common->Printf("GL context request: %s %d.%d explicit=%d requestedDebug=%d actualDebug=%d forwardCompatible=%d\n",
	               RendererContextProfile_Name(g.contextRequest.profile), g.contextRequest.majorVersion,
	               g.contextRequest.minorVersion, g.contextRequest.explicitVersion ? 1 : 0,
	               g.contextRequest.debug ? 1 : 0, caps.debugContext ? 1 : 0, caps.forwardCompatible ? 1 : 0);
	// Without a registered callback, synchronous prints 0 whatever its cvar says, since the
	// setting has nothing to act on.
	const bool debugCallback = R_GLDebugOutput_Registered();
	common->Printf("GL debug output: supported=%d requested=%d callback=%d synchronous=%d\n",
	               R_GLDebugOutput_Available() ? 1 : 0, Flag(r_glDebugOutput), debugCallback ? 1 : 0,
	               debugCallback ? Flag(r_glDebugSynchronous) : 0);

	// Neither struct is initialised here; the function that fills each one clears it first, so the
	// three calls must stay in this order.
	rendererAntiAliasingFacts_s facts;
	R_GatherAntiAliasingFacts(facts);
	rendererAntiAliasing_s aa;
	R_DecideAntiAliasing(facts, aa);
	R_PrintAntiAliasing(aa);

	const renderFeatureSet_s &fs = g.featureSet;
	// The bindless field comes from the feature set and bindlessExperiment from its cvar, so the
	// two can differ.
	common->Printf("Renderer features: modern=%d gl41=%d gpuDriven=%d lowOverhead=%d persistentUploads=%d DSA=%d "
	               "multiBind=%d bindless=%d bindlessExperiment=%d renderGraph=%d scenePackets=%d legacyBridge=%d\n",
	               fs.modern, fs.gl41, fs.gpuDriven, fs.lowOverhead, fs.persistentUploads, fs.dsa, fs.multiBind,
	               fs.bindless, Flag(r_rendererBindless), fs.renderGraph, fs.scenePackets, fs.legacyBridge);
	common->Printf("Texture compression: S3TC/DXT=%d BC7/BPTC=%d\n", g.hasDxtCompression ? 1 : 0, g.hasBptc ? 1 : 0);
	char summary[512];
	RendererCaps_FormatSummary(caps, summary, sizeof(summary));
	common->Printf("Renderer caps: %s\n", summary);

	RendererModule_PrintGfxInfo();
	R_GpuSkinning_PrintGfxInfo();
	RendererCompatibilityGates_PrintGfxInfo();
	RendererTierContract_PrintGfxInfo();
	RendererBootstrap_PrintGfxInfo();
	RendererBenchmarks_PrintGfxInfo();

	renderGpuFrameTiming_s timing;
	R_RendererMetrics_GetGpuFrameTiming(timing);
	common->Printf("Renderer GPU timers: %s, cvar=%d, glPassTimerQuery=%d\n",
	               R_RendererMetrics_GpuTimersAvailable() ? "available" : "unavailable", Flag(r_rendererGpuTimers),
	               caps.timerQuery ? 1 : 0);
	// The casts make the counters match %llu on platforms where a 64-bit integer is a plain long.
	// The nonblocking=1 at the end is fixed text.
	common->Printf("Renderer whole-frame GPU timing: backend=%s supported=%d valid=%d frame=%d generation=%u "
	               "elapsed=%lluus latency=%u resolved=%llu unavailable=%llu dropped=%llu resets=%llu nonblocking=1\n",
	               R_RendererMetrics_GpuTimingBackendName(timing.backend), timing.supported ? 1 : 0,
	               timing.valid ? 1 : 0, timing.frame, timing.generation, static_cast<ull>(timing.elapsedUs),
	               timing.latency, static_cast<ull>(timing.resolved), static_cast<ull>(timing.unavailable),
	               static_cast<ull>(timing.dropped), static_cast<ull>(timing.resets));

	// These limits are literals in this call, unlike the named constants in the graph line below,
	// so a changed limit has to be entered here by hand.
	common->Printf("Renderer scene packets: legacy bridge V2, maxScenes=%d, maxPasses=%d, maxDrawPackets=%d, "
	               "maxMaterialRecords=%d, maxGeometryRecords=%d, maxInstanceRecords=%d\n",
	               64, 256, 4096, 1024, 4096, 4096);
	// The report relies on a non-null pointer here, even when no deform ran. The hash is padded to
	// 16 hex digits so that two reports line up.
	const classicDeformPacketStats_s &deform = *R_ClassicDeformDomain_Stats();
	common->Printf("Renderer shared material deform: requested=%d frameToken=%llu records=%d none=%d notApplicable=%d "
	               "completed=%d empty=%d skipped=%d failed=%d unsupported=%d invalid=%d hash=%016llx\n",
	               Flag(r_rendererSharedDeform), static_cast<ull>(deform.frameToken), deform.records, deform.none,
	               deform.notApplicable, deform.completed, deform.empty, deform.skipped, deform.failed,
	               deform.unsupported, deform.invalid, static_cast<ull>(deform.hash));

	R_GeometryResources_PrintGfxInfo();
	common->Printf("Renderer graph: resource-backed packet graph, maxPasses=%d, maxResources=%d, "
	               "maxResourceAccesses=%d\n",
	               RENDER_GRAPH_MAX_PASSES, RENDER_GRAPH_MAX_RESOURCES, RENDER_GRAPH_MAX_ACCESSES);
	R_RenderGraphResources_PrintGfxInfo();
	R_MaterialResourceTable_PrintGfxInfo();
	R_Parallax_PrintInfo();
	RB_GLPBR_PrintInfo();

	R_ClassicDomains_PrintGfxInfo();

	const int modernQuality = Flag(r_rendererModernQuality);
	const int pbrMaterials = Flag(r_pbrMaterials);
	// The PBR line's effective value needs both switches: r_pbrMaterials at 1 with
	// r_rendererModernQuality at 0 prints pbr=1 but effective=0. The froxel, ssr and ssgi cvars
	// are read by name and print 0 until they are registered.
	common->Printf("Modern quality: master=%d pbr=%d probes=%d clusteredDecals=%d froxel=%d ssr=%d ssgi=%d (master=0 "
	               "is complete Milestone-F rollback)\nPBR materials: parser=1 modernLighting=1 effective=%d "
	               "generatedLegacyFallback=%d inferLegacy=%d debug=%d\n",
	               modernQuality, pbrMaterials, Flag(r_rendererReflectionProbes), Flag(r_rendererClusteredDecals),
	               FlagByName("r_rendererFroxelVolumetrics"), FlagByName("r_rendererSSR"), FlagByName("r_rendererSSGI"),
	               modernQuality && pbrMaterials ? 1 : 0, Flag(r_pbrGeneratedLegacyFallback),
	               Flag(r_pbrInferFromLegacyMaterials), r_pbrDebug.GetInteger());

	R_Volumetric_PrintStatus();
	R_ModernGLExecutor_PrintGfxInfo();
	RB_HDRPrintGfxInfo();
	R_ModernClusteredLighting_PrintGfxInfo();
	R_ModernShadowPlanner_PrintGfxInfo();

	const rendererUploadStats_s &up = *R_RendererUpload_Stats();
	// Byte totals are cut to whole KB by integer division, so 1535 bytes print as 1KB.
	common->Printf("Renderer upload manager: frameStream=%s, staticAllocator=%d, buffers=%d index=%d, ring=%dKB, "
	               "persistent=%d, mapRangeFallback=%d, staticLive=%d/%dKB, fences=%d/%d submitFailures=%d waits=%d "
	               "timeouts=%d fallbacks=%d waitFailures=%d, legacyBridge=%d\n",
	               up.frameStream ? "enabled" : "disabled", up.staticAllocator ? 1 : 0, up.frameBufferCount,
	               up.frameBufferIndex, up.ringBytes / 1024, up.persistent ? 1 : 0, up.mapRange ? 1 : 0,
	               up.staticBuffersLive, up.staticBytesLive / 1024, up.fencesCreated, up.fencesRetired,
	               up.fenceSubmitFailures, up.fenceWaits, up.fenceTimeouts, up.frameBufferFallbacks,
	               up.fenceWaitFailures, up.legacyBridge ? 1 : 0);

	if (g.arb2PathEnabled) {
		// "ACTIVE" appears only if ARB2 is also the selected back end; enabled alone means another
		// one is selected.
		common->Printf("ARB2 path ENABLED%s\n", tr.backEndRenderer == BACKEND_ARB2 ? " (ACTIVE)" : "");
	} else {
		common->Printf("ARB2 path disabled\n");
	}
	if (g.prefersNv20 && !g.hasNv20Backend) {
		common->Printf("Legacy NV20 compatibility preference detected, but no NV20 backend is available in this "
		               "build\n");
	}
	if (g.prefersSimpleLighting) {
		common->Printf("Simple lighting compatibility mode preferred for this renderer\n");
	}
	const rendererDriverQuirkReport_s *quirks = RendererDriverQuirks_LastReport();
	// Three conditions must hold: a quirk report exists, it carries the interaction flag, and
	// r_appleARB2Interactions is 0. The null test has to come before the flags are read.
	const bool appleBypass = quirks != nullptr && (quirks->flags & RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS) != 0 &&
	                         r_appleARB2Interactions.GetInteger() == 0;
	// An explicit bypass in glConfig overrides the automatic case and takes the else branch.
	// prefersSimpleInteractions is worded differently in each branch, so it is reported once at
	// most.
	if (appleBypass && !g.bypassesInteractions) {
		common->Printf("Apple GL 2.1 automatic stock GLSL interactions active with simple ARB per-surface fallback\n");
		if (g.prefersSimpleInteractions) {
			common->Printf("Simple ARB interaction per-surface fallback armed for this renderer\n");
		}
	} else {
		if (g.prefersSimpleInteractions) {
			common->Printf("Simple ARB interaction compatibility mode preferred for this renderer\n");
		}
		if (g.bypassesInteractions) {
			common->Printf("ARB2 light interaction compatibility bypass active for this renderer\n");
		}
	}

	common->Printf("-------\n");
	common->Printf("%s", r_finish.GetInteger() != 0 ? "Forcing glFinish\n" : "glFinish not forced\n");
	// Needs both the separate stencil entry point and a wrapping increment; if either is missing,
	// r_useTwoSidedStencil is not consulted.
	if (glStencilOpSeparate != nullptr && tr.stencilIncr == GL_INCR_WRAP) {
		common->Printf("%s", r_useTwoSidedStencil.GetInteger() != 0 ? "Using two sided stencil\n"
		                                                            : "Two sided stencil available but disabled\n");
	} else {
		common->Printf("Two sided stencil not available\n");
	}
	common->Printf("%s", vertexCache.IsFast() ? "Vertex cache is fast\n" : "Vertex cache is SLOW\n");
}
