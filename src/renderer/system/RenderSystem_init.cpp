#include "renderer/system/RenderCVars.h"

#include "engine/cvars/CmdSystem.h"

// Constructed before the declarations below, in this order, at program start.
kaStr g_missingRequiredOpenGLFeatures;

const char *r_rendererArgs[] = {"best", "arb2", "modern", "glesrk", "arb", "Cg", "exp", "nv10", "nv20", "r200", nullptr};
const char *r_glTierArgs[] = {"auto", "legacy", "gl33", "gl41", "gl43", "gl45", "gl46", nullptr};
const char *r_rendererBenchmarkPresetArgs[] = {"low", "baseline", "modern", "high-end", nullptr};
// Only completes: r_multiSamples is bounded by its range, so 3 stays 3.
const char *r_multiSamplesArgs[] = {"0", "2", "4", "8", "16", nullptr};

// Device, window and display.
kaCVar r_glDriver("r_glDriver", "", CVAR_RENDERER, "OpenGL driver library to load, for example \"opengl32\"");
kaCVar r_mode("r_mode", "-2", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"video mode number (-2 = desktop native, -1 = custom, 0+ = predefined)");
kaCVar r_displayRefresh("r_displayRefresh", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE | CVAR_NOCHEAT,
	"optional display refresh rate option for vid mode", 0.0f, 1000.0f);
kaCVar r_fullscreen("r_fullscreen", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE, "0 = windowed, 1 = full screen");
kaCVar r_hiddenWindow("r_hiddenWindow", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_NOCHEAT,
	"create a hidden OpenGL window for batch renderer jobs");
kaCVar r_customWidth("r_customWidth", "1920", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"custom screen width. set r_mode to -1 to activate");
kaCVar r_customHeight("r_customHeight", "1080", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"custom screen height. set r_mode to -1 to activate");
kaCVar r_finish("r_finish", "0", CVAR_RENDERER | CVAR_BOOL, "force a call to glFinish() every frame");
kaCVar r_swapInterval("r_swapInterval", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"controls the platform swap interval / VSync state");
kaCVar r_gamma("r_gamma", "1", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE, "changes gamma tables", 0.5f, 3.0f);
kaCVar r_brightness("r_brightness", "1", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"changes gamma tables", 0.5f, 2.0f);
kaCVar r_glesContext("r_glesContext", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"request an OpenGL ES 3.0 context instead of desktop GL; bring-up aid for the Android GLES backend, on "
	"desktop this needs an EGL/GLES translation layer (ANGLE)");
kaCVar r_glCoreProfileFirst("r_glCoreProfileFirst", "0", CVAR_RENDERER | CVAR_BOOL,
	"with a forced r_glTier, try core-profile contexts before the compatibility fallback; needed to reach the "
	"modern path on drivers that cap compatibility below 3.3 (macOS caps it at 2.1), diagnostic only");
kaCVar r_vkStartupFailure("r_vkStartupFailure", "0", CVAR_RENDERER | CVAR_INTEGER,
	"diagnostic Vulkan startup failure: 0 = off, 1 = window, 2 = surface, 3 = swapchain, 4 = renderer resources",
	0.0f, 4.0f);
kaCVar r_vkStartupFailureDevice("r_vkStartupFailureDevice", "-1", CVAR_RENDERER | CVAR_INTEGER,
	"diagnostic: limit a swapchain or renderer-resources r_vkStartupFailure to the admitted device with this "
	"index, -1 = any device", -1.0f, 255.0f);
kaCVar r_vkDevice("r_vkDevice", "-1", CVAR_RENDERER | CVAR_INTEGER,
	"Vulkan physical-device index override, -1 = automatic selection (resumes on the next compatible device if "
	"one fails to start)", -1.0f, 255.0f);
kaCVar r_logFile("r_logFile", "0", CVAR_RENDERER | CVAR_INTEGER, "number of frames to emit GL logs");
kaCVar r_clear("r_clear", "2", CVAR_RENDERER,
	"force screen clear every frame, 1 = purple, 2 = black, 'r g b' = custom");
kaCVar r_testGamma("r_testGamma", "0", CVAR_RENDERER | CVAR_FLOAT,
	"if > 0 draw a grid pattern to test gamma levels", 0.0f, 195.0f);
kaCVar r_testGammaBias("r_testGammaBias", "0", CVAR_RENDERER | CVAR_FLOAT,
	"if > 0 draw a grid pattern to test gamma levels");
