#pragma once

#include "engine/cvars/CVar.h"
#include "lib/strings/Str.h"

/*
	The renderer's console variables. Each is a static declaration that joins the cvar system's
	chain when it is constructed; the renderer reads them through these objects, everything else
	by name through the cvar system. Most are defined in RenderSystem_init.cpp; the back end's
	view drawing and the front end's effect culling declare their own.
*/

// The names of the OpenGL features the device lacks, collected during bring-up.
extern kaStr g_missingRequiredOpenGLFeatures;

// Allowed values and completions, each ending with a null entry.
extern const char *r_rendererArgs[];
extern const char *r_glTierArgs[];
extern const char *r_rendererBenchmarkPresetArgs[];
extern const char *r_multiSamplesArgs[];

// Device, window and display.
extern kaCVar r_glDriver;
extern kaCVar r_mode;
extern kaCVar r_displayRefresh;
extern kaCVar r_fullscreen;
extern kaCVar r_hiddenWindow;
extern kaCVar r_customWidth;
extern kaCVar r_customHeight;
extern kaCVar r_finish;
extern kaCVar r_swapInterval;
extern kaCVar r_gamma;
extern kaCVar r_brightness;
extern kaCVar r_glesContext;
extern kaCVar r_glCoreProfileFirst;
extern kaCVar r_vkStartupFailure;
extern kaCVar r_vkStartupFailureDevice;
extern kaCVar r_vkDevice;
extern kaCVar r_logFile;
extern kaCVar r_clear;
extern kaCVar r_testGamma;
extern kaCVar r_testGammaBias;
extern kaCVar r_testStepGamma;
extern kaCVar r_inhibitFragmentProgram;
extern kaCVar r_vkValidation;
extern kaCVar r_vkShadowFallbackTest;
extern kaCVar r_glDebugSynchronous;
extern kaCVar r_frontBuffer;
extern kaCVar r_useSmp;
extern kaCVar r_glDebugContext;
extern kaCVar r_ignoreGLErrors;
extern kaCVar r_vkSampleLocations;
extern kaCVar r_disableVSyncDuringLevelLoad;
extern kaCVar r_glDebugOutput;

// Renderer path, tiers, benchmarks, metrics and uploads.
extern kaCVar r_renderer;
extern kaCVar r_actualRenderer;
extern kaCVar r_glTier;
extern kaCVar r_rendererMetrics;
extern kaCVar r_rendererGpuTimers;
extern kaCVar r_rendererBenchmarkPreset;
extern kaCVar r_rendererPerfThresholdP95;
extern kaCVar r_rendererPerfThresholdP99;
extern kaCVar r_rendererDynamicResolution;
extern kaCVar r_rendererUploadMegs;
extern kaCVar r_rendererUploadFrameBuffers;
extern kaCVar r_rendererUploadBufferPool;
extern kaCVar r_rendererModernQuality;
extern kaCVar r_rendererModernExecutor;
extern kaCVar r_rendererModernSubmit;
extern kaCVar r_rendererGpuValidation;
extern kaCVar r_rendererGpuValidationReadbackDelay;
extern kaCVar r_rendererBindless;
extern kaCVar r_rendererModernVisible;
extern kaCVar r_rendererSharedGui;
extern kaCVar r_rendererSharedInWorldGui;
extern kaCVar r_rendererSharedSpecialFrame;
extern kaCVar r_rendererSharedWorldAmbient;
extern kaCVar r_rendererSharedWorldInteraction;
extern kaCVar r_rendererSharedWorldFogBlend;
extern kaCVar r_rendererSharedSubview;
extern kaCVar r_rendererSharedFaultInject;
extern kaCVar r_rendererModernLightingParity;
extern kaCVar r_rendererModernAutoPromote;
extern kaCVar r_rendererPromotionEvidence;
extern kaCVar r_rendererModernVisibleDepth;
extern kaCVar r_rendererModernDepthDebug;
extern kaCVar r_rendererModernOpaque;
extern kaCVar r_rendererModernGBufferDebug;
extern kaCVar r_rendererModernDeferred;
extern kaCVar r_rendererModernDeferredDebug;
extern kaCVar r_rendererForwardPlus;
extern kaCVar r_rendererClusterDebug;
extern kaCVar r_rendererOcclusion;
extern kaCVar r_useSimpleInteraction;
extern kaCVar r_interactionColorMode;
extern kaCVar r_appleARB2Interactions;
extern kaCVar r_shaderReport;
extern kaCVar r_forceAppleGL21InteractionCorridor;
extern kaCVar r_cgVertexProfile;
extern kaCVar r_cgFragmentProfile;
extern kaCVar r_rendererAdaptiveClusterGrid;
extern kaCVar r_rendererShaderReload;
extern kaCVar r_testARBProgram;
extern kaCVar r_demonstrateBug;
extern kaCVar r_rendererUploadPersistent;
extern kaCVar r_rendererReflectionProbes;
extern kaCVar r_rendererClusteredDecals;
extern kaCVar r_rendererSharedCinematicPost;
extern kaCVar r_rendererSharedDeform;
extern kaCVar r_rendererHiZ;

// Anti-aliasing, resolution scale and captures.
extern kaCVar r_glWindowMultisample;
extern kaCVar r_multiSamples;
extern kaCVar r_multiSamplesEffective;
extern kaCVar r_postAA;
extern kaCVar r_jitter;
extern kaCVar r_levelshotSupersample;
extern kaCVar r_screenFraction;
extern kaCVar r_resolutionScaleMode;
extern kaCVar r_resolutionScaleSharpness;
extern kaCVar r_screenshotKeepScissor;
extern kaCVar r_screenshotFormat;
extern kaCVar r_glWindowViewMultisample;
extern kaCVar r_postAAStatePoisonTest;
extern kaCVar r_msaaResolveDepth;
extern kaCVar r_msaaAlphaToCoverage;

// Text, view projection and weapon view.
extern kaCVar r_useTrueTypeFonts;
extern kaCVar r_ttfFontResolution;
extern kaCVar r_znear;
extern kaCVar cl_gunfov;
extern kaCVar cl_gunfov_adjust;
extern kaCVar r_useFrustumFarDistance;
extern kaCVar r_ttfFontDebug;
extern kaCVar r_useInfiniteFarZ;

// One-time settings migration markers.
extern kaCVar r_shadowMapContactQualityMigrated;
extern kaCVar r_shadowMapFilterDefaultsMigrated;
extern kaCVar r_shadowMapPointCacheDefaultsMigrated;
extern kaCVar r_pbrMaterialsDefaultMigrated;
extern kaCVar r_temporalAADefaultMigrated;

// Registers the renderer's console commands.
void R_InitCommands();
