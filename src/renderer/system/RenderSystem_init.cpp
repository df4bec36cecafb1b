/*
 * Defines the renderer's console variables as global objects and, when R_InitCommands runs, adds
 * its console commands. The variables construct themselves during static initialisation with a
 * name, default, flags and help text, and in many cases a range or a completion function. Renderer
 * code can then read the same objects directly, which makes them shared state. Commands are held
 * as plain rows in a constant table that does nothing until R_InitCommands walks it. That call
 * needs cmdSystem to point at a live object, and one nameless row in the middle of the table hands
 * over to the volumetric code for its own registrations.
 */
#include "renderer/system/RenderCVars.h"

#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/lightgrid/LightGridPackTools.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/capture/EnvShot.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/system/capture/Screenshot.h"
#include "renderer/system/display/DisplayModes.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/trace/GuiTraceProbe.h"
#include "renderer/world/view/GuiSurfaces.h"

// Constructed before the declarations below, in this order, at program start.
kaStr g_missingRequiredOpenGLFeatures;

// The closing nullptr marks the end of the list. The array reaches the variable's constructor as a
// bare address with no count, so a reader has nothing else to stop at; new names go in front of
// it. The array is also a template argument further down, which requires an object with static
// storage duration, so it cannot become a local.
const char *r_rendererArgs[] = {"best", "arb2", "modern", "glesrk", "arb", "Cg", "exp", "nv10", "nv20", "r200", nullptr};
// The help text of r_glTier spells out this same list by hand, so a tier added here has to be
// added there too. "auto" is also that variable's default; a default missing from the list would
// start it on a value that completion does not offer.
const char *r_glTierArgs[] = {"auto", "legacy", "gl33", "gl41", "gl43", "gl45", "gl46", nullptr};
// The order of the names does not pick the default: r_rendererBenchmarkPreset starts on
// "baseline", the second entry. The budget behind a name applies where r_rendererPerfThresholdP95
// or r_rendererPerfThresholdP99 is left at 0.
const char *r_rendererBenchmarkPresetArgs[] = {"low", "baseline", "modern", "high-end", nullptr};
// Only completes: r_multiSamples has no range of its own, so that the display normaliser sees what
// was asked (3, 32, -4) and says which supported step it takes instead.
const char *r_multiSamplesArgs[] = {"0", "2", "4", "8", "16", nullptr};

// Device, window and display.
kaCVar r_glDriver("r_glDriver", "", CVAR_RENDERER, "OpenGL driver library to load, for example \"opengl32\"");
// Three kinds of value share this integer. -2 takes the desktop's size, -1 makes r_customWidth and
// r_customHeight count (1920 by 1080 by default), and 0 upwards picks a predefined mode. No range
// is declared, so code that indexes a mode table with it must handle both negative cases and the
// upper end first.
kaCVar r_mode("r_mode", "-2", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"video mode number (-2 = desktop native, -1 = custom, 0+ = predefined)");
kaCVar r_displayRefresh("r_displayRefresh", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE | CVAR_NOCHEAT,
	"optional display refresh rate option for vid mode", 0.0f, 1000.0f);
kaCVar r_fullscreen("r_fullscreen", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE, "0 = windowed, 1 = full screen");
// Not archived, unlike r_fullscreen and r_customWidth beside it. A batch run that sets it
// therefore does not leave the next ordinary start without a visible window.
kaCVar r_hiddenWindow("r_hiddenWindow", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_NOCHEAT,
	"create a hidden OpenGL window for batch renderer jobs");
kaCVar r_customWidth("r_customWidth", "1920", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"custom screen width. set r_mode to -1 to activate");
kaCVar r_customHeight("r_customHeight", "1080", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"custom screen height. set r_mode to -1 to activate");
kaCVar r_finish("r_finish", "0", CVAR_RENDERER | CVAR_BOOL, "force a call to glFinish() every frame");
// No range is declared, so negative numbers can be asked for as well. Where a platform supports
// late swaps, an interval of -1 conventionally means to wait for the vertical blank but to swap at
// once if the frame has already missed it.
kaCVar r_swapInterval("r_swapInterval", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"controls the platform swap interval / VSync state");
// 1 is the neutral value here and for r_brightness. The range stays above zero because a gamma
// table normally uses the inverse as its exponent: with 2, an input of 0.5 becomes 0.5 to the
// power 1/2, about 0.71, while 0 would leave no exponent to compute.
kaCVar r_gamma("r_gamma", "1", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE, "changes gamma tables", 0.5f, 3.0f);
kaCVar r_brightness("r_brightness", "1", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"changes gamma tables", 0.5f, 2.0f);
kaCVar r_glesContext("r_glesContext", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"request an OpenGL ES 3.0 context instead of desktop GL; bring-up aid for the Android GLES backend, on "
	"desktop this needs an EGL/GLES translation layer (ANGLE)");
// The order of attempts matters because a compatibility context that is granted satisfies the
// request at whatever level the driver caps it. With a cap of 2.1, that attempt can succeed and
// still leave a 3.3 tier out of reach, so the core attempt has to come first. With r_glTier on
// "auto" this switch is not meant to apply.
kaCVar r_glCoreProfileFirst("r_glCoreProfileFirst", "0", CVAR_RENDERER | CVAR_BOOL,
	"with a forced r_glTier, try core-profile contexts before the compatibility fallback; needed to reach the "
	"modern path on drivers that cap compatibility below 3.3 (macOS caps it at 2.1), diagnostic only");
// The values name single startup stages and are not bits to add up: 3 means the swapchain, not
// window plus surface. A new stage needs a new number in the help text and a higher upper bound.
kaCVar r_vkStartupFailure("r_vkStartupFailure", "0", CVAR_RENDERER | CVAR_INTEGER,
	"diagnostic Vulkan startup failure: 0 = off, 1 = window, 2 = surface, 3 = swapchain, 4 = renderer resources",
	0.0f, 4.0f);
// Narrows r_vkStartupFailure for stages 3 and 4. With r_vkStartupFailure 3 and this at 1, the
// device with index 1 fails at its swapchain and others are left alone, which exercises the move
// to the next compatible device. Stages 1 and 2 are outside its scope, as the help text limits it
// to the swapchain and the renderer resources.
kaCVar r_vkStartupFailureDevice("r_vkStartupFailureDevice", "-1", CVAR_RENDERER | CVAR_INTEGER,
	"diagnostic: limit a swapchain or renderer-resources r_vkStartupFailure to the admitted device with this "
	"index, -1 = any device", -1.0f, 255.0f);
// 0 is a real device index, so automatic selection needs a value outside the indexes; that is why
// the range starts at -1. Code that tests this for zero or non-zero would mistake the first device
// for no choice.
kaCVar r_vkDevice("r_vkDevice", "-1", CVAR_RENDERER | CVAR_INTEGER,
	"Vulkan physical-device index override, -1 = automatic selection (resumes on the next compatible device if "
	"one fails to start)", -1.0f, 255.0f);
kaCVar r_logFile("r_logFile", "0", CVAR_RENDERER | CVAR_INTEGER, "number of frames to emit GL logs");
// Carries no integer or float flag, because the value is either a small number or a colour triple
// such as "0.2 0.2 0.2". A numeric type could not hold the triple, so readers have to parse the
// string.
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
	"deliver OpenGL debug callbacks synchronously (diagnostic; may reduce performance)");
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
	"report OpenGL driver debug messages when a debug context is active");

// Renderer path, tiers, benchmarks, metrics and uploads.
kaCVar r_renderer("r_renderer", "best", CVAR_RENDERER | CVAR_ARCHIVE,
	"hardware specific renderer path to use", r_rendererArgs, kaCmdSystem::ArgCompletion_String<r_rendererArgs>);
// A result, not a request: r_renderer holds what was asked for and this holds what selection and
// fallback ended on. CVAR_ROM keeps it from being set at the console. Until the renderer has
// written it, it reads "UNINITIALIZED", so code must not compare it with a renderer name before
// startup has finished.
kaCVar r_actualRenderer("r_actualRenderer", "UNINITIALIZED", CVAR_RENDERER | CVAR_ROM,
	"actual active renderer backend after request/fallback selection");
// The names and the completion function both come from r_glTierArgs, so the accepted tiers and the
// offered ones cannot drift apart. This constructor form takes a string list in the place where
// the numeric variables take a minimum and a maximum.
kaCVar r_glTier("r_glTier", "auto", CVAR_RENDERER | CVAR_ARCHIVE,
	"OpenGL renderer tier: auto, legacy, gl33, gl41, gl43, gl45, gl46",
	r_glTierArgs, kaCmdSystem::ArgCompletion_String<r_glTierArgs>);
// The levels build on one another. On OpenGL the per-pass GPU figures need this to be above 0 in
// addition to r_rendererGpuTimers, so a missing pass breakdown can be caused by either switch.
kaCVar r_rendererMetrics("r_rendererMetrics", "0", CVAR_RENDERER | CVAR_INTEGER,
	"renderer metrics: 0 = off, 1 = periodic summary, 2 = per-frame/pass detail", 0.0f, 2.0f);
// The timestamps are read some frames after they were issued, since asking for them at once would
// make the CPU wait for the GPU. A figure therefore describes an earlier frame, and
// r_rendererDynamicResolution, which also works from delayed timing, sees the effect of a new
// scale with the same kind of lag.
kaCVar r_rendererGpuTimers("r_rendererGpuTimers", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"sample delayed whole-frame GPU timestamps on supported backends; OpenGL pass detail additionally requires "
	"r_rendererMetrics");
kaCVar r_rendererBenchmarkPreset("r_rendererBenchmarkPreset", "baseline", CVAR_RENDERER | CVAR_ARCHIVE,
	"renderer benchmark budget preset: low, baseline, modern, high-end",
	r_rendererBenchmarkPresetArgs, kaCmdSystem::ArgCompletion_String<r_rendererBenchmarkPresetArgs>);
// A P95 budget of 16 ms is met when 95 of 100 frames take 16 ms or less, so five may be slower. 0
// does not mean a budget of nothing: it hands the choice back to r_rendererBenchmarkPreset. Whole
// milliseconds are the finest step, because the variable is an integer.
kaCVar r_rendererPerfThresholdP95("r_rendererPerfThresholdP95", "0", CVAR_RENDERER | CVAR_INTEGER,
	"custom renderer benchmark P95 frame-time budget in milliseconds (0 = preset default)", 0.0f, 1000.0f);
// Looks further into the slow tail than the P95 budget: in 1000 frames it allows about 10 slow
// ones where P95 allows about 50. Since the 99th percentile of a set of timings cannot lie below
// its 95th, a budget smaller than the P95 one makes the P95 budget redundant.
kaCVar r_rendererPerfThresholdP99("r_rendererPerfThresholdP99", "0", CVAR_RENDERER | CVAR_INTEGER,
	"custom renderer benchmark P99 frame-time budget in milliseconds (0 = preset default)", 0.0f, 1000.0f);
kaCVar r_rendererDynamicResolution("r_rendererDynamicResolution", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"automatically scale the 3D scene from delayed GPU timing; disabled by default");
// The size is per frame buffer, so the memory used is this times r_rendererUploadFrameBuffers: 16
// MB in 4 buffers is 64 MB by default, and the two upper bounds together allow 128 times 8, or
// 1024 MB. The same limits appear twice, once as floats for the range and once as template
// arguments for completion, and must be changed together.
kaCVar r_rendererUploadMegs("r_rendererUploadMegs", "16", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"dynamic renderer upload stream size in megabytes per frame buffer",
	1.0f, 128.0f, kaCmdSystem::ArgCompletion_Integer<1, 128>);
// Rotation keeps the CPU from writing into a buffer that the GPU may still be reading for an
// earlier frame. With 4 buffers, the one written in frame 10 comes round again in frame 14. The
// range starts at 3, so that a buffer rests for at least two frames between uses.
kaCVar r_rendererUploadFrameBuffers("r_rendererUploadFrameBuffers", "4", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"dynamic renderer upload stream frame-buffer rotation depth",
	3.0f, 8.0f, kaCmdSystem::ArgCompletion_Integer<3, 8>);
kaCVar r_rendererUploadBufferPool("r_rendererUploadBufferPool", "1", CVAR_RENDERER | CVAR_BOOL,
	"recycle static GL buffer names instead of gen/data/delete churn for per-frame regenerated geometry");
// A permit and not a switch: 1 turns nothing on by itself. Domains such as
// r_rendererReflectionProbes and r_rendererClusteredDecals have their own variables, which default
// to 0. Setting this to 0 overrides them all at once, which makes it the quick way back to the
// classic path.
kaCVar r_rendererModernQuality("r_rendererModernQuality", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"master permit for experimental Milestone-F PBR, probe, decal, volumetric, SSR, and SSGI domains; 0 rolls "
	"every domain back to classic ownership");
// The first of several separate steps. This one prepares the modern frame contract while the
// classic path still draws, r_rendererModernSubmit issues modern draws, and
// r_rendererModernVisible lets their composition reach the screen. Keeping them apart lets a fault
// be traced to preparation, submission or composition.
kaCVar r_rendererModernExecutor("r_rendererModernExecutor", "0", CVAR_RENDERER | CVAR_BOOL,
	"prepare the opt-in modern GL executor frame contract while legacy ARB2 still executes");
kaCVar r_rendererModernSubmit("r_rendererModernSubmit", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute opt-in modern GL draw submission before legacy ARB2 fallback; diagnostic until visible pass "
	"replacement lands");
kaCVar r_rendererGpuValidation("r_rendererGpuValidation", "0", CVAR_RENDERER | CVAR_BOOL,
	"compare GL 4.3 GPU-driven compute results against CPU reference data on sampled frames");
// Results sampled in frame 100 with the default of 2 are first polled in frame 102. A longer delay
// makes it likelier that the GPU has finished by then, at the price of reporting a mismatch later.
// The range starts at 1, because polling in the same frame would usually find nothing ready.
kaCVar r_rendererGpuValidationReadbackDelay("r_rendererGpuValidationReadbackDelay", "2", CVAR_RENDERER | CVAR_INTEGER,
	"frames to defer opt-in GL 4.3 GPU validation readbacks before polling without a sync wait", 1.0f, 8.0f);
kaCVar r_rendererBindless("r_rendererBindless", "0", CVAR_RENDERER | CVAR_BOOL,
	"enable experimental GL 4.5 bindless texture diagnostics without changing visible output");