kaCVar r_testStepGamma("r_testStepGamma", "0", CVAR_RENDERER | CVAR_FLOAT,
	"if > 0 draw a grid pattern to test gamma levels");
kaCVar r_inhibitFragmentProgram("r_inhibitFragmentProgram", "0", CVAR_RENDERER | CVAR_BOOL,
	"treat the fragment program extension as missing");
kaCVar r_vkValidation("r_vkValidation", "0", CVAR_RENDERER | CVAR_BOOL,
	"Vulkan: enable the validation layers when they are installed");
kaCVar r_vkShadowFallbackTest("r_vkShadowFallbackTest", "0", CVAR_RENDERER | CVAR_BOOL,
	"Vulkan: force shadow-mapped lights onto their stencil fallback for testing");
kaCVar r_glDebugSynchronous("r_glDebugSynchronous", "0", CVAR_RENDERER | CVAR_BOOL,
	"OpenGL: report debug output synchronously, at the call that caused it");
kaCVar r_frontBuffer("r_frontBuffer", "0", CVAR_RENDERER | CVAR_BOOL,
	"diagnostic: draw into the front buffer so each draw shows as it happens");
kaCVar r_useSmp("r_useSmp", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use a render thread on multi-processor machines");
kaCVar r_glDebugContext("r_glDebugContext", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"OpenGL: request a debug context");
kaCVar r_ignoreGLErrors("r_ignoreGLErrors", "1", CVAR_RENDERER | CVAR_BOOL,
	"do not check for OpenGL errors after each frame");
kaCVar r_vkSampleLocations("r_vkSampleLocations", "1", CVAR_RENDERER | CVAR_BOOL,
	"Vulkan: use programmable sample locations where the device offers them");
kaCVar r_disableVSyncDuringLevelLoad("r_disableVSyncDuringLevelLoad", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"turn vertical sync off while a level loads so loading is not paced by the display");
kaCVar r_glDebugOutput("r_glDebugOutput", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"OpenGL: print the driver's debug output messages");

// Renderer path, tiers, benchmarks, metrics and uploads.
kaCVar r_renderer("r_renderer", "best", CVAR_RENDERER | CVAR_ARCHIVE,
	"hardware specific renderer path to use", r_rendererArgs, kaCmdSystem::ArgCompletion_String<r_rendererArgs>);
kaCVar r_actualRenderer("r_actualRenderer", "UNINITIALIZED", CVAR_RENDERER | CVAR_ROM,
	"actual active renderer backend after request/fallback selection");
kaCVar r_glTier("r_glTier", "auto", CVAR_RENDERER | CVAR_ARCHIVE,
	"OpenGL renderer tier: auto, legacy, gl33, gl41, gl43, gl45, gl46",
	r_glTierArgs, kaCmdSystem::ArgCompletion_String<r_glTierArgs>);
kaCVar r_rendererMetrics("r_rendererMetrics", "0", CVAR_RENDERER | CVAR_INTEGER,
	"renderer metrics: 0 = off, 1 = periodic summary, 2 = per-frame/pass detail", 0.0f, 2.0f);
kaCVar r_rendererGpuTimers("r_rendererGpuTimers", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"sample delayed whole-frame GPU timestamps on supported backends; OpenGL pass detail additionally requires "
	"r_rendererMetrics");
kaCVar r_rendererBenchmarkPreset("r_rendererBenchmarkPreset", "baseline", CVAR_RENDERER | CVAR_ARCHIVE,
	"renderer benchmark budget preset: low, baseline, modern, high-end",
	r_rendererBenchmarkPresetArgs, kaCmdSystem::ArgCompletion_String<r_rendererBenchmarkPresetArgs>);
kaCVar r_rendererPerfThresholdP95("r_rendererPerfThresholdP95", "0", CVAR_RENDERER | CVAR_INTEGER,
	"custom renderer benchmark P95 frame-time budget in milliseconds (0 = preset default)", 0.0f, 1000.0f);
kaCVar r_rendererPerfThresholdP99("r_rendererPerfThresholdP99", "0", CVAR_RENDERER | CVAR_INTEGER,
	"custom renderer benchmark P99 frame-time budget in milliseconds (0 = preset default)", 0.0f, 1000.0f);
kaCVar r_rendererDynamicResolution("r_rendererDynamicResolution", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"automatically scale the 3D scene from delayed GPU timing; disabled by default");
kaCVar r_rendererUploadMegs("r_rendererUploadMegs", "16", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"dynamic renderer upload stream size in megabytes per frame buffer",
	1.0f, 128.0f, kaCmdSystem::ArgCompletion_Integer<1, 128>);
kaCVar r_rendererUploadFrameBuffers("r_rendererUploadFrameBuffers", "4", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"dynamic renderer upload stream frame-buffer rotation depth",
	3.0f, 8.0f, kaCmdSystem::ArgCompletion_Integer<3, 8>);
kaCVar r_rendererUploadBufferPool("r_rendererUploadBufferPool", "1", CVAR_RENDERER | CVAR_BOOL,
	"recycle static GL buffer names instead of gen/data/delete churn for per-frame regenerated geometry");
kaCVar r_rendererModernQuality("r_rendererModernQuality", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"master permit for experimental Milestone-F PBR, probe, decal, volumetric, SSR, and SSGI domains; 0 rolls "
	"every domain back to classic ownership");
kaCVar r_rendererModernExecutor("r_rendererModernExecutor", "0", CVAR_RENDERER | CVAR_BOOL,
	"prepare the opt-in modern GL executor frame contract while legacy ARB2 still executes");
kaCVar r_rendererModernSubmit("r_rendererModernSubmit", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute opt-in modern GL draw submission before legacy ARB2 fallback; diagnostic until visible pass "
	"replacement lands");
kaCVar r_rendererGpuValidation("r_rendererGpuValidation", "0", CVAR_RENDERER | CVAR_BOOL,
	"compare GL 4.3 GPU-driven compute results against CPU reference data on sampled frames");
kaCVar r_rendererGpuValidationReadbackDelay("r_rendererGpuValidationReadbackDelay", "2", CVAR_RENDERER | CVAR_INTEGER,
	"frames to defer opt-in GL 4.3 GPU validation readbacks before polling without a sync wait", 1.0f, 8.0f);
kaCVar r_rendererBindless("r_rendererBindless", "0", CVAR_RENDERER | CVAR_BOOL,
	"enable experimental GL 4.5 bindless texture diagnostics without changing visible output");
kaCVar r_rendererModernVisible("r_rendererModernVisible", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute the opt-in modern hybrid visible-frame composition when all required pass owners are modern-safe");
kaCVar r_rendererSharedGui("r_rendererSharedGui", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute eligible fixed-function 2D GUI views from the backend-neutral ordered material-stage stream; any "
	"unsupported view uses the complete classic path");
kaCVar r_rendererSharedInWorldGui("r_rendererSharedInWorldGui", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute eligible GUI geometry emitted onto 3D surfaces from a backend-neutral ordered material-stage "
	"stream; any unsupported view keeps every in-world GUI surface on the classic path");
kaCVar r_rendererSharedSpecialFrame("r_rendererSharedSpecialFrame", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute eligible render-demo playback and Mirel special-effect controller frames through a sealed shared "
	"transaction; unsupported views and commands use the complete classic path");
kaCVar r_rendererSharedWorldAmbient("r_rendererSharedWorldAmbient", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute every eligible classic world ambient/material surface in a complete 3D view from the "
	"backend-neutral ordered material-stage stream; any unsupported view uses the complete classic path");
kaCVar r_rendererSharedWorldInteraction("r_rendererSharedWorldInteraction", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute every eligible unshadowed fixed-classic interaction light and receiver in a complete 3D view from a "
	"backend-neutral sealed stream; any unsupported view uses the complete classic path");
kaCVar r_rendererSharedWorldFogBlend("r_rendererSharedWorldFogBlend", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute the complete classic fog/blend light phase in an eligible 3D view from a backend-neutral sealed "
	"stream; any unsupported view uses the complete classic path");
kaCVar r_rendererSharedSubview("r_rendererSharedSubview", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute eligible direct mirror and capture-backed remote-camera, mirror, reflection, refraction, and x-ray "
	"subview transactions from backend-neutral sealed records; nested child trees commit atomically at their "
	"outermost special view, while 2D/cubemap color and depth captures retain exact type, aspect, and face; "
	"unsupported subviews use the complete classic path");
kaCVar r_rendererSharedFaultInject("r_rendererSharedFaultInject", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_CHEAT,
	"qualification diagnostic: make the selected shared classic domains decline at their backend boundary with a "
	"named fallback, so the complete classic path runs (1 = subview, 2 = render-demo/Mirel special frame, 4 = "
	"cinematic/authored post)", 0.0f, 7.0f, kaCmdSystem::ArgCompletion_Integer<0, 7>);
kaCVar r_rendererModernLightingParity("r_rendererModernLightingParity", "0", CVAR_RENDERER | CVAR_INTEGER,
	"diagnostic override forcing modern lighting-ownership parity contracts proven for bring-up capture: 1 = "
	"interaction, 2 = fog/blend, 4 = light grid, 8 = shadow receivers; 0 keeps every unproven domain on the ARB2 "
	"bridge", 0.0f, 15.0f, kaCmdSystem::ArgCompletion_Integer<0, 15>);
kaCVar r_rendererModernAutoPromote("r_rendererModernAutoPromote", "0", CVAR_RENDERER | CVAR_BOOL,
	"allow r_glTier auto and r_renderer best to request the guarded modern visible path after promotion evidence "
	"and sign-off; off keeps ARB2 default");
kaCVar r_rendererPromotionEvidence("r_rendererPromotionEvidence", "", CVAR_RENDERER,
	"Phase 8 validation evidence token required with r_rendererModernAutoPromote before automatic modern visible "
	"promotion");
kaCVar r_rendererModernVisibleDepth("r_rendererModernVisibleDepth", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute graph-backed modern depth and compatible shadow-depth passes while ARB2 remains the visible color "
	"path");
kaCVar r_rendererModernDepthDebug("r_rendererModernDepthDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"modern depth debug overlay: 0 = off, 1 = scene depth, 2 = shadow-map depth", 0.0f, 2.0f);
kaCVar r_rendererModernOpaque("r_rendererModernOpaque", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute graph-backed modern opaque G-buffer passes while ARB2 remains the visible color path");
kaCVar r_rendererModernGBufferDebug("r_rendererModernGBufferDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"modern G-buffer debug overlay: 0 = off, 1 = albedo, 2 = normal, 3 = material, 4 = emissive/light-grid",
	0.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<0, 4>);
kaCVar r_rendererModernDeferred("r_rendererModernDeferred", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute graph-backed modern deferred light resolve while ARB2 remains the visible color path");
kaCVar r_rendererModernDeferredDebug("r_rendererModernDeferredDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"modern deferred resolve debug overlay: 0 = off, 1 = light contribution, 2 = cluster id, 3 = light count, 4 "
	"= fallback pressure", 0.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<0, 4>);
kaCVar r_rendererForwardPlus("r_rendererForwardPlus", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute graph-backed modern clustered forward+ passes while ARB2 remains the visible color path");
kaCVar r_rendererClusterDebug("r_rendererClusterDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"modern clustered light debug overlay: 0 = off, 1 = occupancy, 2 = light count, 3 = overflow", 0.0f, 3.0f);
kaCVar r_rendererOcclusion("r_rendererOcclusion", "1", CVAR_RENDERER | CVAR_BOOL,
	"enable conservative modern visibility and occlusion culling for modern renderer passes; 0 disables the "
	"culling path instantly for debugging");
kaCVar r_useSimpleInteraction("r_useSimpleInteraction", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use Tharn 4's simpler ARB interaction shader pair as an explicit compatibility fallback; may reduce "
	"material lighting quality");
kaCVar r_interactionColorMode("r_interactionColorMode", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"interaction vertex-color mode: 0 = auto, 1 = packed env16.xy, 2 = vector env16/env17", 0.0f, 2.0f);
kaCVar r_appleARB2Interactions("r_appleARB2Interactions", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"Apple GL 2.1 light-interaction handling: 0 = automatic stock GLSL interactions with simple ARB per-surface "
	"fallback, 1 = force simple ARB diagnostic, 2 = force full ARB diagnostic, 3 = emergency interaction bypass; "
	"requires vid_restart", 0.0f, 3.0f);
kaCVar r_shaderReport("r_shaderReport", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"shader diagnostics: 0 = off, 1 = startup/vid_restart summary, 2 = also warn on invalid program use",
	0.0f, 2.0f);
kaCVar r_forceAppleGL21InteractionCorridor("r_forceAppleGL21InteractionCorridor", "0", CVAR_RENDERER | CVAR_BOOL,
	"non-Apple hosts only: treat a GL 2.1 compatibility context as the Apple GL 2.1 interaction corridor for "
	"reproduction; requires vid_restart");
kaCVar r_cgVertexProfile("r_cgVertexProfile", "best", CVAR_RENDERER | CVAR_ARCHIVE, "arbvp1, vp20, vp30");
kaCVar r_cgFragmentProfile("r_cgFragmentProfile", "best", CVAR_RENDERER | CVAR_ARCHIVE, "arbfp1, fp30");
kaCVar r_rendererAdaptiveClusterGrid("r_rendererAdaptiveClusterGrid", "0", CVAR_RENDERER | CVAR_BOOL,
	"size the modern clustered light grid from the view instead of a fixed layout");
kaCVar r_rendererShaderReload("r_rendererShaderReload", "0", CVAR_RENDERER | CVAR_BOOL,
	"allow rendererShaderLibraryReload to reload the internal modern GL shader library");
kaCVar r_testARBProgram("r_testARBProgram", "0", CVAR_RENDERER | CVAR_BOOL,
	"diagnostic: draw with the experimental ARB program test path");
kaCVar r_demonstrateBug("r_demonstrateBug", "0", CVAR_RENDERER | CVAR_BOOL,
	"diagnostic: draw the case kept for showing a driver fault to its vendor");
kaCVar r_rendererUploadPersistent("r_rendererUploadPersistent", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use persistently mapped buffers for the dynamic renderer upload stream where supported");
kaCVar r_rendererReflectionProbes("r_rendererReflectionProbes", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"light eligible surfaces from authored reflection probes");
kaCVar r_rendererClusteredDecals("r_rendererClusteredDecals", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"draw eligible decals through the clustered decal path");
kaCVar r_rendererSharedCinematicPost("r_rendererSharedCinematicPost", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute eligible cinematic and authored post-process stages from the backend-neutral stream");
kaCVar r_rendererSharedDeform("r_rendererSharedDeform", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute eligible deformed surfaces from the backend-neutral stream");
kaCVar r_rendererHiZ("r_rendererHiZ", "1", CVAR_RENDERER | CVAR_BOOL,
	"build a hierarchical depth pyramid for modern occlusion culling");

// Anti-aliasing, resolution scale and captures.
kaCVar r_glWindowMultisample("r_glWindowMultisample", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"OpenGL: 0 = the window is single-sample and 3D views are multisampled in render targets, so r_multiSamples "
	"applies to the running renderer; 1 = the window itself is created with r_multiSamples samples, and an MSAA "
	"change needs a renderer restart. Read when the renderer starts; OpenGL ES always uses 1");
kaCVar r_multiSamples("r_multiSamples", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"MSAA sample count: 0 = off, 2/4/8/16 = supported quality steps",
	0.0f, 16.0f, kaCmdSystem::ArgCompletion_String<r_multiSamplesArgs>);
kaCVar r_multiSamplesEffective("r_multiSamplesEffective", "-1", CVAR_RENDERER | CVAR_INTEGER | CVAR_ROM,
	"samples the last main scene drew with (-1 before one has drawn); below r_multiSamples where the renderer "
	"clamps it");
kaCVar r_postAA("r_postAA", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"post AA mode: 0 = off, 1 = SMAA 1x medium, 2 = SMAA 1x high, 3 = SMAA 1x ultra, 4 = SMAA 1x colour-edge "
	"prototype", 0.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<0, 4>);
kaCVar r_jitter("r_jitter", "0", CVAR_RENDERER | CVAR_BOOL, "randomly subpixel jitter the projection matrix");
kaCVar r_levelshotSupersample("r_levelshotSupersample", "1", CVAR_RENDERER | CVAR_FLOAT,
	"levelshot source scale: each 4:3 view is rendered this many times the tile height, then area-averaged down "
	"to the tile", 1.0f, 4.0f);
kaCVar r_screenFraction("r_screenFraction", "100", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"main-scene resolution scale percentage; values above 100 enable offscreen supersampling", 10.0f, 200.0f);
kaCVar r_resolutionScaleMode("r_resolutionScaleMode", "1", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"screen-fraction mode below native resolution: 0 = legacy cropped world viewport with no upscale (fill-rate "
	"testing), 1 = bilinear upscale, 2 = high-quality upscale, 3 = nearest-neighbour upscale (sharp, no blur). "
	"On OpenGL ES 1 and 2 crop the world render and blit it back out bilinear and 3 does the same with a point "
	"filter. Every mode leaves the HUD and menus at native resolution; supersampling uses the scene-target "
	"resolve path", 0.0f, 3.0f);
kaCVar r_resolutionScaleSharpness("r_resolutionScaleSharpness", "0.4", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"sharpening amount for high-quality resolution scaling", 0.0f, 1.5f);
kaCVar r_screenshotKeepScissor("r_screenshotKeepScissor", "0", CVAR_RENDERER | CVAR_BOOL,
	"screenshots re-render with the scissor left as the frame loop set it, so scissor-dependent faults are "
	"visible in a capture");
kaCVar r_screenshotFormat("r_screenshotFormat", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"file format of automatically named screenshots: 0 = TGA, 1 = PNG (compressed by image_pngCompressionLevel)",
	0.0f, 1.0f);
kaCVar r_glWindowViewMultisample("r_glWindowViewMultisample", "1", CVAR_RENDERER | CVAR_INTEGER,
	"multisample 3D views drawn straight to a single-sample OpenGL window (GUI renderDef windows, remote "
	"cameras, mirrors) at r_multiSamples, as a multisampled window does; 2 = also print each such view",
	0.0f, 2.0f);
kaCVar r_postAAStatePoisonTest("r_postAAStatePoisonTest", "0", CVAR_RENDERER | CVAR_BOOL,
	"diagnostic: poison the GL state around the post AA pass to show state leaks");
kaCVar r_msaaResolveDepth("r_msaaResolveDepth", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"also resolve multisampled depth when the scene target is resolved");
kaCVar r_msaaAlphaToCoverage("r_msaaAlphaToCoverage", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use alpha to coverage for alpha-tested surfaces while multisampling");

// Text, view projection and weapon view.
kaCVar r_useTrueTypeFonts("r_useTrueTypeFonts", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"render GUI text from the shipped .ttf faces, rasterised at the display's own resolution, instead of scaling "
	"up the fixed 12/24/48 point bitmap atlases; ignored for languages the 256-glyph atlases cannot draw at all, "
	"such as Russian");
kaCVar r_ttfFontResolution("r_ttfFontResolution", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"multiplier on the resolution the TrueType glyph atlases are rasterised at; raise for sharper text at the "
	"cost of atlas memory", 0.25f, 4.0f);
kaCVar r_znear("r_znear", "3.0", CVAR_RENDERER | CVAR_FLOAT, "near Z clip plane distance", 0.001f, 200.0f);
kaCVar cl_gunfov("cl_gunfov", "0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE | CVAR_NOCHEAT,
	"first-person weapon FOV override (0 = follow current view FOV)", 0.0f, 179.0f);
kaCVar cl_gunfov_adjust("cl_gunfov_adjust", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE | CVAR_NOCHEAT,
	"when cl_gunfov is set, keep weapon FOV aspect-correct across screen ratios");
kaCVar r_useFrustumFarDistance("r_useFrustumFarDistance", "0", CVAR_RENDERER | CVAR_FLOAT,
	"if != 0 force the view frustum far distance to this distance");
kaCVar r_ttfFontDebug("r_ttfFontDebug", "0", CVAR_RENDERER | CVAR_BOOL, "print TrueType font atlas diagnostics");
kaCVar r_useInfiniteFarZ("r_useInfiniteFarZ", "1", CVAR_RENDERER | CVAR_BOOL,
	"project with the far clip plane at infinity");

// One-time settings migration markers.
kaCVar r_shadowMapContactQualityMigrated("r_shadowMapContactQualityMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for legacy broad shadow filtering defaults");
kaCVar r_shadowMapFilterDefaultsMigrated("r_shadowMapFilterDefaultsMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for the legacy fixed-PCF projected shadow filter defaults");
kaCVar r_shadowMapPointCacheDefaultsMigrated("r_shadowMapPointCacheDefaultsMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for the legacy twelve-slot point shadow cache");
kaCVar r_pbrMaterialsDefaultMigrated("r_pbrMaterialsDefaultMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for the PBR material default");
kaCVar r_temporalAADefaultMigrated("r_temporalAADefaultMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for the automatic temporal AA default");

void R_InitCommands() {}