// The condition is all or nothing: one required pass whose owner is not modern-safe is enough to
// hold back the composition for the frame. Mixing owners within it would blend results that were
// not produced under the same rules.
kaCVar r_rendererModernVisible("r_rendererModernVisible", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute the opt-in modern hybrid visible-frame composition when all required pass owners are modern-safe");
// The unit of choice for the shared paths is a whole view, not a surface. If one stage in a 2D
// view is unsupported, the entire view goes to the classic path, because splitting it would
// disturb the order in which overlapping GUI stages are blended.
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
// Limited to lights without shadows. A view with a shadowed light is not eligible, and since the
// fallback covers the whole view, its unshadowed lights go to the classic path too.
kaCVar r_rendererSharedWorldInteraction("r_rendererSharedWorldInteraction", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute every eligible unshadowed fixed-classic interaction light and receiver in a complete 3D view from a "
	"backend-neutral sealed stream; any unsupported view uses the complete classic path");
kaCVar r_rendererSharedWorldFogBlend("r_rendererSharedWorldFogBlend", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute the complete classic fog/blend light phase in an eligible 3D view from a backend-neutral sealed "
	"stream; any unsupported view uses the complete classic path");
// Nested subviews stand or fall together. For a mirror seen inside a remote camera view, the
// records commit at the outermost view, so a failure in the inner mirror rolls back the camera
// view as well and leaves no half-drawn tree.
kaCVar r_rendererSharedSubview("r_rendererSharedSubview", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"execute eligible direct mirror and capture-backed remote-camera, mirror, reflection, refraction, and x-ray "
	"subview transactions from backend-neutral sealed records; nested child trees commit atomically at their "
	"outermost special view, while 2D/cubemap color and depth captures retain exact type, aspect, and face; "
	"unsupported subviews use the complete classic path");
// A bit mask: 5 is 4 plus 1 and makes the subview and cinematic domains decline while special
// frames run on. The upper bound 7 is the sum of all three bits, so a fourth domain would take bit
// 8 and raise the bound to 15, both in the range and in the completion function. CVAR_CHEAT marks
// it as a diagnostic not meant for ordinary play.
kaCVar r_rendererSharedFaultInject("r_rendererSharedFaultInject", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_CHEAT,
	"qualification diagnostic: make the selected shared classic domains decline at their backend boundary with a "
	"named fallback, so the complete classic path runs (1 = subview, 2 = render-demo/Mirel special frame, 4 = "
	"cinematic/authored post)", 0.0f, 7.0f, kaCmdSystem::ArgCompletion_Integer<0, 7>);
// Also a bit mask, with 15 as the sum of its four bits: 9 is 8 plus 1 and forces shadow receivers
// and interaction. It overrides the proof that a domain matches the classic result and does not
// supply one, so an image captured with it set says nothing about whether the domain is ready.
kaCVar r_rendererModernLightingParity("r_rendererModernLightingParity", "0", CVAR_RENDERER | CVAR_INTEGER,
	"diagnostic override forcing modern lighting-ownership parity contracts proven for bring-up capture: 1 = "
	"interaction, 2 = fog/blend, 4 = light grid, 8 = shadow receivers; 0 keeps every unproven domain on the ARB2 "
	"bridge", 0.0f, 15.0f, kaCmdSystem::ArgCompletion_Integer<0, 15>);
// One of two keys. Automatic promotion also needs the token in r_rendererPromotionEvidence, and it
// applies to the automatic choices, r_glTier "auto" and r_renderer "best". Neither key is
// archived, so a promotion tried in one session does not carry over to the next.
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
// Views such as albedo and normal read the modern G-buffer, so they have something to show when
// that buffer has been produced, for example with r_rendererModernOpaque. The list of views is
// fixed in three places that must agree: the help text, the float range and the completion limits.
kaCVar r_rendererModernGBufferDebug("r_rendererModernGBufferDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"modern G-buffer debug overlay: 0 = off, 1 = albedo, 2 = normal, 3 = material, 4 = emissive/light-grid",
	0.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<0, 4>);
kaCVar r_rendererModernDeferred("r_rendererModernDeferred", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute graph-backed modern deferred light resolve while ARB2 remains the visible color path");
// Value 2 shows which cluster a pixel falls in and value 3 how many lights that cluster holds, so
// the two together tell a wrong cluster lookup from a crowded cluster. r_rendererClusterDebug
// covers the clustered lights themselves, including overflow.
kaCVar r_rendererModernDeferredDebug("r_rendererModernDeferredDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"modern deferred resolve debug overlay: 0 = off, 1 = light contribution, 2 = cluster id, 3 = light count, 4 "
	"= fallback pressure", 0.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<0, 4>);
kaCVar r_rendererForwardPlus("r_rendererForwardPlus", "0", CVAR_RENDERER | CVAR_BOOL,
	"execute graph-backed modern clustered forward+ passes while ARB2 remains the visible color path");
kaCVar r_rendererClusterDebug("r_rendererClusterDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"modern clustered light debug overlay: 0 = off, 1 = occupancy, 2 = light count, 3 = overflow", 0.0f, 3.0f);
// Conservative culling may keep something hidden but must not drop something visible. If geometry
// vanishes, setting this to 0 shows at once whether culling is the cause, and r_rendererHiZ then
// narrows it down to the depth pyramid.
kaCVar r_rendererOcclusion("r_rendererOcclusion", "1", CVAR_RENDERER | CVAR_BOOL,
	"enable conservative modern visibility and occlusion culling for modern renderer passes; 0 disables the "
	"culling path instantly for debugging");
kaCVar r_useSimpleInteraction("r_useSimpleInteraction", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use Tharn 4's simpler ARB interaction shader pair as an explicit compatibility fallback; may reduce "
	"material lighting quality");
// 0 leaves the choice to the renderer, while 1 and 2 force one of the two layouts of the
// vertex-colour parameters. The forced layout has to match what the loaded interaction program
// reads from env16 and env17; a mismatch scales and biases vertex colours wrongly without any load
// error.
kaCVar r_interactionColorMode("r_interactionColorMode", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"interaction vertex-color mode: 0 = auto, 1 = packed env16.xy, 2 = vector env16/env17", 0.0f, 2.0f);
// The value is archived but takes effect at a renderer restart, so right after a change the
// console shows the new number while the running renderer still follows the old one. Value 3
// bypasses interactions altogether and is there to get a picture, not a correctly lit one.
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
// Guards the rendererShaderLibraryReload command registered at the end of this listing. The
// command exists whatever this is set to and depends on it when run, so typing the command with
// this at 0 is not expected to reload anything.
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
	"execute eligible root cinematic playback and complete authored post-process ranges through a sealed shared "
	"transaction; post/video ranges nested in a shared special-view tree publish or roll back with its root; "
	"unsupported ranges use the complete classic path");
kaCVar r_rendererSharedDeform("r_rendererSharedDeform", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"enable optional, default-off backend-neutral material-deform ownership; incomplete or unsupported work "
	"retains the complete classic path");
kaCVar r_rendererHiZ("r_rendererHiZ", "1", CVAR_RENDERER | CVAR_BOOL,
	"build a hierarchical depth pyramid for modern occlusion culling");

// Anti-aliasing, resolution scale and captures.
kaCVar r_glWindowMultisample("r_glWindowMultisample", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"OpenGL: 0 = the window is single-sample and 3D views are multisampled in render targets, so r_multiSamples "
	"applies to the running renderer; 1 = the window itself is created with r_multiSamples samples, and an MSAA "
	"change needs a renderer restart. Read when the renderer starts; OpenGL ES always uses 1");
kaCVar r_multiSamples("r_multiSamples", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"MSAA sample count: 0 = off, 2/4/8/16 = supported quality steps",
	kaCmdSystem::ArgCompletion_String<r_multiSamplesArgs>);
// Starts at -1 because 0 is a real result, meaning the last scene drew without multisampling. With
// r_multiSamples at 16 on a device that stops at 8, this reads 8. It describes the last main scene
// that was drawn, so it lags behind a change until another one has been drawn.
kaCVar r_multiSamplesEffective("r_multiSamplesEffective", "-1", CVAR_RENDERER | CVAR_INTEGER | CVAR_ROM,
	"samples the last main scene drew with (-1 before one has drawn); below r_multiSamples where the renderer "
	"clamps it");
// The values 1 to 3 are quality steps of one method, while 4 changes the edge detection to colour.
// A larger number is therefore not always a higher quality, and code should test for the mode it
// wants instead of comparing with greater-than.
kaCVar r_postAA("r_postAA", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"post AA mode: 0 = off, 1 = SMAA 1x medium, 2 = SMAA 1x high, 3 = SMAA 1x ultra, 4 = SMAA 1x colour-edge "
	"prototype", 0.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<0, 4>);
kaCVar r_jitter("r_jitter", "0", CVAR_RENDERER | CVAR_BOOL, "randomly subpixel jitter the projection matrix");
// For a tile 256 pixels high, a value of 2 renders the 4:3 view 512 high and about 683 wide, then
// averages roughly four source pixels into each tile pixel. The cost grows with the square, so 4
// renders sixteen times the pixels. Values below 1 would enlarge instead of average, hence the
// lower bound.
kaCVar r_levelshotSupersample("r_levelshotSupersample", "1", CVAR_RENDERER | CVAR_FLOAT,
	"levelshot source scale: each 4:3 view is rendered this many times the tile height, then area-averaged down "
	"to the tile", 1.0f, 4.0f);
// Taken along each axis, 50 on a 1920 by 1080 screen gives 960 by 540, a quarter of the pixels,
// and 200 gives four times as many. 100 is the dividing line: r_resolutionScaleMode matters below
// it, while values above it go through the offscreen supersampling path.
kaCVar r_screenFraction("r_screenFraction", "100", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"main-scene resolution scale percentage; values above 100 enable offscreen supersampling", 10.0f, 200.0f);
// Has no effect at 100 percent or above. Mode 0 is the odd one out, as it does not fill the
// screen: at 50 percent the world covers a smaller rectangle, which shows whether the frame rate
// is limited by pixel work without the cost of an upscale pass being mixed in.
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
// Covers views that bypass the multisampled render targets. On a single-sample window they would
// otherwise have jagged edges although r_multiSamples is on. Value 2 draws the same as 1 and adds
// a line of output per view, so it is suited to a short check and not to normal play.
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
// The lower bound lies above zero because a perspective projection has no usable depth at a near
// distance of 0. Very small values are legal but costly: depth precision is concentrated next to
// the near plane, so distant surfaces begin to flicker through one another. Large values cut into
// geometry close to the eye, such as the weapon.
kaCVar r_znear("r_znear", "3.0", CVAR_RENDERER | CVAR_FLOAT, "near Z clip plane distance", 0.001f, 200.0f);
// 0 is a marker for following the view and not an angle. The range stops at 179 because the
// projection uses the tangent of half the angle, which grows without limit as the full angle
// approaches 180 degrees.
kaCVar cl_gunfov("cl_gunfov", "0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE | CVAR_NOCHEAT,
	"first-person weapon FOV override (0 = follow current view FOV)", 0.0f, 179.0f);
kaCVar cl_gunfov_adjust("cl_gunfov_adjust", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE | CVAR_NOCHEAT,
	"when cl_gunfov is set, keep weapon FOV aspect-correct across screen ratios");
// 0 leaves the normal far distance in place; a test against 0 must come before the value is used,
// since a far plane at distance 0 would lie in front of the near plane.
kaCVar r_useFrustumFarDistance("r_useFrustumFarDistance", "0", CVAR_RENDERER | CVAR_FLOAT,
	"if != 0 force the view frustum far distance to this distance");
kaCVar r_ttfFontDebug("r_ttfFontDebug", "0", CVAR_RENDERER | CVAR_BOOL, "print TrueType font atlas diagnostics");
kaCVar r_useInfiniteFarZ("r_useInfiniteFarZ", "1", CVAR_RENDERER | CVAR_BOOL,
	"project with the far clip plane at infinity");

// One-time settings migration markers.
kaCVar r_shadowMapContactQualityMigrated("r_shadowMapContactQualityMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for legacy broad shadow filtering defaults");
// The flag must be archived together with the settings it guards. It starts at 0, meaning the
// defaults have not been converted yet, and is set once that is done. If it were not saved, the
// conversion would run at the next start too and overwrite whatever the user had chosen since. The
// other markers in this group follow the same pattern.
kaCVar r_shadowMapFilterDefaultsMigrated("r_shadowMapFilterDefaultsMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for the legacy fixed-PCF projected shadow filter defaults");
kaCVar r_shadowMapPointCacheDefaultsMigrated("r_shadowMapPointCacheDefaultsMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for the legacy twelve-slot point shadow cache");
kaCVar r_pbrMaterialsDefaultMigrated("r_pbrMaterialsDefaultMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for the PBR material default");
kaCVar r_temporalAADefaultMigrated("r_temporalAADefaultMigrated", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"one-time migration flag for the automatic temporal AA default");

// PBR materials, parallax and enhanced materials.
kaCVar r_pbrMaterials("r_pbrMaterials", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"draw explicitly PBR-authored materials as PBR; 0 keeps their classic stages. Stock materials are never PBR");
// Value 7 is a check and not a material channel: it tells surfaces drawn as PBR from those whose
// inputs do not fit the contract. It is the view to look at first, because the other six say
// little about a surface that was not drawn as PBR at all.
kaCVar r_pbrDebug("r_pbrDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"PBR debug view: 0=off, 1=albedo, 2=normal, 3=metallic, 4=roughness, 5=AO, 6=emissive, 7=state marker "
	"(green=PBR, magenta=contract mismatch)", 0.0f, 7.0f, kaCmdSystem::ArgCompletion_Integer<0, 7>);
// With 1, a probe can be resident and still not show, because the analytic fallback is used until
// the filtered result is published. Screenshots wait for the result so that a capture does not
// depend on how far the thread had got. The pbrProbeSettle command asks for the same wait by hand.
kaCVar r_pbrProbeAsyncPrefilter("r_pbrProbeAsyncPrefilter", "1", CVAR_RENDERER | CVAR_BOOL,
	"filter newly resident reflection probes on a background thread; the probe set keeps its analytic fallback "
	"until the result publishes on a later frame (screenshots wait for it). 0 filters on the frame that needs "
	"the probe, a stall of tens of milliseconds");
kaCVar r_pbrIBLIntensity("r_pbrIBLIntensity", "1", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"PBR environment intensity", 0.0f, 4.0f);
// Fills the gap where no authored probe applies, so it can hide a missing probe. Leave it at 0
// when checking whether a map's own probes and light grids light a surface properly.
kaCVar r_pbrAnalyticEnvironment("r_pbrAnalyticEnvironment", "0", CVAR_RENDERER | CVAR_BOOL,
	"laboratory mode: light PBR surfaces with the analytic studio environment where no authored probe applies; 0 "
	"leaves environment lighting to authored probes, baked light grids and the map's ambient lights");
// Blending in a linear scene adds light amounts before the display curve is applied. Blending
// display-encoded values adds them afterwards, which gives a different sum. That is why the same
// surface can look different between 1 and 0 and why the two should not be mixed when comparing
// captures.
kaCVar r_pbrLinearScene("r_pbrLinearScene", "0", CVAR_RENDERER | CVAR_BOOL,
	"laboratory mode: accumulate PBR radiance in a separate linear scene, encoded once per pixel; with "
	"r_hdrToneMap the whole view, classic surfaces included, is presented through the PBR filmic curve. 0 "
	"composites each PBR draw into Tharn 4's display-referred framebuffer like classic lighting");
kaCVar r_enhancedMaterialNormalScale("r_enhancedMaterialNormalScale", "1.25", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"tangent-space normal XY scale when enhanced material shading is enabled", 0.5f, 2.0f);
kaCVar r_enhancedMaterialSpecularBoost("r_enhancedMaterialSpecularBoost", "1.15", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"specular intensity scale when enhanced material shading is enabled", 0.0f, 4.0f);
kaCVar r_enhancedMaterialFresnel("r_enhancedMaterialFresnel", "0.65", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"grazing-angle fresnel contribution when enhanced material shading is enabled", 0.0f, 1.0f);
kaCVar r_enhancedMaterials("r_enhancedMaterials", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"enhanced material shading: stronger normals, specular and fresnel");
kaCVar r_vkPBRSpecularAA("r_vkPBRSpecularAA", "1", CVAR_RENDERER | CVAR_BOOL,
	"Vulkan: reduce specular aliasing of PBR materials from normal variance");
// Concerns materials that are authored as PBR but whose maps do not load. It is separate from
// r_pbrMaterials 0, which sends PBR materials to their classic stages even when the maps are fine.
kaCVar r_pbrGeneratedLegacyFallback("r_pbrGeneratedLegacyFallback", "1", CVAR_RENDERER | CVAR_BOOL,
	"draw a PBR material whose maps fail to load with its generated classic stages");
kaCVar r_pbrIBL("r_pbrIBL", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"light PBR materials with image-based environment lighting");
kaCVar r_pbrInferFromLegacyMaterials("r_pbrInferFromLegacyMaterials", "0", CVAR_RENDERER | CVAR_BOOL,
	"laboratory mode: treat classic materials as PBR with inferred parameters");

// Bloom, ambient occlusion and motion blur.
kaCVar r_bloomThreshold("r_bloomThreshold", "0.45", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"bloom bright-pass threshold in scene-referred units", 0.0f, 16.0f);
// Relative to the threshold, so its absolute width moves with r_bloomThreshold: 0.15 of the
// default 0.45 is a band of about 0.07 in which bloom fades in. At 0 the cut is hard, and pixels
// hovering around the threshold may flicker on and off.
kaCVar r_bloomSoftKnee("r_bloomSoftKnee", "0.15", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"relative bloom soft-threshold knee", 0.0f, 1.0f);
kaCVar r_bloomIntensity("r_bloomIntensity", "0.8", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"bloom contribution scale", 0.0f, 4.0f);
kaCVar r_bloomRadius("r_bloomRadius", "1.35", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"bloom sample radius scale", 0.1f, 8.0f);
// Levels of a pyramid usually halve in size, so five halvings take a height of 1080 to about 33
// pixels. Fewer levels therefore cost little less work but remove the widest part of the glow,
// since that comes from the smallest levels.
kaCVar r_bloomMipCount("r_bloomMipCount", "5", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"number of bloom pyramid levels", 1.0f, 5.0f, kaCmdSystem::ArgCompletion_Integer<1, 5>);
kaCVar r_ssao("r_ssao", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE, "enable screen-space ambient occlusion");
kaCVar r_ssaoRadius("r_ssaoRadius", "36.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"SSAO sampling radius in view-space units", 4.0f, 256.0f);
kaCVar r_ssaoBias("r_ssaoBias", "2.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"SSAO horizon bias in view-space units", 0.0f, 32.0f);
kaCVar r_ssaoIntensity("r_ssaoIntensity", "1.35", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"SSAO darkening strength", 0.0f, 4.0f);
kaCVar r_ssaoPower("r_ssaoPower", "1.6", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"SSAO response curve", 0.1f, 4.0f);
// Distances here are in view-space units, as are r_ssaoRadius and r_ssaoBias, so the three have to
// be judged against one another. With the default radius of 36, the fade distance of 220 is about
// six radii from the eye.
kaCVar r_ssaoMaxDistance("r_ssaoMaxDistance", "220.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"fade SSAO out past this view-space distance", 16.0f, 4096.0f);
// The maximum does double duty. With r_ssaoResolution at 0, 32 samples select full resolution
// while 31 or the default 20 run at half, so the last step upwards costs far more than one extra
// sample. If the upper bound is changed, the automatic rule and both help texts must follow it.
kaCVar r_ssaoSamples("r_ssaoSamples", "20", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"depth samples per pixel for every r_ssaoMethod (32 also selects full resolution when r_ssaoResolution is 0)",
	4.0f, 32.0f, kaCmdSystem::ArgCompletion_Integer<4, 32>);
// Value 0 is a rule and not a size. With r_ssaoSamples at 20 it yields half resolution, a quarter
// of the pixels, and at 32 full resolution. Setting 1 or 2 cuts that link, except for method 3,
// which stays at full resolution so that it can serve as a reference.
kaCVar r_ssaoResolution("r_ssaoResolution", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"SSAO resolution: 0 automatic (full at the maximum r_ssaoSamples, half below), 1 full, 2 half; r_ssaoMethod "
	"3 (the reference) is always full", 0.0f, 2.0f);
kaCVar r_ssaoMethod("r_ssaoMethod", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"ambient occlusion method when r_ssao is on: 0 SSAO (obscurance), 1 HBAO (horizon-based), 2 GTAO "
	"(ground-truth), 3 brute-force reference (developer comparison, very slow)", 0.0f, 3.0f);
// Light caught in a corner bounces several times, and a brighter surface gives more of it back: at
// an albedo of 0.3, a second bounce keeps 0.3 times 0.3, or 9 percent. Without this term, bright
// corners come out too dark. It concerns method 2 of r_ssaoMethod.
kaCVar r_ssaoMultiBounceAlbedo("r_ssaoMultiBounceAlbedo", "0.3", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"GTAO: the grey albedo classic surfaces bounce the light their occluders trap with (native PBR uses its own "
	"albedo); 0 turns multi-bounce off", 0.0f, 1.0f);
kaCVar r_motionBlurStrength("r_motionBlurStrength", "0.45", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"motion blur strength multiplier", 0.0f, 2.0f);
// Caps the blur in screen pixels, so the same number is a wider smear on a small screen than on a
// large one. It limits the radius after the strength has been applied in effect, which is why
// raising r_motionBlurStrength stops making a fast turn any blurrier beyond some point.
kaCVar r_motionBlurMaxPixels("r_motionBlurMaxPixels", "10", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"maximum motion blur radius in pixels", 0.0f, 64.0f);
kaCVar r_motionBlurSamples("r_motionBlurSamples", "8", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"number of motion blur gather samples", 1.0f, 16.0f, kaCmdSystem::ArgCompletion_Integer<1, 16>);
// The default is one sixtieth of a second. At 144 frames a second a frame lasts about 6.9 ms, so
// its motion has to be stretched about 2.4 times to span the shutter; at 30 frames a second it is
// halved. 0 selects the per-frame motion and must be tested for separately, because as a shutter
// time it would mean no blur.
kaCVar r_motionBlurShutterMsec("r_motionBlurShutterMsec", "16.667", CVAR_RENDERER | CVAR_FLOAT,
	"motion blur length as the motion over this many milliseconds, independent of frame rate; 0 = the motion "
	"between two presented frames (original behaviour)", 0.0f, 100.0f);
kaCVar r_bloom("r_bloom", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE, "enable bloom post-process");
kaCVar r_motionBlur("r_motionBlur", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"enable subtle camera motion blur post-process");
kaCVar r_ssaoDebug("r_ssaoDebug", "0", CVAR_RENDERER | CVAR_BOOL,
	"show the ambient occlusion buffer instead of the scene");
kaCVar r_motionBlurDebug("r_motionBlurDebug", "0", CVAR_RENDERER | CVAR_BOOL,
	"show the motion vectors instead of the blurred scene");
kaCVar r_motionBlurObjectVectors("r_motionBlurObjectVectors", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"include exact object motion vectors (rigid entities, skinned models and the view weapon) when r_motionBlur "
	"is enabled");

// HDR scene target and tone mapping.
kaCVar r_hdrExposure("r_hdrExposure", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"manual exposure multiplier applied after auto exposure", 0.1f, 16.0f);
kaCVar r_hdrWhitePoint("r_hdrWhitePoint", "6.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"filmic white point used by tone mapping", 1.0f, 16.0f);
// The colour controls below start at values that leave the image alone: 0 for lift and vibrance, 1
// for gamma, gain, saturation and contrast. They act when r_hdrToneMap is on, which is off by
// default, so changing one of them with tone mapping off shows nothing.
kaCVar r_hdrLift("r_hdrLift", "0.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"post-process shadow lift applied when tone mapping is enabled", -0.25f, 0.25f);
kaCVar r_hdrPostGamma("r_hdrPostGamma", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"post-process gamma curve applied when tone mapping is enabled", 0.5f, 2.5f);
kaCVar r_hdrGain("r_hdrGain", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"post-process gain applied when tone mapping is enabled", 0.5f, 2.0f);
kaCVar r_hdrVibrance("r_hdrVibrance", "0.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"post-process vibrance applied when tone mapping is enabled", -1.0f, 1.0f);
kaCVar r_hdrSaturation("r_hdrSaturation", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"post-process saturation applied when tone mapping is enabled", 0.0f, 2.0f);
kaCVar r_hdrContrast("r_hdrContrast", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"post-process contrast applied when tone mapping is enabled", 0.1f, 3.0f);
// With 1, the exposure for a frame comes from the luminance measured one frame earlier. This is
// hard to notice because adaptation is gradual anyway, while a direct readback would hold up the
// CPU until the GPU had finished the frame so far.
kaCVar r_hdrAutoExposureAsync("r_hdrAutoExposureAsync", "1", CVAR_RENDERER | CVAR_BOOL,
	"read the auto-exposure luminance sample back asynchronously with one frame of latency instead of stalling "
	"the GPU pipeline");
// Under the customary rule that exposure is the key divided by the average luminance, 0.18 gives
// an exposure of 1 for a scene averaging 0.18 and 2 for one averaging 0.09. Raising the key
// brightens the picture at any scene brightness that is not already held by a limit.
kaCVar r_hdrKeyValue("r_hdrKeyValue", "0.18", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"middle-gray key value used by HDR auto exposure", 0.01f, 1.0f);
// With the key at 0.18 and the rule of key over average, the default limits are met at average
// luminances of 0.72 (exposure 0.25) and 0.0225 (exposure 8). Outside that span the exposure stays
// put. The two ranges overlap, so keep this at or below r_hdrMaxExposure when changing either.
kaCVar r_hdrMinExposure("r_hdrMinExposure", "0.25", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"minimum auto-exposure multiplier", 0.01f, 16.0f);
kaCVar r_hdrMaxExposure("r_hdrMaxExposure", "8.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"maximum auto-exposure multiplier", 0.01f, 32.0f);
// Brightening and darkening have separate speeds, and the default for brightening is twice the one
// for darkening. The one to use follows from the direction the exposure moves in and not from the
// scene: walking into a dark room raises the exposure, so this one applies.
kaCVar r_hdrAdaptUpSpeed("r_hdrAdaptUpSpeed", "3.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"adaptation speed when exposure needs to brighten", 0.01f, 16.0f);
kaCVar r_hdrAdaptDownSpeed("r_hdrAdaptDownSpeed", "1.5", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"adaptation speed when exposure needs to darken", 0.01f, 16.0f);
kaCVar r_hdrHighlightDesaturation("r_hdrHighlightDesaturation", "0.35", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"desaturate tone-mapped highlights before the final clamp", 0.0f, 1.0f);
kaCVar r_hdrGamutCompression("r_hdrGamutCompression", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"compress saturated highlights before the final clamp", 0.0f, 4.0f);
kaCVar r_hdrSRGB("r_hdrSRGB", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"experimental final framebuffer sRGB conversion path; disabled by default until the full renderer is "
	"linearized");
// The heatmap shows values before the tone curve squeezes them into the display range, which makes
// it the view for telling overbright input from a badly set curve. The second view uses the
// logarithm, so that dark and bright areas differing by factors of a hundred can be seen side by
// side.
kaCVar r_hdrDebugView("r_hdrDebugView", "0", CVAR_RENDERER | CVAR_INTEGER,
	"HDR debug view: 0 = off, 1 = pre-tonemap heatmap, 2 = log-luminance grayscale", 0.0f, 2.0f);
kaCVar r_hdrSceneTarget("r_hdrSceneTarget", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"render the scene into a high dynamic range target");
kaCVar r_hdrToneMap("r_hdrToneMap", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"enable filmic tone mapping and color correction pass");
kaCVar r_hdrAutoExposure("r_hdrAutoExposure", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"adapt exposure to the scene's average luminance");
kaCVar r_hdrSRGBTextures("r_hdrSRGBTextures", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"experimental: sample colour textures as sRGB");

// Special effects, stylised shading and particles.
kaCVar r_forceSpecialEffects("r_forceSpecialEffects", "0", CVAR_RENDERER | CVAR_INTEGER,
	"force legacy special-effect bitmask for debugging (1=blur, 2=AL, 3=both)", 0.0f, 3.0f);
// Blends the finished effect with the plain image, so 0 hides the scanlines, mask and curvature
// whatever their own strengths are. When one of those settings seems dead, check this and r_crt
// first.
kaCVar r_crtAmount("r_crtAmount", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"overall blend amount for the CRT monitor post-process", 0.0f, 1.0f);
kaCVar r_crtScanlineStrength("r_crtScanlineStrength", "0.55", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"scanline intensity for the CRT monitor post-process", 0.0f, 1.0f);
kaCVar r_crtMaskStrength("r_crtMaskStrength", "0.35", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"phosphor mask intensity for the CRT monitor post-process", 0.0f, 1.0f);
kaCVar r_crtCurvature("r_crtCurvature", "0.01", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"screen curvature amount for the CRT monitor post-process", 0.0f, 0.25f);
// Given in pixels, while r_crtCurvature is a relative amount, so the visible size of the offset
// depends on the resolution. The bound of 0.35 keeps it below half a pixel.
kaCVar r_crtChromatic("r_crtChromatic", "0.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"optional channel convergence offset in pixel units for the CRT monitor post-process", 0.0f, 0.35f);
// 0 is the neutral value for the warp and the blur, and r_underwater has to be on for any of them
// to show. r_underwaterVisibility is different: it multiplies a distance, so its neutral value is
// 1.
kaCVar r_underwaterWarp("r_underwaterWarp", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"refraction strength of the underwater view, 0 disables the warp", 0.0f, 4.0f);
kaCVar r_underwaterBlur("r_underwaterBlur", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"soft focus strength of the underwater view, 0 keeps the image sharp", 0.0f, 4.0f);
kaCVar r_underwaterEdgeSoften("r_underwaterEdgeSoften", "0.8", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"how much the underwater view loses focus toward its edges - a soft focus mask, it never darkens the image",
	0.0f, 2.0f);
kaCVar r_underwaterCaustics("r_underwaterCaustics", "0.06", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"strength of the moving light pattern in the underwater view", 0.0f, 0.5f);
kaCVar r_underwaterBloom("r_underwaterBloom", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"halo suspended particulate throws around lights underwater", 0.0f, 4.0f);
kaCVar r_underwaterAberration("r_underwaterAberration", "0.35", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"channel separation toward the edges of the underwater view", 0.0f, 4.0f);
kaCVar r_underwaterParticles("r_underwaterParticles", "0.25", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"marine snow drifting past the underwater view", 0.0f, 2.0f);
// A multiplier on a distance: at 2.0 a liquid that fogs out at 500 units does so at 1000. The
// lower bound is above 0 because fog density is normally the inverse of the distance, and a
// distance of 0 would have no inverse.
kaCVar r_underwaterVisibility("r_underwaterVisibility", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"scales how far you can see through a liquid before it fogs out", 0.01f, 8.0f);
kaCVar r_celShadingWorld("r_celShadingWorld", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"extend cel shading to BSP world geometry, adding banded lighting and screen-space edge outlines");
// Four bands divide the lighting range into steps a quarter wide, and eight into steps an eighth
// wide. At least two are needed, since a single band would give lit and unlit surfaces the same
// tone. r_celShadingBands has to be on for the number to matter.
kaCVar r_celShadingSteps("r_celShadingSteps", "4", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"number of cel lighting bands; higher values keep more intermediate tones",
	2.0f, 8.0f, kaCmdSystem::ArgCompletion_Integer<2, 8>);
kaCVar r_celShadingSoftness("r_celShadingSoftness", "0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"soften cel band boundaries as a fraction of one band; 0 keeps the classic hard step, higher values trade a "
	"little of the step for a terminator that stops crawling across curved surfaces", 0.0f, 1.0f);
// A fixed offset in world units would shrink on screen with distance. To keep a 2-pixel line, the
// shell has to be pushed out twice as far for a model at twice the distance, which is why the
// expansion is worked out anew per surface.
kaCVar r_celOutlineWidth("r_celOutlineWidth", "2.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"model cel outline width in pixels; the shell expansion is rescaled per surface so the line holds its "
	"thickness at any distance", 0.5f, 8.0f);
kaCVar r_celOutlineAlpha("r_celOutlineAlpha", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"opacity multiplier for model cel outlines", 0.0f, 1.0f);
// Untyped, because the value is four numbers in one string, so its reader parses it. The
// components run from 0 to 255, unlike the 0 to 1 of r_celOutlineAlpha, which multiplies the
// opacity: an alpha of 255 here and 0.5 there gives half opacity.
kaCVar r_celOutlineColor("r_celOutlineColor", "0 0 0 255", CVAR_RENDERER | CVAR_ARCHIVE,
	"cel outline colour as \"r g b a\" with components in 0-255");
kaCVar r_celViewWeaponOutlineWidth("r_celViewWeaponOutlineWidth", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"first-person weapon cel outline width in pixels", 0.5f, 8.0f);
kaCVar r_celViewWeaponOutlineAlpha("r_celViewWeaponOutlineAlpha", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"opacity multiplier for first-person weapon cel outlines", 0.0f, 1.0f);
kaCVar r_celShadingWorldWidth("r_celShadingWorldWidth", "2.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"screen-space radius in pixels used by world cel edge detection; larger values draw thicker outlines",
	1.0f, 8.0f);
kaCVar r_celShadingWorldAlpha("r_celShadingWorldAlpha", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"opacity of world cel outline edges", 0.0f, 1.0f);
// Scales with distance, because neighbouring pixels cover more depth the further away a surface
// is. At 1000 units the default asks for a step of 1.5 units before it draws an edge, and at 100
// units for 0.15. A fixed threshold would draw false lines across distant floors or miss small
// steps close by.
kaCVar r_celShadingWorldDepthThreshold("r_celShadingWorldDepthThreshold", "0.0015", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"world cel silhouette sensitivity as a fraction of view distance; lower values catch more subtle depth steps",
	0.0001f, 0.02f);
// Complements the depth test: where two walls meet in a corner, their depths agree along the seam,
// so the depth threshold finds no step there and the change of normal does. 0 switches the crease
// lines off; it does not make the test infinitely sensitive.
kaCVar r_celShadingWorldNormalThreshold("r_celShadingWorldNormalThreshold", "0.4", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"world cel crease sensitivity for corners that share a depth; 0 disables interior crease lines", 0.0f, 1.0f);
kaCVar r_celShadingWorldDebug("r_celShadingWorldDebug", "0", CVAR_RENDERER | CVAR_BOOL,
	"draw the world cel edge mask over a flat background instead of compositing it");
// Refraction reads the scene at a shifted position, and that position may belong to something
// nearer than the haze, which would smear the weapon's colour into the air behind it. Comparing
// depths catches this, and falling back to the undistorted pixel avoids a hole.
kaCVar r_heatHazeDepthReject("r_heatHazeDepthReject", "1", CVAR_RENDERER | CVAR_BOOL,
	"keep heat haze from refracting the first-person weapon and other geometry in front of the haze: a refracted "
	"sample nearer than the haze reads the undistorted pixel instead");
// With a linear fade over 64 units, a particle pixel 16 units in front of a wall is drawn at a
// quarter of its opacity. The range starts at 1 because the distance is normally a divisor, and
// because a span of zero would bring the hard edge back.
kaCVar r_softParticleFadeDistance("r_softParticleFadeDistance", "64", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"world-unit distance over which r_softParticles fades particle intersections", 1.0f, 512.0f);
kaCVar r_crt("r_crt", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE, "CRT screen effect");
kaCVar r_celShading("r_celShading", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"cel shading of models: banded lighting and outlines");
kaCVar r_underwater("r_underwater", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"underwater view effects while the view is inside a liquid");
kaCVar r_celShadingBands("r_celShadingBands", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"quantise cel lighting into r_celShadingSteps bands");
kaCVar r_celShadingSpecular("r_celShadingSpecular", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"hard-edged specular highlight under cel shading");
kaCVar r_celViewWeapon("r_celViewWeapon", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"allow cel shading and outlines on the first-person weapon");
kaCVar r_celOutline("r_celOutline", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"draw outlines around cel shaded models");
kaCVar r_softParticles("r_softParticles", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"fade particles where they meet solid geometry");

// Shadow maps.
kaCVar r_shadowMapCharacterSelfShadow("r_shadowMapCharacterSelfShadow", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"under shadow-mapped lights, animated characters shadow themselves, each other and props although their "
	"materials say noSelfShadow; 0 keeps the original rule");
kaCVar r_shadowMapTranslucentDensity("r_shadowMapTranslucentDensity", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"density scale applied when resolving translucent shadow moments", 0.0f, 8.0f);
kaCVar r_shadowMapTranslucentMinAlpha("r_shadowMapTranslucentMinAlpha", "0.02", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"minimum per-stage alpha considered by translucent shadow moments", 0.0f, 1.0f);
// Level 2 joins the decisions of the planner, the ARB2 path and the modern path for the same
// light, which is what to read when the paths disagree. Output is spaced by
// r_shadowMapReportInterval, so a decision that lasts a single frame can fall between two reports.
kaCVar r_shadowMapReport("r_shadowMapReport", "0", CVAR_RENDERER | CVAR_INTEGER,
	"shadow-map diagnostics: 0 = off, 1 = per-view summary, 2 = per-light joined planner/ARB2/modern decisions, "
	"3 = verbose receiver-submit decisions", 0.0f, 3.0f);
kaCVar r_shadowMapReportInterval("r_shadowMapReportInterval", "30", CVAR_RENDERER | CVAR_INTEGER,
	"frames between shadow-map diagnostic reports when r_shadowMapReport is enabled", 1.0f, 3600.0f);
// The values order two alternatives to rendering fresh maps. 1 tries a cached map first and then
// stencil, while 2 goes to stencil first. Both are preferences: when stencil cannot reproduce a
// shadow, the map is rendered anyway, so a subview may still cost map passes at 2.
kaCVar r_shadowMapSubviewPolicy("r_shadowMapSubviewPolicy", "1", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"shadow maps in mirror/remote subviews: 0 = render like main views, 1 = prefer cache then stencil, 2 = "
	"prefer stencil; required maps override when stencil cannot preserve the shadow", 0.0f, 2.0f);
// Hardware comparison returns the outcome of the depth test and not the depth itself. PCSS needs
// the depth, to estimate how far away the blocker is, so the two exclude each other. As
// r_shadowMapFilterMode defaults to 2, the default of 1 here comes into play when that mode is
// changed or unavailable.
kaCVar r_shadowMapDepthCompare("r_shadowMapDepthCompare", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use hardware comparison sampling for projected depth shadow maps when supported; PCSS-lite "
	"(r_shadowMapFilterMode 2) implies the manual path");
kaCVar r_shadowMapTexelBiasScale("r_shadowMapTexelBiasScale", "0.45", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"texel-aware receiver bias scale for projected and point shadow maps", 0.0f, 8.0f);
// A texel covers more world space the further it is from the light. A cube face spans 90 degrees,
// so at 256 units it is 512 units wide, and with 512 texels one texel, and hence an offset of 1.0,
// is one unit. At 1024 units it is four units, which is where the world-unit cap for point lights
// begins to matter.
kaCVar r_shadowMapNormalOffsetScale("r_shadowMapNormalOffsetScale", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"normal-offset shadow bias in shadow texels; reduces slope acne but excessive values can move contact edges "
	"(point-light use is bounded by r_shadowMapPointMaxWorldBias)", 0.0f, 8.0f);
// For a source far outside its volume, the near and far ends of that volume can have rather
// different texel sizes. Using the size at the far end for all receivers pushes the nearer ones
// too far along their normals and detaches shadows from their casters. The receiver's own distance
// avoids this.
kaCVar r_shadowMapDistantNormalOffsetDepth("r_shadowMapDistantNormalOffsetDepth", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"distant point lights (a source far outside its volume, such as outdoor sunlight) size each receiver's "
	"normal offset by the shadow texel at its distance from the source; 0 sizes it for the far end of the light "
	"volume");
// Which faces go into the map decides where errors show. Near faces put the stored depth on the
// lit surface, so acne must be held off by bias; faces turned away put it on the far side, where
// bias matters less but thin casters can leak. Open geometry lacks one of the two sides, which is
// why the automatic mode treats it apart from sealed hulls.
kaCVar r_shadowMapCasterCulling("r_shadowMapCasterCulling", "2", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"shadow caster face culling: 0 = always two-sided, 1 = force material-oriented near faces, 2 = automatic "
	"(near faces for sealed hulls outside the light, the faces a stencil volume is built from for open geometry: "
	"those turned away from the light), 3 = the faces turned away from the light for every caster, 4 = the "
	"earlier automatic mode (near faces for sealed hulls, two-sided for everything else)",
	0.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<0, 4>);
// Four budgets are named, but the range and completion let through the numbers between them as
// well, such as 7. Code that picks a kernel therefore has to map the value to a supported one
// instead of using it as a direct match.
kaCVar r_shadowMapFilterTaps("r_shadowMapFilterTaps", "9", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"projected-light PCF tap budget: 1, 5, 9, or 13", 1.0f, 13.0f, kaCmdSystem::ArgCompletion_Integer<1, 13>);
kaCVar r_shadowMapPointFilterTaps("r_shadowMapPointFilterTaps", "9", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"point-light PCF tap budget: 1, 5, 9, or 13", 1.0f, 13.0f, kaCmdSystem::ArgCompletion_Integer<1, 13>);
// Mode 2 depends on raw depth being readable, so the mode in effect can be lower than the one set.
// The radii come from r_shadowMapFilterRadius for plain PCF and from the r_shadowMapPCSS settings
// for mode 2, so tuning the former may show little while mode 2 is active.
kaCVar r_shadowMapFilterMode("r_shadowMapFilterMode", "2", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"projected-light shadow filter mode: 0 = fixed PCF, 1 = stable rotated Poisson, 2 = PCSS-lite when raw depth "
	"is available", 0.0f, 2.0f);
// Stops at 1 where the projected variant goes up to 2, because there is no PCSS mode for point
// lights. Copying a value of 2 over from r_shadowMapFilterMode would leave this range.
kaCVar r_shadowMapPointFilterMode("r_shadowMapPointFilterMode", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"point-light shadow filter mode: 0 = fixed PCF, 1 = stable rotated Poisson", 0.0f, 1.0f);
// Filter radii are counted in texels, so a light with coarse texels gets a blur that is wide in
// world units. With the default of 0.35, a radius of 2.0 texels becomes 0.7 for such lights.
kaCVar r_shadowMapDistantFilterScale("r_shadowMapDistantFilterScale", "0.35", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"scale projected PCF and PCSS radii for parallel/global sky lights whose shadow texels cover more world space",
	0.0f, 1.0f);
kaCVar r_shadowMapPCSSLightRadius("r_shadowMapPCSSLightRadius", "4.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"projected PCSS-lite blocker search radius in shadow texels", 0.0f, 16.0f);
// r_shadowMapPCSSLightRadius sets how far to look for blockers, and this caps the blur that
// follows from what was found. Without the cap, a receiver far behind its blocker would get a very
// wide filter, and a fixed number of taps spread over it would show as separate dots.
kaCVar r_shadowMapPCSSMaxRadius("r_shadowMapPCSSMaxRadius", "8.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"projected PCSS-lite maximum filter radius in shadow texels", 0.0f, 16.0f);
// The two step sizes follow from the formats. A 16-bit float has 10 stored mantissa bits, so just
// below 1.0 its values are 2 to the power -11 apart, or 4.9e-4, while 1.5e-5 is 2 to the power
// -16. A float's steps get finer towards 0, so the loss is worst near the far end of the light.
kaCVar r_shadowMapPointHighPrecision("r_shadowMapPointHighPrecision", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"store point-light shadow depth in an fp16 color cubemap instead of packed RGBA8 depth. The packed path "
	"quantizes finer (1.5e-5 vs 4.9e-4 near the far envelope) at half the memory, and the default "
	"hardware-compare path samples the depth cubemap directly, so this only affects the manual fallback. OpenGL "
	"only: the Vulkan backend always stores native depth, which quantizes finer than either colour format");
kaCVar r_shadowMapPointLights("r_shadowMapPointLights", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"shadow-map point lights when r_useShadowMap is enabled; disabled falls back to stencil shadows for point "
	"lights. Point lights are the dominant light class in Tharn 4 content, so disabling this makes "
	"r_useShadowMap nearly a no-op");
// Cost grows with the square and six times over: 512 by 512 by 6 is about 1.6 million texels,
// which at four bytes is 6 MiB for depth alone. 1024 takes four times that, so the
// r_shadowMapPointCacheMegs budget then holds a quarter as many cubes.
kaCVar r_shadowMapPointSize("r_shadowMapPointSize", "512", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"point-light cube face resolution; separate from r_shadowMapSize because a cube costs six faces of "
	"color+depth storage per cached light", 128.0f, 2048.0f, kaCmdSystem::ArgCompletion_Integer<128, 2048>);
// At 4096 with cells of the default 1024, the atlas holds 4 by 4, or 16 cells. A cascaded light
// takes a 2 by 2 block, so four of them fill it. Doubling r_shadowMapSize without enlarging the
// atlas cuts this to 4 cells, or one cascaded light.
kaCVar r_shadowMapAtlasSize("r_shadowMapAtlasSize", "4096", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"edge size of the shared projected-light shadow atlas; cached lights occupy r_shadowMapSize-sized cells "
	"inside it (CSM lights use a 2x2 cell block)",
	2048.0f, 16384.0f, kaCmdSystem::ArgCompletion_Integer<2048, 16384>);
kaCVar r_shadowMapPointDepthCompare("r_shadowMapPointDepthCompare", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use hardware comparison sampling for point-light depth cubemaps when GLSL 1.30 support is available");
// With four bytes each for colour and depth, dropping the colour cube halves the memory, and that
// doubles how many cubes fit in the cache budget. The colour cube is the form the manual
// comparison reads, so it has to exist wherever hardware comparison is not used.
kaCVar r_shadowMapPointDepthOnly("r_shadowMapPointDepthOnly", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"OpenGL: keep point-light shadow cubes as depth only while nothing samples their packed colour cube, which "
	"halves their memory. The colour cube returns by itself without hardware compare, under the modern "
	"renderers, the shared interaction stream or the debug overlay; 0 always keeps it");
kaCVar r_shadowMapStableAlphaHash("r_shadowMapStableAlphaHash", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"seed shadow-map hashed alpha from stable world coordinates instead of screen-space fragments");
// 0 stands for no limit, so code has to test for it before comparing a count with it; taken
// literally it would forbid all passes. The count is per view, so a frame with a main view and a
// mirror can render up to twice the number.
kaCVar r_shadowMapMaxUpdatesPerView("r_shadowMapMaxUpdatesPerView", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"maximum shadow-map passes rendered per backend view, 0 = unlimited",
	0.0f, 1024.0f, kaCmdSystem::ArgCompletion_Integer<0, 1024>);
// The decision is made before the map is rendered, so a failed map pass has no volumes to fall
// back on in that same frame. They return on the next one, which is why a failure can show as a
// single frame with that light's shadows missing. r_shadowMapStencilFallbackViews decides how long
// the volumes then stay.
kaCVar r_shadowMapSkipStencilShadows("r_shadowMapSkipStencilShadows", "1", CVAR_RENDERER | CVAR_BOOL,
	"skip stencil shadow volume generation and linking for lights that will render shadow maps; a light that "
	"fails a shadow-map pass restores its volumes on the next frame");
// If the last moving caster leaves in frame 100, the default of 2 holds off reuse through frames
// 101 and 102. Without the wait, a caster flickering at the edge of the light would switch between
// cached and fresh maps from frame to frame. A larger value renders more frames than needed.
kaCVar r_shadowMapStaticHysteresisFrames("r_shadowMapStaticHysteresisFrames", "2", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"frames to wait after dynamic casters disappear before static shadow-map reuse",
	0.0f, 120.0f, kaCmdSystem::ArgCompletion_Integer<0, 120>);
// Counted in frames and not in time: 120 is two seconds at 60 frames a second and less than one at
// 144. Expiry is permitted after that, not forced, so a slot can keep its map for longer when
// nothing else needs it.
kaCVar r_shadowMapResidentFrames("r_shadowMapResidentFrames", "120", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"frames a resident static shadow map may remain unused before its cache slot can be expired",
	1.0f, 3600.0f, kaCmdSystem::ArgCompletion_Integer<1, 3600>);
// The budget is an area and not a count of maps. At the default of 8 with 1024 maps, a map cut
// down to 512 uses a quarter of a full one, so up to 32 such maps fit in the same memory. On
// OpenGL, r_shadowMapAtlasSize is the limit to raise instead.
kaCVar r_shadowMapProjectedCacheSize("r_shadowMapProjectedCacheSize", "8", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"how many full-size (r_shadowMapSize) static projected-light shadow maps the cache keeps; a map cut down for "
	"a crowded view takes its share of one, and 0 turns the cache off. Bounds the cache's memory on Vulkan; "
	"OpenGL caches into the atlas, which is its bound", 0.0f, 16.0f, kaCmdSystem::ArgCompletion_Integer<0, 16>);
// Two limits apply, and the smaller one wins. At 512 per face with four bytes of depth a cube
// takes 6 MiB, so 64 slots need 384 MiB and fit in the default 512. If a colour cube doubles that
// to 12 MiB, about 42 slots fit and the rest stay unused.
kaCVar r_shadowMapPointCacheSize("r_shadowMapPointCacheSize", "64", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"static point-light cubemap cache slots; a dense Tharn 4 view lights forty point lights at once, and one "
	"without a slot re-renders its cube every frame. r_shadowMapPointCacheMegs bounds the memory the slots may "
	"take", 0.0f, 96.0f, kaCmdSystem::ArgCompletion_Integer<0, 96>);
// Counts views, so a light seen in the main view and in a mirror can use up more than one per
// frame. A new failure starts the wait over. 0 is the cautious end and not the short one: the
// volumes are then built for the rest of the level.
kaCVar r_shadowMapStencilFallbackViews("r_shadowMapStencilFallbackViews", "240", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"views a light whose shadow map failed goes through without another failure before it stops building stencil "
	"volumes for its fallback again; 0 keeps building them for the rest of the level", 0.0f, 100000.0f);
// The floor of twelve slots takes precedence over the budget. With 2048 faces and four bytes a
// texel, one cube takes 96 MiB, so twelve come to 1152 MiB although the default allows 512. On
// Vulkan, plan for twice the figure, as the scratch cubes get the same amount again.
kaCVar r_shadowMapPointCacheMegs("r_shadowMapPointCacheMegs", "512", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"video memory the static point-light cubemap cache may fill, in MiB: slots beyond it stay unused, except "
	"that the first twelve are always available. Vulkan allows the scratch cubes of a view (uncached and "
	"composed point lights) the same figure again", 64.0f, 8192.0f);
// The conditions serve to ensure that a cached cutout looks the same in later frames. A register
// that changes with time, a video image or a deform would move the holes, and the cached shadow
// would then show a stale shape.
kaCVar r_shadowMapStaticCutouts("r_shadowMapStaticCutouts", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"cache cutout (alpha-tested) shadow casters with the static shadow depth when their coverage cannot change: "
	"constant material registers, ordinary alpha images, no deform. 0 draws every cutout caster every view, over "
	"the cached depth");
// The cached cube itself must stay free of moving casters, or they would leave their shadows
// behind in later frames. Drawing into a copy keeps it clean, and the price is the copy instead of
// redrawing the still scenery on six faces.
kaCVar r_shadowMapPointCompose("r_shadowMapPointCompose", "1", CVAR_RENDERER | CVAR_BOOL,
	"draw a point light's moving and cutout casters over a copy of its cached static cube instead of "
	"re-rendering all six faces every view; 0 restores the full re-render for comparison");
kaCVar r_shadowMapPointLayered("r_shadowMapPointLayered", "1", CVAR_RENDERER | CVAR_BOOL,
	"OpenGL: draw the six faces of a point-light shadow cube into one layered target, the vertex shader choosing "
	"each face (ARB_shader_viewport_layer_array or AMD_vertex_shader_layer), so a cube costs one render-target "
	"switch instead of six; 0 attaches each face in turn for comparison");
// -1 means inherit, because 0 is a legitimate radius that asks for no blur. Testing for a value
// below 0 is needed before using it; passing -1 on as a radius would mirror the sample offsets
// instead of inheriting anything.
kaCVar r_shadowMapTranslucentFilterRadius("r_shadowMapTranslucentFilterRadius", "-1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"translucent shadow moment filter radius in texels, -1 = inherit opaque shadow radius", -1.0f, 8.0f);
// Moment shadows usually estimate light as variance / (variance + d * d), with d the depth past
// the occluder. At d = 0 and no variance that is 0 / 0, hence a floor above zero. With the default
// of 0.00001 and d = 0.01 the result is about 0.09, so a larger floor lightens shadows close to
// their caster.
kaCVar r_shadowMapTranslucentMinVariance("r_shadowMapTranslucentMinVariance", "0.00001", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"minimum variance used when resolving translucent shadow moments", 0.000001f, 0.01f);
kaCVar r_shadowMapTranslucentBleedReduction("r_shadowMapTranslucentBleedReduction", "0.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"light-bleed reduction applied to translucent shadow moment resolve", 0.0f, 0.95f);
// Waiting for the GPU around a pass makes its time exact but removes the overlap between CPU and
// GPU, so the frame rate measured meanwhile is not representative. r_shadowMapGpuTimerQueries
// gives figures without that wait.
kaCVar r_shadowMapGpuSyncTimings("r_shadowMapGpuSyncTimings", "0", CVAR_RENDERER | CVAR_BOOL,
	"diagnostic-only: glFinish around shadow-map passes to report GPU-synchronized milliseconds");
kaCVar r_shadowMapSize("r_shadowMapSize", "1024", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"square resolution for the simple projected-light shadow map", 128.0f, 4096.0f);
kaCVar r_shadowMapBias("r_shadowMapBias", "0.00016", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"constant receiver depth bias for projected shadow maps", 0.0f, 0.05f);
kaCVar r_shadowMapNormalBias("r_shadowMapNormalBias", "0.00075", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"geometric normal bias added on sloped projected-light receivers", 0.0f, 0.05f);
kaCVar r_shadowMapPointBias("r_shadowMapPointBias", "0.00010", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"constant receiver depth bias for point-light shadow maps", 0.0f, 0.05f);
kaCVar r_shadowMapPointNormalBias("r_shadowMapPointNormalBias", "0.0010", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"geometric normal bias added on sloped point-light receivers", 0.0f, 0.05f);
// Limits the bias and the normal offset together, in world units, while the settings it caps are
// in depth fractions or texels. 0 removes the cap and does not remove the bias; set the bias
// variables to 0 for that.
kaCVar r_shadowMapPointMaxWorldBias("r_shadowMapPointMaxWorldBias", "4.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"maximum combined point-shadow receiver depth bias and normal offset at the padded far envelope, in world "
	"units; 0 disables the cap", 0.0f, 64.0f);
kaCVar r_shadowMapFilterRadius("r_shadowMapFilterRadius", "2.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"projected-light PCF radius in texels for the simple shadow-map path", 0.0f, 8.0f);
kaCVar r_shadowMapPointFilterRadius("r_shadowMapPointFilterRadius", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"point-light PCF radius in texels for the simple shadow-map path", 0.0f, 8.0f);
kaCVar r_shadowMapProjectionPad("r_shadowMapProjectionPad", "0.15", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"normalized padding applied around projected-light shadow-map coverage", 0.0f, 1.0f);
// When r_shadowMapCascadeFarMap is on, the last cascade covers the whole light, so the default of
// 4 leaves three that are fitted to the view within r_shadowMapCascadeDistance.
kaCVar r_shadowMapCascadeCount("r_shadowMapCascadeCount", "4", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"number of projected-light cascades when r_shadowMapCSM is enabled",
	1.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<1, 4>);
kaCVar r_shadowMapCascadeDistance("r_shadowMapCascadeDistance", "1536", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"camera-space distance covered by the cropped projected-light cascades", 64.0f, 8192.0f);
// For four cascades between 3 and 1536 units, an even split puts the first boundary at about 386,
// and a logarithmic one at about 14, since 1536 / 3 is 512 and its fourth root is about 4.76. The
// even split wastes detail near the eye and the logarithmic one crowds it there, hence a mix.
kaCVar r_shadowMapCascadeLambda("r_shadowMapCascadeLambda", "0.75", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"blend factor between uniform and logarithmic projected-light cascade splits", 0.0f, 1.0f);
// A fraction of the cascade's own length: a cascade from 400 to 1000 units with 0.15 blends over
// its last 90 units, from 910 on. Within the band both cascades are sampled, so a wide blend costs
// time, while 0 can leave a visible line where the resolution changes.
kaCVar r_shadowMapCascadeBlend("r_shadowMapCascadeBlend", "0.15", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"fraction of each projected-light cascade range used to blend into the next cascade", 0.0f, 0.5f);
kaCVar r_shadowMapDebugOverlay("r_shadowMapDebugOverlay", "0", CVAR_RENDERER | CVAR_INTEGER,
	"shadow-map overlay: 0 = off, 1 = show the selected shadow map as a top-left mini-map with stats", 0.0f, 1.0f);
// Modes 1 to 7 and 12 to 14 show an internal value, while 8 to 11 switch one part off and leave
// the shadow visible. The second kind helps to find which part causes an artefact: if acne appears
// at 8, the bias was what held it back.
kaCVar r_shadowMapDebugMode("r_shadowMapDebugMode", "0", CVAR_RENDERER | CVAR_INTEGER,
	"projected shadow-map debug mode: 0 = off, 1 = atlas UV/depth, 2 = cascade index, 3 = projected UV, 4 = "
	"projected depth, 5 = projected w, 6 = invalid mask, 7 = bias heatmap, 8 = bias off, 9 = PCF off, 10 = "
	"caster offset off, 11 = receiver-plane bias off, 12 = compare-depth delta, 13 = receiver eligibility, 14 = "
	"receiver fallback reason", 0.0f, 14.0f, kaCmdSystem::ArgCompletion_Integer<0, 14>);
kaCVar r_shadowMapCascadeStabilize("r_shadowMapCascadeStabilize", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"snap projected-light cascade bounds to texels to reduce shimmering");
// Works for the last cascade because, as the light's whole map, it does not follow the camera. The
// cascades fitted to the view change as the view moves, so a kept copy of them would be out of
// date.
kaCVar r_shadowMapCascadeFarCache("r_shadowMapCascadeFarCache", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"OpenGL: keep the whole-light cascade's still scenery between frames and draw only moving casters over it; 0 "
	"redraws it with the other cascades every frame");
kaCVar r_shadowMapCascadeFarMap("r_shadowMapCascadeFarMap", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"the last cascade holds the light's whole shadow map, so shadows continue past r_shadowMapCascadeDistance; 0 "
	"fits every cascade to the view and leaves receivers past the reach unshadowed");
// At 1.25 a light reaching 400 units gets a map that covers 500. The margin keeps receivers at the
// very edge away from the end of the depth range, where bias could push a comparison past it.
// Raising it spreads the same depth steps over a longer distance.
kaCVar r_shadowMapPointFarScale("r_shadowMapPointFarScale", "1.25", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"padding multiplier applied to point-light shadow-map range", 1.0f, 4.0f);
// The factor multiplies the polygon's depth slope, and r_shadowMapPolygonOffset adds a fixed
// number of the smallest depth steps, as in the usual polygon offset. Steep casters are thus
// governed by this one and those facing the light by the other.
kaCVar r_shadowMapPolygonFactor("r_shadowMapPolygonFactor", "0.25", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"slope-scale depth bias used when rendering shadow-map casters", 0.0f, 16.0f);
kaCVar r_shadowMapPolygonOffset("r_shadowMapPolygonOffset", "0.5", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"constant depth bias used when rendering shadow-map casters", 0.0f, 64.0f);
// The master switch for the r_shadowMap settings; they can be changed while it is 0 but stay
// without visible effect. Even when it is on, a light can still fall back to stencil, so the
// stencil settings below remain relevant.
kaCVar r_useShadowMap("r_useShadowMap", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use shadow maps instead of stencil shadows");
kaCVar r_shadowMapCSM("r_shadowMapCSM", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"cascaded shadow maps for projected lights");
kaCVar r_shadowMapTranslucentMoments("r_shadowMapTranslucentMoments", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"translucent casters tint and thin shadow-map shadows through moment maps");
kaCVar r_shadowMapReceiverPlaneBias("r_shadowMapReceiverPlaneBias", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"receiver-plane depth bias for projected shadow maps");
kaCVar r_shadowMapCacheCSM("r_shadowMapCacheCSM", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"cache the static cascades of cascaded shadow maps");
kaCVar r_shadowMapHashedAlpha("r_shadowMapHashedAlpha", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"hashed alpha testing for shadow casters with alpha-tested materials");
kaCVar r_shadowMapCustomGLSLReceiverWrapper("r_shadowMapCustomGLSLReceiverWrapper", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"let surfaces with authored GLSL programs receive shadow-map shadows");
kaCVar r_shadowMapTranslucentReceivers("r_shadowMapTranslucentReceivers", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"translucent surfaces receive shadow-map shadows");
kaCVar r_shadowMapConservativeCasters("r_shadowMapConservativeCasters", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"keep casters whose shadow may reach the view even when they are outside it");
kaCVar r_shadowMapProjectedCSM("r_shadowMapProjectedCSM", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"cascade the shadow maps of large projected lights");
kaCVar r_shadowMapStaticCache("r_shadowMapStaticCache", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"reuse the shadow maps of lights whose casters did not move");
kaCVar r_shadowMapModernStrict("r_shadowMapModernStrict", "0", CVAR_RENDERER | CVAR_BOOL,
	"diagnostic: fail instead of falling back when the modern shadow path cannot draw a light");
kaCVar r_shadowMapCacheMovingLights("r_shadowMapCacheMovingLights", "0", CVAR_RENDERER | CVAR_BOOL,
	"also cache the shadow maps of moving lights");
kaCVar r_shadowMapGpuTimerQueries("r_shadowMapGpuTimerQueries", "1", CVAR_RENDERER | CVAR_BOOL,
	"use non-blocking GL timer queries for shadow-map GPU diagnostics when available");

// Stencil shadow volumes.
kaCVar r_lod_shadows_percent("r_lod_shadows_percent", "0.01", CVAR_RENDERER | CVAR_FLOAT,
	"screen-coverage threshold for keeping interaction shadows active", 0.0f, 1.0f);
// Works with r_shadowPolygonFactor, which is 0 by default, so the whole bias is this constant and
// does not grow with slope. Negative values pull the volumes towards the viewer in the depth test.
kaCVar r_shadowPolygonOffset("r_shadowPolygonOffset", "-1", CVAR_RENDERER | CVAR_FLOAT,
	"bias value added to depth test for stencil shadow drawing");
kaCVar r_shadowPolygonFactor("r_shadowPolygonFactor", "0", CVAR_RENDERER | CVAR_FLOAT,
	"scale value for stencil shadow drawing");
kaCVar r_lightSourceRadius("r_lightSourceRadius", "0", CVAR_RENDERER | CVAR_FLOAT, "for soft-shadow sampling");
// Caps close a shadow volume at its ends. They are needed when the view can be inside the volume
// and are wasted fill when it is outside. Value 2 drops them regardless, so wrong shadows are to
// be expected with the eye inside a volume.
kaCVar r_useExternalShadows("r_useExternalShadows", "1", CVAR_RENDERER | CVAR_INTEGER,
	"1 = skip drawing caps when outside the light volume, 2 = force to no caps for testing", 0.0f, 2.0f);
kaCVar r_useSilRemap("r_useSilRemap", "1", CVAR_RENDERER | CVAR_BOOL,
	"shadow silhouettes treat vertexes at the same position as one, whatever their texture coordinates");
kaCVar r_useShadowProjectedCull("r_useShadowProjectedCull", "1", CVAR_RENDERER | CVAR_BOOL,
	"drop triangles outside the light volume before building their shadows");
kaCVar r_useShadowVertexProgram("r_useShadowVertexProgram", "1", CVAR_RENDERER | CVAR_BOOL,
	"project shadow volumes in a vertex program where the device can");
kaCVar r_useTurboShadow("r_useTurboShadow", "1", CVAR_RENDERER | CVAR_BOOL,
	"project dynamic shadow volumes to infinity with the W coordinate");
kaCVar r_useTwoSidedStencil("r_useTwoSidedStencil", "1", CVAR_RENDERER | CVAR_BOOL,
	"draw stencil shadow volumes in one pass with separate front and back operations");
// The threshold r_lod_shadows_percent is a fraction despite its name, as its range of 0 to 1
// shows. The default 0.01 is one percent of the screen, about 20,700 pixels at 1920 by 1080;
// entering 1 would ask for full coverage and drop nearly all such shadows.
kaCVar r_lod_shadows("r_lod_shadows", "1", CVAR_RENDERER | CVAR_BOOL,
	"skip interaction shadows of entities that cover less than r_lod_shadows_percent of the screen");
kaCVar r_useShadowCulling("r_useShadowCulling", "1", CVAR_RENDERER | CVAR_BOOL,
	"cull the shadows of lights that are only partly visible");
kaCVar r_useOptimizedShadows("r_useOptimizedShadows", "1", CVAR_RENDERER | CVAR_BOOL,
	"use the static shadow volumes the map compiler built");
kaCVar r_useDepthBoundsTest("r_useDepthBoundsTest", "1", CVAR_RENDERER | CVAR_BOOL,
	"limit shadow volume fill with the depth bounds test");
kaCVar r_useShadowSurfaceScissor("r_useShadowSurfaceScissor", "0", CVAR_RENDERER | CVAR_BOOL,
	"scissor shadow volumes by the rectangle of the surfaces they shadow");
kaCVar r_stencilTranslucentShadows("r_stencilTranslucentShadows", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"translucent surfaces receive stencil shadows");
kaCVar r_shadows("r_shadows", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE, "enable shadows");

// Light grid.
kaCVar r_forceAmbient("r_forceAmbient", "0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"force ambient lighting level", 0.0f, 1.0f);
kaCVar r_lightGridIntensity("r_lightGridIntensity", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"scales baked light-grid indirect diffuse contribution", 0.0f, 16.0f);
// Keeps a probe that counts as almost hidden from dropping to nothing: with 0.10, a computed
// visibility of 0.02 is used as 0.10. This hides hard dark patches, while a high floor lets light
// leak through walls.
kaCVar r_lightGridVisibilityFloor("r_lightGridVisibilityFloor", "0.10", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"minimum baked light-grid probe visibility after visibility falloff", 0.0f, 1.0f);
// 1.0 passes the samples through unchanged. Taken as an exponent, 2.2 would turn a stored 0.5 into
// about 0.22, so the value has to match how the atlas was baked; otherwise all indirect light
// becomes too dark or too bright.
kaCVar r_lightGridIrradianceGamma("r_lightGridIrradianceGamma", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"decodes baked LDR light-grid atlas samples before scene-referred blending", 0.25f, 4.0f);
kaCVar r_lightGridMaxContribution("r_lightGridMaxContribution", "1.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"maximum per-channel baked light-grid contribution before bloom/HDR processing; 0 disables the cap",
	0.0f, 16.0f);
kaCVar r_lightGridReport("r_lightGridReport", "0", CVAR_RENDERER | CVAR_INTEGER,
	"print light-grid receiver statistics every N frames while enabled", 0.0f, 600.0f);
kaCVar r_lightGridDebug("r_lightGridDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"debug baked light-grid indirect pass output: 0 normal, 1 receiver coverage, 2 irradiance, 3 coverage "
	"without depth, 4 albedo diagnostic, 5 final contribution, 6 manual depth accept, 7 sampled scene depth",
	0.0f, 7.0f);
kaCVar r_lightGridDepthBiasFactor("r_lightGridDepthBiasFactor", "0", CVAR_RENDERER | CVAR_FLOAT,
	"fallback polygon offset factor for depth-tested baked light-grid overlay receivers", -64.0f, 64.0f);
kaCVar r_lightGridDepthBiasUnits("r_lightGridDepthBiasUnits", "0", CVAR_RENDERER | CVAR_FLOAT,
	"fallback polygon offset units for depth-tested baked light-grid overlay receivers", -4096.0f, 4096.0f);
// In normalised depth and not in world units, so the same tolerance covers a thin slice near the
// eye and a much thicker one far away. Too small a value makes receivers flicker, while too large
// a value lets light show on geometry behind the captured surface.
kaCVar r_lightGridDepthTolerance("r_lightGridDepthTolerance", "0.005", CVAR_RENDERER | CVAR_FLOAT,
	"normalized depth tolerance for clipping baked light-grid receivers against captured scene depth", 0.0f, 0.1f);
kaCVar r_lightGridPortalBlend("r_lightGridPortalBlend", "64", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"world-unit radius for blending indirect light grids across visible portal boundaries; 0 disables",
	0.0f, 256.0f);
// Read when textures are loaded, so a change needs vid_restart. It makes capable hardware act as
// if it lacked the formats, which lets the software decode path be tested without another machine.
// r_lightGridSoftwareDecode does the same for light-grid atlases alone and also covers DXT.
kaCVar r_useBPTC("r_useBPTC", "1", CVAR_RENDERER | CVAR_BOOL,
	"use BPTC (BC7 and BC6H) textures where the graphics support them; 0 treats the renderer as having none, so "
	"BC7 and BC6H files take the decode paths an OpenGL Mac takes. Takes effect on vid_restart");
kaCVar r_lightGridSoftwareDecode("r_lightGridSoftwareDecode", "0", CVAR_RENDERER | CVAR_BOOL,
	"decode DXT- and BC6H-compressed light-grid pack atlases in software even where the GPU samples them; "
	"renderers without S3TC (DXT) or BPTC (BC6H) always do, so 1 tests that path");
kaCVar r_lightGridPreload("r_lightGridPreload", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"preload every light-grid atlas while loading a map; 0 streams visible areas on demand, 1 avoids "
	"area-transition uploads at the cost of longer map loads and more VRAM");
// 0 turns purging off, so atlases stay for good; the smallest value that purges is 1, which is the
// most eager setting and not the mildest. A low number can cause repeated uploads when the view
// moves back and forth between areas. At 600, an atlas survives ten seconds at 60 frames a second.
kaCVar r_lightGridResidencyFrames("r_lightGridResidencyFrames", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"frames to keep light-grid atlases resident after visible/neighbor use; 0 disables runtime purging",
	0.0f, 3600.0f, kaCmdSystem::ArgCompletion_Integer<0, 3600>);
// Both -1 and 0 differ from a count: -1 turns the threads off and 0 lets the renderer choose. Code
// must resolve these two before creating threads or dividing work by the number.
kaCVar r_lightGridBakeWorkers("r_lightGridBakeWorkers", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"worker threads for light-grid probe integration (-1 = disabled, 0 = auto, 1..8 = explicit)",
	-1.0f, 8.0f, kaCmdSystem::ArgCompletion_Integer<-1, 8>);
kaCVar r_lightGridBakeAsyncReadback("r_lightGridBakeAsyncReadback", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use async pixel-pack-buffer readback for light-grid baking when supported");
// Limits how many bake jobs are under way at once, not the size of the result. A lower budget
// makes the bake take turns more often and so run longer, but the baked grid is the same work
// overall.
kaCVar r_lightGridBakeMemoryMB("r_lightGridBakeMemoryMB", "12", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"transient memory budget in MB for in-flight light-grid bake jobs (lower reduces RAM/pagefile use)",
	4.0f, 256.0f, kaCmdSystem::ArgCompletion_Integer<4, 256>);
kaCVar r_lightGridBakeReadbackSlots("r_lightGridBakeReadbackSlots", "0", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"async readback slots for light-grid baking (0 = auto, 1..16 = explicit; lower reduces driver/GPU memory use)",
	0.0f, 16.0f, kaCmdSystem::ArgCompletion_Integer<0, 16>);
kaCVar r_useLightGrid("r_useLightGrid", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"light surfaces from the level's light grid");

// Lights and interactions.
kaCVar r_useNV20MonoLights("r_useNV20MonoLights", "1", CVAR_RENDERER | CVAR_INTEGER,
	"use pass optimization for mono lights");
// Rimlight usually raises one minus the facing term to this power. Where the surface is half
// turned away, 0.5, a power of 2 gives 0.25 and a power of 4 gives about 0.06, so the glow
// retreats to the outline. r_playerRimlightFloor then lifts the part that has faded out.
kaCVar r_playerRimlightPower("r_playerRimlightPower", "2.0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"multiplayer player rimlight falloff exponent; higher tightens the band to the silhouette, lower spreads it "
	"across the body", 0.25f, 8.0f);
kaCVar r_playerRimlightFloor("r_playerRimlightFloor", "0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"multiplayer player rimlight floor; lifts the whole body by this much of the rim strength so a player facing "
	"the camera is still tinted", 0.0f, 1.0f);
kaCVar r_usePreciseTriangleInteractions("r_usePreciseTriangleInteractions", "0", CVAR_RENDERER | CVAR_BOOL,
	"1 = do winding clipping to determine if each ambiguous tri should be lit");
// The levels add up in accuracy and in CPU cost: a box test rejects quickly, an exact clip rejects
// more, and 3 also rejects by area. They affect speed and not the image, so a light that vanishes
// at 3 and shows at 0 points to a fault in culling.
kaCVar r_useLightCulling("r_useLightCulling", "3", CVAR_RENDERER | CVAR_INTEGER,
	"0 = none, 1 = box, 2 = exact clip of polyhedron faces, 3 = also areas", 0.0f, 3.0f);
kaCVar r_useLightScissors("r_useLightScissors", "1", CVAR_RENDERER | CVAR_BOOL,
	"1 = use custom scissor rectangle for each light");
// A light volume that crosses the near plane has corners without a valid screen position. 0 gives
// up and uses the whole screen, which is correct but slow; 1 does the exact work in that case, and
// 2 does it for every light.
kaCVar r_useClippedLightScissors("r_useClippedLightScissors", "1", CVAR_RENDERER | CVAR_INTEGER,
	"0 = full screen when near clipped, 1 = exact when near clipped, 2 = exact always", 0.0f, 2.0f);
kaCVar r_useInteractionCulling("r_useInteractionCulling", "1", CVAR_RENDERER | CVAR_BOOL, "1 = cull interactions");
// The range extends down to -2, so a negative value is legal and testing for non-zero is not the
// same as testing for above zero. Code that reads it should say which of the two it means.
kaCVar r_useInteractionScissors("r_useInteractionScissors", "2", CVAR_RENDERER | CVAR_INTEGER,
	"1 = use a custom scissor rectangle for each shadow interaction, 2 = also crop using portal scissors",
	-2.0f, 2.0f, kaCmdSystem::ArgCompletion_Integer<-2, 2>);
kaCVar r_lightScale("r_lightScale", "2", CVAR_RENDERER | CVAR_FLOAT, "all light intensities are multiplied by this");
kaCVar r_lightDetailLevel("r_lightDetailLevel", "0", CVAR_RENDERER | CVAR_FLOAT | CVAR_ARCHIVE,
	"minimum light detail level to render; 0 keeps all authored lights active", 0.0f, 10.0f);
kaCVar r_flareSize("r_flareSize", "1", CVAR_RENDERER | CVAR_FLOAT, "scale the flare deforms from the material def");
kaCVar r_useLightPortalFlow("r_useLightPortalFlow", "1", CVAR_RENDERER | CVAR_BOOL,
	"decide the areas a light reaches by flowing through portals");
kaCVar r_useInteractionTable("r_useInteractionTable", "1", CVAR_RENDERER | CVAR_BOOL,
	"keep a table of every entity and light pair so interactions are found at once");
kaCVar r_lightAllBackFaces("r_lightAllBackFaces", "0", CVAR_RENDERER | CVAR_BOOL,
	"light back faces too, even where they would be in shadow");

// Culling, portals and level of detail.
kaCVar r_lod_animations_distance("r_lod_animations_distance", "0", CVAR_RENDERER | CVAR_FLOAT,
	"distance threshold for MD5 animation-update LOD", 0.0f, 1000000.0f);
kaCVar r_lod_animations_wait("r_lod_animations_wait", "0.25", CVAR_RENDERER | CVAR_FLOAT,
	"time before a low-coverage MD5 surface is forced to refresh", 0.0f, 10.0f);
kaCVar r_lod_animations_coverage("r_lod_animations_coverage", "0.01", CVAR_RENDERER | CVAR_FLOAT,
	"screen-coverage threshold for MD5 animation-update LOD", 0.0f, 1.0f);
// A fraction from 0 to 1, not a percentage: the default 0.01 is one hundredth of the screen. It
// concerns ambient submissions and needs r_lod_entities, while shadows of small entities follow
// r_lod_shadows_percent, so an entity can lose one and keep the other.
kaCVar r_lod_entities_percent("r_lod_entities_percent", "0.01", CVAR_RENDERER | CVAR_FLOAT,
	"screen-coverage threshold for keeping entity ambient submissions active", 0.0f, 1.0f);
// The sphere test is cheap and rejects what is clearly outside; the box test follows for what
// remains. Long thin objects gain most from 2, because their bounding sphere is far larger than
// they are.
kaCVar r_useCulling("r_useCulling", "2", CVAR_RENDERER | CVAR_INTEGER,
	"0 = none, 1 = sphere, 2 = sphere + box", 0.0f, 2.0f);
kaCVar r_useEntityCulling("r_useEntityCulling", "1", CVAR_RENDERER | CVAR_BOOL, "0 = none, 1 = box");
kaCVar r_useEntityScissors("r_useEntityScissors", "1", CVAR_RENDERER | CVAR_BOOL,
	"1 = use custom scissor rectangle for each entity");
kaCVar r_usePortals("r_usePortals", "1", CVAR_RENDERER | CVAR_BOOL,
	" 1 = use portals to perform area culling, otherwise draw everything");
kaCVar r_portalsDistanceCull("r_portalsDistanceCull", "0", CVAR_RENDERER | CVAR_BOOL,
	"1 = stop drawing areas behind portals beyond their authored fade distance, as retail Tharn 4 did");
kaCVar r_useNodeCommonChildren("r_useNodeCommonChildren", "1", CVAR_RENDERER | CVAR_BOOL,
	"stop pushing a reference's bounds down the tree as soon as they fit one child");
kaCVar r_lod_entities("r_lod_entities", "1", CVAR_RENDERER | CVAR_BOOL,
	"skip ambient submissions of entities that cover less than r_lod_entities_percent of the screen");
kaCVar r_useScissor("r_useScissor", "1", CVAR_RENDERER | CVAR_BOOL,
	"clip to scissor rectangles while portals and lights are processed");

// Models, skinning and geometry.
kaCVar r_useRepeatedStateReuse("r_useRepeatedStateReuse", "1", CVAR_RENDERER | CVAR_BOOL,
	"keep model-space dynamic snapshots across transform-only entity updates so repeated-state presentation "
	"frames skip CPU re-skinning");
kaCVar r_useNewSkinning("r_useNewSkinning", "1", CVAR_RENDERER | CVAR_BOOL,
	"use retail-style SIMD MD5 skinning data");
kaCVar r_useFastSkinning("r_useFastSkinning", "0", CVAR_RENDERER | CVAR_BOOL,
	"approximate MD5 tangent skinning with the dominant joint only");
kaCVar r_forceConvertMD5R("r_forceConvertMD5R", "0", CVAR_RENDERER | CVAR_BOOL,
	"prefer source md5/proc assets over any future prebuilt MD5R companions");
kaCVar r_convertMD5toMD5R("r_convertMD5toMD5R", "0", CVAR_RENDERER | CVAR_BOOL,
	"convert loaded MD5 meshes to packed MD5R form when the build includes moRenderModelMD5R support");
kaCVar r_convertStaticToMD5R("r_convertStaticToMD5R", "0", CVAR_RENDERER | CVAR_BOOL,
	"convert loaded static render models to packed MD5R form when the build includes moRenderModelMD5R support");
kaCVar r_convertProcToMD5R("r_convertProcToMD5R", "0", CVAR_RENDERER | CVAR_BOOL,
	"convert loaded classic proc worlds to packed MD5R form when the build includes MD5R proc support");
// With 1, a callback runs when the entity turns out to be needed, so entities out of view cost
// nothing. With 0 it runs at each update, which is slower but places the call next to the update
// that caused it and makes a faulty callback easier to trace.
kaCVar r_useEntityCallbacks("r_useEntityCallbacks", "1", CVAR_RENDERER | CVAR_BOOL,
	"if 0, issue the callback immediately at update time, rather than defering");
kaCVar r_useDeferredTangents("r_useDeferredTangents", "1", CVAR_RENDERER | CVAR_BOOL,
	"compute tangents after deforms instead of before");
kaCVar r_useCachedDynamicModels("r_useCachedDynamicModels", "1", CVAR_RENDERER | CVAR_BOOL,
	"keep dynamic model snapshots between views of the same frame");
kaCVar r_orderIndexes("r_orderIndexes", "1", CVAR_RENDERER | CVAR_BOOL,
	"reorder triangle indexes for better vertex reuse");
kaCVar r_gpuSkinning("r_gpuSkinning", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use exact four-weight GPU deformation for eligible animated surfaces");
kaCVar r_deriveBiTangents("r_deriveBiTangents", "0", CVAR_RENDERER | CVAR_BOOL,
	"compute bitangents from the normal and tangent instead of storing them");

// Classic back-end state.
kaCVar r_useTripleTextureARB("r_useTripleTextureARB", "1", CVAR_RENDERER | CVAR_BOOL,
	"cards with 3+ texture units do a two pass instead of three pass");
kaCVar r_useVertexBuffers("r_useVertexBuffers", "1", CVAR_RENDERER | CVAR_INTEGER,
	"use ARB_vertex_buffer_object for vertexes", 0.0f, 1.0f);
// A three-way choice, unlike r_useVertexBuffers, where 1 simply means on. Here 1 covers static
// geometry alone and 2 is needed for geometry rebuilt per frame, so treating any non-zero value as
// on would put dynamic indexes into buffers too early.
kaCVar r_useIndexBuffers("r_useIndexBuffers", "0", CVAR_RENDERER | CVAR_INTEGER,
	"use ARB_vertex_buffer_object for indexes: 0 = never, 1 = static geometry only, 2 = all geometry", 0.0f, 2.0f);
// Counted in indexes, three per triangle, so a cutoff of 300 is 100 triangles. 0 disables the
// cutoff and must not be read as a batch size of nothing.
kaCVar r_limitBatchSize("r_limitBatchSize", "0", CVAR_RENDERER | CVAR_INTEGER,
	"retail light-path batch-size cutoff in indexes (0 = disabled)");
// The console name is written with a small f and the C++ object with a capital one, and
// r_offsetUnits differs in the same way. A text search for one spelling can miss uses of the
// other, and correcting the console name would change what existing configuration files refer to.
kaCVar r_offsetFactor("r_offsetfactor", "0", CVAR_RENDERER | CVAR_FLOAT, "polygon offset parameter");
// OpenGL adds factor times the polygon's slope plus units times the smallest depth step. With the
// default factor of 0 and units of -600, the offset is the same for all slopes and pulls the
// surface towards the viewer, which lets a decal win against the wall it lies on.
kaCVar r_offsetUnits("r_offsetunits", "-600", CVAR_RENDERER | CVAR_FLOAT, "polygon offset parameter");
kaCVar r_useCombinerDisplayLists("r_useCombinerDisplayLists", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_NOCHEAT,
	"put all nvidia register combiner programming in display lists");
kaCVar r_singleTriangle("r_singleTriangle", "0", CVAR_RENDERER | CVAR_BOOL,
	"diagnostic: draw only one triangle of each primitive");
kaCVar r_checkBounds("r_checkBounds", "0", CVAR_RENDERER | CVAR_BOOL,
	"diagnostic: check every surface's bounds against the stored ones");
kaCVar r_useConstantMaterials("r_useConstantMaterials", "1", CVAR_RENDERER | CVAR_BOOL,
	"use material registers computed in advance where they cannot change");
// Caching assumes that state changes go through the GL_*() wrappers. Code that calls OpenGL
// directly leaves the cache out of date, and a later change can then be skipped as redundant.
// Turning this off shows whether a rendering fault comes from that.
kaCVar r_useStateCaching("r_useStateCaching", "1", CVAR_RENDERER | CVAR_BOOL,
	"avoid redundant state changes in GL_*() calls");
kaCVar r_useRedundantStateFiltering("r_useRedundantStateFiltering", "1", CVAR_RENDERER | CVAR_BOOL,
	"skip GL calls that would set state the back end already holds");

// Skip switches.
kaCVar r_skipCopyTexture("r_skipCopyTexture", "0", CVAR_RENDERER | CVAR_BOOL,
	"do all rendering, but don't actually copyTexSubImage2D");
kaCVar r_skipRender("r_skipRender", "0", CVAR_RENDERER | CVAR_BOOL, "skip 3D rendering, but pass 2D");
kaCVar r_skipRenderContext("r_skipRenderContext", "0", CVAR_RENDERER | CVAR_BOOL,
	"NULL the rendering context during backend 3D rendering");
kaCVar r_skipNewAmbient("r_skipNewAmbient", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"bypasses all vertex/fragment program ambient drawing");
// Together with r_skipBackEnd and r_skipRender this splits the cost of a frame. If skipping the
// back end hardly raises the frame rate, the time goes into the front end, the game or the wait
// for the display.
kaCVar r_skipFrontEnd("r_skipFrontEnd", "0", CVAR_RENDERER | CVAR_BOOL,
	"bypasses all front end work, but 2D gui rendering still draws");
// Freezes what the renderer knows and not the game, which keeps running. Entities that moved
// meanwhile stay drawn at their old places until updates are accepted again.
kaCVar r_skipUpdates("r_skipUpdates", "0", CVAR_RENDERER | CVAR_BOOL,
	"1 = don't accept any entity or light updates, making everything static");
kaCVar r_skipEntities("r_skipEntities", "0", CVAR_RENDERER | CVAR_BOOL,
	"skip non-world render entities for renderer diagnostics");
kaCVar r_skipSpecular("r_skipSpecular", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE | CVAR_CHEAT,
	"use black for specular1");
kaCVar r_skipSubviews("r_skipSubviews", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = don't render any gui elements on surfaces");
kaCVar r_skipParticles("r_skipParticles", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = skip all particle systems", 0.0f, 1.0f);
kaCVar r_skipSuppress("r_skipSuppress", "0", CVAR_RENDERER | CVAR_BOOL, "ignore per-view surface suppressions");
kaCVar r_skipPostProcess("r_skipPostProcess", "0", CVAR_RENDERER | CVAR_BOOL, "draw no post-process stages");
kaCVar r_skipLightScale("r_skipLightScale", "0", CVAR_RENDERER | CVAR_BOOL,
	"skip the light scale pass after the interactions; the scene looks dimmer");
kaCVar r_skipInteractions("r_skipInteractions", "0", CVAR_RENDERER | CVAR_BOOL, "draw no light interactions");
kaCVar r_skipDynamicTextures("r_skipDynamicTextures", "0", CVAR_RENDERER | CVAR_BOOL, "create no dynamic textures");
kaCVar r_skipBackEnd("r_skipBackEnd", "0", CVAR_RENDERER | CVAR_BOOL, "the back end draws nothing");
kaCVar r_skipTranslucent("r_skipTranslucent", "0", CVAR_RENDERER | CVAR_BOOL, "draw no translucent interactions");
kaCVar r_skipAmbient("r_skipAmbient", "0", CVAR_RENDERER | CVAR_BOOL, "draw nothing but the light interactions");
kaCVar r_skipBlendLights("r_skipBlendLights", "0", CVAR_RENDERER | CVAR_BOOL, "draw no blend lights");
kaCVar r_skipFogLights("r_skipFogLights", "0", CVAR_RENDERER | CVAR_BOOL, "draw no fog lights");
kaCVar r_skipPlayerVisibilityEffects("r_skipPlayerVisibilityEffects", "0", CVAR_RENDERER | CVAR_BOOL,
	"skip the player's screen visibility effects");
kaCVar r_skipDeforms("r_skipDeforms", "0", CVAR_RENDERER | CVAR_BOOL, "leave all deform materials in their original state");
kaCVar r_skipDecals("r_skipDecals", "0", CVAR_RENDERER | CVAR_BOOL, "skip decal surfaces");
kaCVar r_skipOverlays("r_skipOverlays", "0", CVAR_RENDERER | CVAR_BOOL, "skip overlay surfaces");
kaCVar r_skipDiffuse("r_skipDiffuse", "0", CVAR_RENDERER | CVAR_BOOL, "draw black instead of the diffuse maps");
kaCVar r_skipROQ("r_skipROQ", "0", CVAR_RENDERER | CVAR_BOOL, "do not decode ROQ cinematics");
kaCVar r_skipSky("r_skipSky", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE, "do not draw the sky");
kaCVar r_skipBump("r_skipBump", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"use flat normals instead of bump maps");

// Display, isolation and debugging aids.
kaCVar r_ignore("r_ignore", "0", CVAR_RENDERER, "used for random debugging without defining new vars");
kaCVar r_ignore2("r_ignore2", "0", CVAR_RENDERER, "used for random debugging without defining new vars");
kaCVar r_subviewOnly("r_subviewOnly", "0", CVAR_RENDERER | CVAR_BOOL,
	"1 = don't render main view, allowing subviews to be debugged");
// -1 shows everything, since 0 is the index of the first light; r_singleEntity and r_singleSurface
// work alike. None of the three is archived, so an isolated scene does not persist into the next
// session.
kaCVar r_singleLight("r_singleLight", "-1", CVAR_RENDERER | CVAR_INTEGER, "suppress all but one light");
kaCVar r_singleEntity("r_singleEntity", "-1", CVAR_RENDERER | CVAR_INTEGER, "suppress all but one entity");
kaCVar r_singleSurface("r_singleSurface", "-1", CVAR_RENDERER | CVAR_INTEGER,
	"suppress all but one surface on each entity");
kaCVar r_showDefs("r_showDefs", "0", CVAR_RENDERER | CVAR_BOOL,
	"report the number of modeDefs and lightDefs in view");
// Uses the constructor form with a completion function but no minimum or maximum. The 0 to 2 in
// the template is thus a suggestion for completion and not a declared range, and a reader has to
// cope with other numbers.
kaCVar r_showTrace("r_showTrace", "0", CVAR_RENDERER | CVAR_INTEGER,
	"show the intersection of an eye trace with the world", kaCmdSystem::ArgCompletion_Integer<0, 2>);
kaCVar r_showIntensity("r_showIntensity", "0", CVAR_RENDERER | CVAR_BOOL,
	"draw the screen colors based on intensity, red = 0, green = 128, blue = 255");
kaCVar r_showImages("r_showImages", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = show all images instead of rendering, 2 = show in proportional size", 0.0f, 2.0f);
kaCVar r_showLights("r_showLights", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = just print volumes numbers, highlighting ones covering the view, 2 = also draw planes of each volume, 3 "
	"= also draw edges of each volume", 0.0f, 3.0f);
kaCVar r_showViewLights("r_showViewLights", "0", CVAR_RENDERER | CVAR_INTEGER,
	"view-origin light diagnostics: 0 = off, 1 = print affecting lights when the set changes, 2 = print "
	"affecting lights every interval, 3 = also include visible non-affecting lights", 0.0f, 3.0f);
// Applies to levels 2 and 3 of r_showViewLights. Level 1 prints when the set of lights changes and
// needs no interval, so this setting has nothing to do there.
kaCVar r_showViewLightsInterval("r_showViewLightsInterval", "10", CVAR_RENDERER | CVAR_INTEGER,
	"frames between repeated view-origin light reports when r_showViewLights is 2 or 3", 1.0f, 3600.0f);
kaCVar r_showLightGrid("r_showLightGrid", "0", CVAR_RENDERER | CVAR_INTEGER,
	"irradiance-volume debug: 0 = off, 1 = current area valid probes, 2 = all valid probes, 3 = include invalid "
	"probes", 0.0f, 3.0f);
kaCVar r_showShadows("r_showShadows", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = visualize the stencil shadow volumes, 2 = draw filled in", 0.0f, 3.0f);
kaCVar r_showShadowCount("r_showShadowCount", "0", CVAR_RENDERER | CVAR_INTEGER,
	"colors screen based on shadow volume depth complexity, >= 2 = print overdraw count based on stencil index "
	"values, 3 = only show turboshadows, 4 = only show static shadows",
	0.0f, 4.0f, kaCmdSystem::ArgCompletion_Integer<0, 4>);
kaCVar r_showInteractionFrustums("r_showInteractionFrustums", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = show a frustum for each interaction, 2 = also draw lines to light origin, 3 = also draw entity bbox",
	0.0f, 3.0f);
kaCVar r_showInteractionScissors("r_showInteractionScissors", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = show screen rectangle which contains the interaction frustum, 2 = also draw construction lines",
	0.0f, 2.0f);
kaCVar r_showLightCount("r_showLightCount", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = colors surfaces based on light count, 2 = also count everything through walls, 3 = also print overdraw",
	0.0f, 3.0f);
kaCVar r_showViewEntitys("r_showViewEntitys", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = displays the bounding boxes of all view models, 2 = print index numbers");
// The levels reveal more in steps. 1 respects depth, 2 adds hidden triangles that face the viewer
// and 3 adds those facing away. Comparing 1 with 2 shows how much geometry is drawn behind walls.
kaCVar r_showTris("r_showTris", "0", CVAR_RENDERER | CVAR_INTEGER,
	"enables wireframe rendering of the world, 1 = only draw visible ones, 2 = draw all front facing, 3 = draw "
	"all", 0.0f, 3.0f);
kaCVar r_showNormals("r_showNormals", "0", CVAR_RENDERER | CVAR_FLOAT, "draws wireframe normals");
kaCVar r_showMemory("r_showMemory", "0", CVAR_RENDERER | CVAR_BOOL, "print frame memory utilization");
kaCVar r_showViewBuildTimes("r_showViewBuildTimes", "0", CVAR_RENDERER | CVAR_INTEGER,
	"print CPU timings for render-view construction: 1 = primary views, 2 = all views", 0.0f, 2.0f);
kaCVar r_showViewBuildTimesInterval("r_showViewBuildTimesInterval", "60", CVAR_RENDERER | CVAR_INTEGER,
	"frames between r_showViewBuildTimes reports", 1.0f, 3600.0f);
kaCVar r_showPrimitives("r_showPrimitives", "0", CVAR_RENDERER | CVAR_INTEGER, "report drawsurf/index/vertex counts");
kaCVar r_showTangentSpace("r_showTangentSpace", "0", CVAR_RENDERER | CVAR_INTEGER,
	"shade triangles by tangent space, 1 = use 1st tangent vector, 2 = use 2nd tangent vector, 3 = use normal "
	"vector", 0.0f, 3.0f);
kaCVar r_showTextureVectors("r_showTextureVectors", "0", CVAR_RENDERER | CVAR_FLOAT,
	" if > 0 draw each triangles texture (tangent) vectors");
kaCVar r_showOverDraw("r_showOverDraw", "0", CVAR_RENDERER | CVAR_INTEGER,
	"1 = geometry overdraw, 2 = light interaction overdraw, 3 = geometry and light interaction overdraw",
	0.0f, 3.0f);
kaCVar r_showSkel("r_showSkel", "0", CVAR_RENDERER | CVAR_INTEGER,
	"draw the skeleton when model animates, 1 = draw model with skeleton, 2 = draw skeleton only, 3 = draw "
	"joints only", 0.0f, 3.0f);
kaCVar r_jointNameScale("r_jointNameScale", "0.02", CVAR_RENDERER | CVAR_FLOAT,
	"size of joint names when r_showskel is set to 1");
kaCVar r_jointNameOffset("r_jointNameOffset", "0.5", CVAR_RENDERER | CVAR_FLOAT,
	"offset of joint names when r_showskel is set to 1");
// A full turn is 360 degrees, so the default of 120 draws three lines for the cone of an arrow and
// 30 draws twelve. Smaller steps look rounder and add debug lines quickly when many arrows are
// shown.
kaCVar r_debugArrowStep("r_debugArrowStep", "120", CVAR_RENDERER | CVAR_INTEGER | CVAR_ARCHIVE,
	"step size of arrow cone line rotation in degrees", 0.0f, 120.0f);
// Completion comes from the declarations of type DECL_MATERIAL and not from a fixed list, so it
// reflects the materials known when the user asks for it. The value is untyped text, a material
// name, and is not archived.
kaCVar r_materialOverride("r_materialOverride", "", CVAR_RENDERER,
	"overrides all materials", kaCmdSystem::ArgCompletion_Decl<DECL_MATERIAL>);
kaCVar r_debugRenderToTexture("r_debugRenderToTexture", "0", CVAR_RENDERER | CVAR_INTEGER, "");
kaCVar r_singleArea("r_singleArea", "0", CVAR_RENDERER | CVAR_BOOL, "draw only the portal area the view is in");
kaCVar r_showPortals("r_showPortals", "0", CVAR_RENDERER | CVAR_BOOL,
	"outline portals, coloured by whether the view passed them");
kaCVar r_showUnsmoothedTangents("r_showUnsmoothedTangents", "0", CVAR_RENDERER | CVAR_BOOL,
	"show the tangents as they were before smoothing");
kaCVar r_showSilhouette("r_showSilhouette", "0", CVAR_RENDERER | CVAR_BOOL,
	"highlight the edges that cast shadow planes");
kaCVar r_reportSilhouetteEdgeWarnings("r_reportSilhouetteEdgeWarnings", "0", CVAR_RENDERER | CVAR_BOOL,
	"report the duplicated and tripled silhouette edges found while building shadow data");
kaCVar r_showVertexColor("r_showVertexColor", "0", CVAR_RENDERER | CVAR_BOOL,
	"draw every triangle in its plain vertex colour");
kaCVar r_showUpdates("r_showUpdates", "0", CVAR_RENDERER | CVAR_BOOL,
	"print entity and light updates and their reference counts");
kaCVar r_showDemo("r_showDemo", "0", CVAR_RENDERER | CVAR_BOOL,
	"print what is read from and written to the render demo");
kaCVar r_showDynamic("r_showDynamic", "0", CVAR_RENDERER | CVAR_BOOL,
	"print statistics of dynamic surface generation");
kaCVar r_showLightScale("r_showLightScale", "0", CVAR_RENDERER | CVAR_BOOL,
	"print the scale applied for overbright lighting");
kaCVar r_showSmp("r_showSmp", "0", CVAR_RENDERER | CVAR_BOOL, "show whether the front or the back end is waiting");
kaCVar r_showViewLightsVisuals("r_showViewLightsVisuals", "0", CVAR_RENDERER | CVAR_BOOL,
	"also draw the lights r_showViewLights reports");
kaCVar r_showLightScissors("r_showLightScissors", "0", CVAR_RENDERER | CVAR_BOOL, "show light scissor rectangles");
kaCVar r_showEntityScissors("r_showEntityScissors", "0", CVAR_RENDERER | CVAR_BOOL, "show entity scissor rectangles");
kaCVar r_showSurfaceInfo("r_showSurfaceInfo", "0", CVAR_RENDERER | CVAR_BOOL,
	"show the material of the surface under the crosshair");
kaCVar r_showCull("r_showCull", "0", CVAR_RENDERER | CVAR_BOOL, "print sphere and box culling statistics");
kaCVar r_showInteractions("r_showInteractions", "0", CVAR_RENDERER | CVAR_BOOL,
	"print interaction creation statistics");
kaCVar r_showDepth("r_showDepth", "0", CVAR_RENDERER | CVAR_BOOL, "show the depth buffer and its range");
kaCVar r_showSurfaces("r_showSurfaces", "0", CVAR_RENDERER | CVAR_BOOL, "print surface, light and shadow counts");
kaCVar r_showEdges("r_showEdges", "0", CVAR_RENDERER | CVAR_BOOL, "draw the silhouette edges");
kaCVar r_showTexturePolarity("r_showTexturePolarity", "0", CVAR_RENDERER | CVAR_BOOL,
	"shade triangles by the polarity of their texture area");
kaCVar r_showDominantTri("r_showDominantTri", "0", CVAR_RENDERER | CVAR_BOOL,
	"draw lines from vertexes to the centres of their dominant triangles");
kaCVar r_showAlloc("r_showAlloc", "0", CVAR_RENDERER | CVAR_BOOL, "print allocation and release counts");
// The view can then be moved away to look at what the locked position would draw. Gaps seen from
// the new position are expected, because culling was decided for the old one.
kaCVar r_lockSurfaces("r_lockSurfaces", "0", CVAR_RENDERER | CVAR_BOOL,
	"keep the scene's surfaces and culling as they are while the view moves");
kaCVar r_forceLoadImages("r_forceLoadImages", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"draw every image to the screen once a level has registered them");
kaCVar r_debugLineDepthTest("r_debugLineDepthTest", "0", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"depth test debug lines");
kaCVar r_debugLineWidth("r_debugLineWidth", "1", CVAR_RENDERER | CVAR_BOOL | CVAR_ARCHIVE,
	"line width of debug lines");
kaCVar r_debugPolygonFilled("r_debugPolygonFilled", "1", CVAR_RENDERER | CVAR_BOOL, "fill debug polygons");

namespace {

// One row of the command table. The rows are filled by position, so the order of the fields is
// part of the format: moving a field or inserting one in the middle shifts the values of every
// row. The order matches the arguments of AddCommand, so that a row can be passed on field by
// field.
struct rendererCommand_t {
	const char *name;
	// Several names may share one handler: the self-test rows all point at R_RunSelfTest_f and
	// differ in name and help alone. The row carries no other hint about which test is meant, so
	// renaming such a command can change what the shared handler makes of it.
	cmdFunction_t function;
	// CMD_FL_RENDERER is set in each named row, and CMD_FL_CHEAT is added with a bitwise or for
	// commands such as levelshot, modulateLights and testImage. A new command that alters the
	// scene or is for development needs the second flag spelled out, because nothing adds it
	// later.
	int flags;
	const char *help;
	// nullptr for most rows, which means the command offers no completion of its arguments.
	// testImage and testVideo supply a function, as their argument is a name that the user would
	// otherwise have to know by heart. The null is handed to AddCommand as it is.
	argCompletion_t completion;
};

// In registration order. A row without a name is where the volumetric-lighting commands go.
const rendererCommand_t rendererCommands[] = {
	{"lightGridPackTest", R_LightGridPackTest_f, CMD_FL_RENDERER,
	 "loads every map's .lightgridpack (or the named maps') as a map load does and reports whether each is accepted "
	 "with all its chunks", nullptr},
	{"lightGridPackLoose", R_LightGridPackLoose_f, CMD_FL_RENDERER,
	 "packs a map's existing loose .lightgrid and save-path atlases into a .lightgridpack without baking", nullptr},
	{"sizeUp", R_SizeUp_f, CMD_FL_RENDERER, "makes the rendered view larger", nullptr},
	{"sizeDown", R_SizeDown_f, CMD_FL_RENDERER, "makes the rendered view smaller", nullptr},
	{"reloadGuis", R_ReloadGuis_f, CMD_FL_RENDERER, "reloads guis", nullptr},
	{"listGuis", R_ListGuis_f, CMD_FL_RENDERER, "lists guis", nullptr},
	{"touchGui", R_TouchGui_f, CMD_FL_RENDERER, "touches a gui", nullptr},
	{"guiTraceProbe", R_GuiTraceProbe_f, CMD_FL_RENDERER,
	 "diagnostic: GuiTrace every in-world gui surface and report hits", nullptr},
	{"screenshot", R_ScreenShot_f, CMD_FL_RENDERER, "takes a screenshot", nullptr},
	{"levelshot", R_LevelShot_f, CMD_FL_RENDERER | CMD_FL_CHEAT, "captures a 5-tile levelshot set", nullptr},
	{"levelshotProbe", R_LevelShotProbe_f, CMD_FL_RENDERER | CMD_FL_CHEAT,
	 "renders the camera probes queued in a request file, for levelshot pose tools", nullptr},
	{"envshot", R_EnvShot_f, CMD_FL_RENDERER, "takes an environment shot", nullptr},
	{"bakeReflectionProbes", R_BakeReflectionProbes_f, CMD_FL_RENDERER | CMD_FL_CHEAT,
	 "captures each reflection probe light's cube map from the current map and reloads it: [size 16-256] [blends]",
	 nullptr},
	{"makeAmbientMap", R_MakeAmbientMap_f, CMD_FL_RENDERER | CMD_FL_CHEAT, "makes an ambient map", nullptr},
	{"benchmark", R_Benchmark_f, CMD_FL_RENDERER, "benchmark", nullptr},
	{"gfxInfo", R_GfxInfo_f, CMD_FL_RENDERER, "show graphics info", nullptr},
	{"rendererTierSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER, "runs the renderer tier selector self-test", nullptr},
	{"rendererTierContractSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer tier contract self-test", nullptr},
	{"rendererContextLadderSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer context ladder self-test", nullptr},
	{"rendererCompatibilityGatesSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer compatibility gates self-test", nullptr},
	{"rendererBenchmarkSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER, "runs the renderer benchmark self-test", nullptr},
	{"rendererDefaultPromotionSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer default promotion self-test", nullptr},
	{"rendererDefaultSafetySelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer default safety self-test", nullptr},
	{"rendererBenchmarkCapture", R_RendererBenchmarkCapture_f, CMD_FL_RENDERER,
	 "print renderer benchmark summary; optional relative CSV path writes retained frame timings", nullptr},
	{"rendererUploadSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER, "runs the renderer upload self-test", nullptr},
	{"rendererGpuSkinningSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the RendererGpuSkinning self-test", nullptr},
	{"rendererContractsSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER, "runs the RendererContracts self-test", nullptr},
	{"rendererGpuTimerSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER, "runs the renderer GPU timer self-test", nullptr},
	{"rendererTemporalPresentationStatus", R_TemporalPresentation_PrintStatus_f, CMD_FL_RENDERER,
	 "report dynamic-resolution and temporal-history state", nullptr},
	// The volumetric-lighting commands are registered here.
	{nullptr, nullptr, 0, nullptr, nullptr},
	{"pbrProbeSettle", R_PbrProbeSettle_f, CMD_FL_RENDERER,
	 "finish background reflection-probe filtering on the next frames, as a screenshot does", nullptr},
	{"rendererMotionBlurStatus", R_TemporalPresentation_PrintMotionBlurStatus_f, CMD_FL_RENDERER,
	 "report motion blur requested/effective settings and history decisions; \"reset\" clears the counters", nullptr},
	{"rendererScenePacketSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer scene-packet self-test", nullptr},
	{"rendererRenderGraphSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer render-graph self-test", nullptr},
	{"rendererRenderGraphResourceSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer render-graph resource self-test", nullptr},
	{"rendererRenderGraphResourceDump", R_RenderGraphResourceDump_f, CMD_FL_RENDERER,
	 "dump the latest renderer graph resource handles", nullptr},
	{"rendererMaterialResourceTableSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer material resource-table self-test", nullptr},
	{"rendererClassicGuiDomainSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "run backend-neutral classic GUI whole-view contract self tests", nullptr},
	{"rendererClassicCinematicPostDomainSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "run sealed classic cinematic and authored post transaction self tests", nullptr},
	{"rendererClassicSpecialFrameDomainSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "run sealed render-demo and Mirel special-frame transaction self tests", nullptr},
	{"rendererClassicWorldAmbientDomainSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "run backend-neutral classic world ambient whole-view contract self tests", nullptr},
	{"rendererClassicInteractionDomainSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "run backend-neutral classic interaction whole-view contract self tests", nullptr},
	{"rendererClassicFogBlendDomainSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "run backend-neutral classic fog/blend whole-view contract self tests", nullptr},
	{"rendererClassicSubviewDomainSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "run backend-neutral capture-backed classic subview transaction self tests", nullptr},
	{"rendererClassicDeformDomainSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "run sealed classic material-deform contract self tests", nullptr},
	{"rendererPBRMaterialSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer PBR material parser self-test", nullptr},
	{"rendererMaterialResourceTableDump", R_MaterialResourceTableDump_f, CMD_FL_RENDERER,
	 "dump the latest renderer material resource table", nullptr},
	{"rendererGeometryResourceSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer geometry resource self-test", nullptr},
	{"rendererGLStateCacheSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer GL state-cache self-test", nullptr},
	{"rendererModernGLExecutorSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern GL executor self-test", nullptr},
	{"rendererGpuDrivenSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER, "runs the renderer GPU-driven self-test", nullptr},
	{"rendererVisiblePathSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer visible modern depth-path self-test", nullptr},
	{"rendererGBufferSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern G-buffer self-test", nullptr},
	{"rendererPBRVisibleSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer PBR visible-path self-test", nullptr},
	{"rendererClusterGridSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer clustered light-grid self-test", nullptr},
	{"rendererLightImageAtlasSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer light image atlas self-test", nullptr},
	{"rendererShadowPlannerSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer shadow-planner self-test", nullptr},
	{"rendererShadowProjectedDiagnosticSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer projected shadow diagnostic self-test", nullptr},
	{"rendererDeferredResolveSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer deferred light resolve self-test", nullptr},
	{"rendererForwardPlusSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer clustered forward+ self-test", nullptr},
	{"rendererModernVisibleSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern visible-frame self-test", nullptr},
	{"rendererModernCompatibilitySelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern compatibility self-test", nullptr},
	{"rendererPassOwnershipSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer pass ownership self-test", nullptr},
	{"rendererModernVisibilitySelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern visibility self-test", nullptr},
	{"rendererLowOverheadSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer GL45 low-overhead self-test", nullptr},
	{"rendererShaderLibrarySelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern GL shader-library self-test", nullptr},
	{"rendererModernGLShaderLibrarySelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern GL shader-library self-test", nullptr},
	{"rendererShaderLibraryReload", R_ShaderLibraryReload_f, CMD_FL_RENDERER,
	 "reload the internal modern GL shader library when r_rendererShaderReload is enabled", nullptr},
	{"rendererModernGLDrawPlanSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern GL draw-plan self-test", nullptr},
	{"rendererModernGLSubmitPlanSelfTest", R_RunSelfTest_f, CMD_FL_RENDERER,
	 "runs the renderer modern GL submit-plan self-test", nullptr},
	{"modulateLights", R_ModulateLights_f, CMD_FL_RENDERER | CMD_FL_CHEAT,
	 "modifies shader parms on all lights", nullptr},
	{"testImage", R_TestImage_f, CMD_FL_RENDERER | CMD_FL_CHEAT,
	 "displays the given image centered on screen", ArgCompletion_ImageName},
	{"testVideo", R_TestVideo_f, CMD_FL_RENDERER | CMD_FL_CHEAT,
	 "displays the given cinematic", ArgCompletion_VideoName},
	{"reportSurfaceAreas", R_ReportSurfaceAreas_f, CMD_FL_RENDERER,
	 "lists all used materials sorted by surface area", nullptr},
	{"reportImageDuplication", R_ReportImageDuplication_f, CMD_FL_RENDERER,
	 "checks all referenced images for duplications", nullptr},
	{"reportShaderPrograms", R_ReportShaderPrograms_f, CMD_FL_RENDERER,
	 "shows ARB plus material/shadow GLSL shader program status", nullptr},
	{"reloadARBprograms", R_ReloadARBPrograms_f, CMD_FL_RENDERER,
	 "reloads ARB and authored GLSL material programs", nullptr},
	{"reloadGLSLprograms", R_ReloadGLSLPrograms_f, CMD_FL_RENDERER, "reloads authored GLSL material programs", nullptr},
	{"listGLSLPrograms", R_ListGLSLPrograms_f, CMD_FL_RENDERER,
	 "lists the GLSL programs material stages share, and the uniform writes made and skipped", nullptr},
	{"regenerateWorld", R_RegenerateWorld_f, CMD_FL_RENDERER, "regenerates all interactions", nullptr},
	{"showInteractionMemory", R_ShowInteractionMemory_f, CMD_FL_RENDERER, "shows memory used by interactions", nullptr},
	{"showTriSurfMemory", R_ShowTriSurfMemory_f, CMD_FL_RENDERER, "shows memory used by triangle surfaces", nullptr},
	{"vid_restart", R_VidRestart_f, CMD_FL_RENDERER, "restarts renderSystem", nullptr},
	{"listRenderEntityDefs", R_ListRenderEntityDefs_f, CMD_FL_RENDERER, "lists the entity defs", nullptr},
	{"listRenderLightDefs", R_ListRenderLightDefs_f, CMD_FL_RENDERER, "lists the light defs", nullptr},
	{"listModes", R_ListModes_f, CMD_FL_RENDERER, "lists all video modes", nullptr},
	{"reloadSurface", R_ReloadSurface_f, CMD_FL_RENDERER, "reloads the decl and images for selected surface", nullptr},
};

} // namespace

// Adds the renderer's commands in table order. cmdSystem is used without a test, so it must be set
// up before this is called. The function keeps no record of having run and removes nothing, so
// calling it again hands the same names to AddCommand a second time.
void R_InitCommands() {
	for (const rendererCommand_t &command : rendererCommands) {
		// A missing name marks a place and does not end the table: the rows after it, from
		// pbrProbeSettle to reloadSurface, still have to be registered. The test must also come
		// before AddCommand, since that row has a null name and a null function.
		if (command.name == nullptr) {
			// Called from inside the loop so that these commands land between
			// rendererTemporalPresentationStatus and pbrProbeSettle. Their names and handlers stay
			// with the volumetric code. A second nameless row would call this again and register
			// them twice, so the table should keep exactly one.
			R_Volumetric_RegisterCommands();
			// Skips the rest of the body for the marker row and goes on with the next one. A break
			// here would silently drop all commands listed after the marker, vid_restart and the
			// screenshot-related pbrProbeSettle among them.
			continue;
		}
		// The pointers to name and help are passed on as they stand in the table. They refer to
		// string literals, which live as long as the program, so they stay valid whether or not
		// the command system makes its own copies.
		cmdSystem->AddCommand(command.name, command.function, command.flags, command.help, command.completion);
	}
}
