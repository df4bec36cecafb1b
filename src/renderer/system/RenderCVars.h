/*
 * Gives the renderer's source files shared access to one set of cvar objects, grouped by the part
 * of drawing they steer, together with their value lists, a string of absent OpenGL features and
 * the call that registers console commands. Nothing is created here: an extern line only names an
 * object, so including the header adds no cvar to the chain. The object comes from a single
 * definition in a source file, and readers in different files then share it instead of holding
 * copies. A new cvar therefore needs both a definition and a line here; with the line alone, code
 * that uses it compiles and then fails to link.
 */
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
// These arrays are declared without a length, so sizeof cannot be applied to them through this
// header and a loop has to stop at the null entry. A list of three names holds four pointers, and
// dropping the last would send such a loop past the end.
extern const char *r_glTierArgs[];
extern const char *r_rendererBenchmarkPresetArgs[];
extern const char *r_multiSamplesArgs[];

// Device, window and display.
extern kaCVar r_glDriver;
// The order in which static objects in different source files are constructed is not fixed by the
// language. Another static's constructor must not read these cvars, since it may run before they
// exist; code that runs after start-up of the statics has no such limit.
extern kaCVar r_mode;
extern kaCVar r_displayRefresh;
extern kaCVar r_fullscreen;
extern kaCVar r_hiddenWindow;
extern kaCVar r_customWidth;
extern kaCVar r_customHeight;
extern kaCVar r_finish;
// By the usual convention for swap intervals, 1 waits for one display refresh per swap and 2 for
// two, so on a 60 Hz display an interval of 2 holds presentation to 30 frames per second, while 0
// does not wait.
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
// With synchronous GL debug output the driver calls the message callback inside the GL call that
// raised the message, on the same thread, so a breakpoint there shows the caller. Without it the
// callback may come later and from another thread, which makes its call stack useless for finding
// the source.
extern kaCVar r_glDebugSynchronous;
extern kaCVar r_frontBuffer;
// Frames are drawn on the caller's thread whatever this holds; R_RenderThread_FrameQualifies in
// RenderCommandList.h describes that rule.
extern kaCVar r_useSmp;
// A driver may send few or no debug messages to a context that was not created as a debug context.
// That property is fixed at creation, so a change on a running context needs a new one to have an
// effect.
extern kaCVar r_glDebugContext;
extern kaCVar r_ignoreGLErrors;
extern kaCVar r_vkSampleLocations;
extern kaCVar r_disableVSyncDuringLevelLoad;
extern kaCVar r_glDebugOutput;

// Renderer path, tiers, benchmarks, metrics and uploads.
extern kaCVar r_renderer;
// A separate object from r_renderer, so assigning one does not by itself update the other. Code
// has to pick deliberately which of the two it reads.
extern kaCVar r_actualRenderer;
extern kaCVar r_glTier;
extern kaCVar r_rendererMetrics;
// The result of a GL timer query is ready only after the GPU has finished the timed commands.
// Asking for it straight after issuing them makes the CPU wait, which distorts the very frame
// being measured, so results are best collected some frames later.
extern kaCVar r_rendererGpuTimers;
extern kaCVar r_rendererBenchmarkPreset;
// A 95th percentile is the time that 95 of 100 frames do not exceed: of 200 frames, ten may be
// slower, and only two at the 99th. Short runs make the upper figure fragile. R_RenderingFPS
// measures for just over a second, so at 60 frames per second one percent is less than one frame
// and its p99 lies at or next to the slowest frame.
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
// GL does not guard a persistently mapped buffer against the CPU writing where the GPU still
// reads. Code that writes through such a mapping has to keep to regions the GPU has finished with,
// usually by waiting on a fence.
extern kaCVar r_rendererUploadPersistent;
extern kaCVar r_rendererReflectionProbes;
extern kaCVar r_rendererClusteredDecals;
extern kaCVar r_rendererSharedCinematicPost;
extern kaCVar r_rendererSharedDeform;
extern kaCVar r_rendererHiZ;

// Anti-aliasing, resolution scale and captures.
extern kaCVar r_glWindowMultisample;
extern kaCVar r_multiSamples;
// Held apart from r_multiSamples, so the two can differ; a reader that sizes or matches render
// targets has to be clear about which one it means.
extern kaCVar r_multiSamplesEffective;
extern kaCVar r_postAA;
extern kaCVar r_jitter;
extern kaCVar r_levelshotSupersample;
extern kaCVar r_screenFraction;
// presentScaledSceneCommand_t notes a range of 0 to 3 for its upscale mode and 0 to 1.5 for its
// sharpness. Keep those notes in mind when changing the range of this setting or the next.
extern kaCVar r_resolutionScaleMode;
extern kaCVar r_resolutionScaleSharpness;
extern kaCVar r_screenshotKeepScissor;
extern kaCVar r_screenshotFormat;
extern kaCVar r_glWindowViewMultisample;
extern kaCVar r_postAAStatePoisonTest;
// resolveMSAACommand_t carries its own resolveDepth flag, stored when the record is filled. Two
// resolves in one frame can therefore differ, and changing a cvar afterwards does not alter a
// record already queued.
extern kaCVar r_msaaResolveDepth;
// Alpha to coverage turns a fragment's alpha into a set of covered samples, so it needs a
// multisampled target to give partial coverage. With four samples an alpha of 0.5 covers about two
// of them, and the resolve then averages the edge.
extern kaCVar r_msaaAlphaToCoverage;

// Text, view projection and weapon view.
extern kaCVar r_useTrueTypeFonts;
extern kaCVar r_ttfFontResolution;
extern kaCVar r_znear;
// This and the next cvar begin with cl_ instead of r_, so a search by the renderer's usual prefix
// misses them.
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

// PBR materials, parallax and enhanced materials.
extern kaCVar r_pbrMaterials;
extern kaCVar r_parallaxOcclusion;
extern kaCVar r_parallaxSamples;
extern kaCVar r_parallaxDistance;
extern kaCVar r_pbrDebug;
extern kaCVar r_pbrProbeAsyncPrefilter;
extern kaCVar r_pbrIBLIntensity;
extern kaCVar r_pbrAnalyticEnvironment;
extern kaCVar r_pbrLinearScene;
extern kaCVar r_enhancedMaterialNormalScale;
extern kaCVar r_enhancedMaterialSpecularBoost;
extern kaCVar r_enhancedMaterialFresnel;
extern kaCVar r_parallaxShadows;
extern kaCVar r_enhancedMaterials;
extern kaCVar r_vkPBRSpecularAA;
extern kaCVar r_pbrGeneratedLegacyFallback;
extern kaCVar r_pbrIBL;
extern kaCVar r_pbrInferFromLegacyMaterials;

// Bloom, ambient occlusion and motion blur.
extern kaCVar r_bloomThreshold;
extern kaCVar r_bloomSoftKnee;
extern kaCVar r_bloomIntensity;
extern kaCVar r_bloomRadius;
extern kaCVar r_bloomMipCount;
extern kaCVar r_ssao;
extern kaCVar r_ssaoRadius;
extern kaCVar r_ssaoBias;
extern kaCVar r_ssaoIntensity;
extern kaCVar r_ssaoPower;
extern kaCVar r_ssaoMaxDistance;
extern kaCVar r_ssaoSamples;
extern kaCVar r_ssaoResolution;
extern kaCVar r_ssaoMethod;
extern kaCVar r_ssaoMultiBounceAlbedo;
extern kaCVar r_motionBlurStrength;
extern kaCVar r_motionBlurMaxPixels;
extern kaCVar r_motionBlurSamples;
extern kaCVar r_motionBlurShutterMsec;
extern kaCVar r_glSSAOReferenceSnapshot;
extern kaCVar r_bloom;
extern kaCVar r_motionBlur;
extern kaCVar r_ssaoDebug;
extern kaCVar r_motionBlurDebug;
extern kaCVar r_glSSAOReferenceComposition;
extern kaCVar r_motionBlurObjectVectors;

// HDR scene target and tone mapping.
extern kaCVar r_hdrExposure;
extern kaCVar r_hdrWhitePoint;
extern kaCVar r_hdrLift;
extern kaCVar r_hdrPostGamma;
extern kaCVar r_hdrGain;
extern kaCVar r_hdrVibrance;
extern kaCVar r_hdrSaturation;
extern kaCVar r_hdrContrast;
extern kaCVar r_hdrAutoExposureAsync;
extern kaCVar r_hdrKeyValue;
extern kaCVar r_hdrMinExposure;
extern kaCVar r_hdrMaxExposure;
extern kaCVar r_hdrAdaptUpSpeed;
extern kaCVar r_hdrAdaptDownSpeed;
extern kaCVar r_hdrHighlightDesaturation;
extern kaCVar r_hdrGamutCompression;
extern kaCVar r_hdrSRGB;
extern kaCVar r_hdrDebugView;
extern kaCVar r_hdrSceneTarget;
extern kaCVar r_hdrToneMap;
extern kaCVar r_hdrAutoExposure;
extern kaCVar r_hdrSRGBTextures;

// Special effects, stylised shading and particles.
extern kaCVar r_forceSpecialEffects;
extern kaCVar r_crtAmount;
extern kaCVar r_crtScanlineStrength;
extern kaCVar r_crtMaskStrength;
extern kaCVar r_crtCurvature;
extern kaCVar r_crtChromatic;
extern kaCVar r_underwaterWarp;
extern kaCVar r_underwaterBlur;
extern kaCVar r_underwaterEdgeSoften;
extern kaCVar r_underwaterCaustics;
extern kaCVar r_underwaterBloom;
extern kaCVar r_underwaterAberration;
extern kaCVar r_underwaterParticles;
extern kaCVar r_underwaterVisibility;
extern kaCVar r_celShadingWorld;
extern kaCVar r_celShadingSteps;
extern kaCVar r_celShadingSoftness;
extern kaCVar r_celOutlineWidth;
extern kaCVar r_celOutlineAlpha;
extern kaCVar r_celOutlineColor;
extern kaCVar r_celViewWeaponOutlineWidth;
extern kaCVar r_celViewWeaponOutlineAlpha;
extern kaCVar r_celShadingWorldWidth;
extern kaCVar r_celShadingWorldAlpha;
extern kaCVar r_celShadingWorldDepthThreshold;
extern kaCVar r_celShadingWorldNormalThreshold;
extern kaCVar r_celShadingWorldDebug;
extern kaCVar r_heatHazeDepthReject;
extern kaCVar r_softParticleFadeDistance;
extern kaCVar r_crt;
extern kaCVar r_celShading;
extern kaCVar r_underwater;
extern kaCVar r_celShadingBands;
extern kaCVar r_celShadingSpecular;
extern kaCVar r_celViewWeapon;
extern kaCVar r_celOutline;
extern kaCVar r_softParticles;

// Material GLSL programs.
extern kaCVar r_glslSharePrograms;
extern kaCVar r_glslSkipRedundantUniforms;

// Shadow maps.
extern kaCVar r_shadowMapCharacterSelfShadow;
extern kaCVar r_shadowMapTranslucentDensity;
extern kaCVar r_shadowMapTranslucentMinAlpha;
extern kaCVar r_shadowMapReport;
extern kaCVar r_shadowMapReportInterval;
extern kaCVar r_shadowMapSubviewPolicy;
extern kaCVar r_shadowMapDepthCompare;
extern kaCVar r_shadowMapTexelBiasScale;
extern kaCVar r_shadowMapNormalOffsetScale;
extern kaCVar r_shadowMapDistantNormalOffsetDepth;
extern kaCVar r_shadowMapCasterCulling;
extern kaCVar r_shadowMapFilterTaps;
extern kaCVar r_shadowMapPointFilterTaps;
extern kaCVar r_shadowMapFilterMode;
extern kaCVar r_shadowMapPointFilterMode;
extern kaCVar r_shadowMapDistantFilterScale;
// In the usual PCSS estimate the blur width is (receiver - blocker) / blocker * light size. With
// the receiver at 300, the blocker at 200 and a light size of 8 it is 4; where the blocker touches
// the receiver it falls to 0, which keeps contact shadows sharp. A blocker distance of zero has to
// be kept out of the division.
extern kaCVar r_shadowMapPCSSLightRadius;
extern kaCVar r_shadowMapPCSSMaxRadius;
extern kaCVar r_shadowMapPointHighPrecision;
extern kaCVar r_shadowMapPointLights;
extern kaCVar r_shadowMapPointSize;
extern kaCVar r_shadowMapAtlasSize;
extern kaCVar r_shadowMapPointDepthCompare;
extern kaCVar r_shadowMapPointDepthOnly;
extern kaCVar r_shadowMapStableAlphaHash;
extern kaCVar r_shadowMapMaxUpdatesPerView;
extern kaCVar r_shadowMapSkipStencilShadows;
extern kaCVar r_shadowMapStaticHysteresisFrames;
extern kaCVar r_shadowMapResidentFrames;
extern kaCVar r_shadowMapProjectedCacheSize;
extern kaCVar r_shadowMapPointCacheSize;
extern kaCVar r_shadowMapStencilFallbackViews;
extern kaCVar r_shadowMapPointCacheMegs;
extern kaCVar r_shadowMapStaticCutouts;
extern kaCVar r_shadowMapPointCompose;
extern kaCVar r_shadowMapPointLayered;
extern kaCVar r_shadowMapTranslucentFilterRadius;
extern kaCVar r_shadowMapTranslucentMinVariance;
extern kaCVar r_shadowMapTranslucentBleedReduction;
extern kaCVar r_shadowMapGpuSyncTimings;
// For a map spread over a fixed width, a texel covers the width divided by the size: 1024 units
// over 1024 texels is 1 unit each, over 512 texels it is 2. A bias or filter radius counted in
// texels therefore doubles in world units when the size is halved.
extern kaCVar r_shadowMapSize;
extern kaCVar r_shadowMapBias;
extern kaCVar r_shadowMapNormalBias;
extern kaCVar r_shadowMapPointBias;
extern kaCVar r_shadowMapPointNormalBias;
extern kaCVar r_shadowMapPointMaxWorldBias;
extern kaCVar r_shadowMapFilterRadius;
extern kaCVar r_shadowMapPointFilterRadius;
extern kaCVar r_shadowMapProjectionPad;
extern kaCVar r_shadowMapCascadeCount;
extern kaCVar r_shadowMapCascadeDistance;
extern kaCVar r_shadowMapCascadeLambda;
extern kaCVar r_shadowMapCascadeBlend;
extern kaCVar r_shadowMapDebugOverlay;
extern kaCVar r_shadowMapDebugMode;
extern kaCVar r_shadowMapCascadeStabilize;
extern kaCVar r_shadowMapCascadeFarCache;
extern kaCVar r_shadowMapCascadeFarMap;
extern kaCVar r_shadowMapPointFarScale;
extern kaCVar r_shadowMapPolygonFactor;
extern kaCVar r_shadowMapPolygonOffset;
extern kaCVar r_useShadowMap;
extern kaCVar r_shadowMapCSM;
extern kaCVar r_shadowMapTranslucentMoments;
extern kaCVar r_shadowMapReceiverPlaneBias;
extern kaCVar r_shadowMapCacheCSM;
extern kaCVar r_shadowMapHashedAlpha;
extern kaCVar r_shadowMapCustomGLSLReceiverWrapper;
extern kaCVar r_shadowMapTranslucentReceivers;
extern kaCVar r_shadowMapConservativeCasters;
extern kaCVar r_shadowMapProjectedCSM;
extern kaCVar r_shadowMapStaticCache;
extern kaCVar r_shadowMapModernStrict;
extern kaCVar r_shadowMapCacheMovingLights;
extern kaCVar r_shadowMapGpuTimerQueries;

// Stencil shadow volumes.
extern kaCVar r_lod_shadows_percent;
// glPolygonOffset adds factor * slope + units * r to depth, where r is the smallest step the depth
// buffer resolves. On a surface facing the viewer squarely the slope is 0, so only the units term
// moves it; the factor matters on steep surfaces.
extern kaCVar r_shadowPolygonOffset;
extern kaCVar r_shadowPolygonFactor;
extern kaCVar r_lightSourceRadius;
extern kaCVar r_useExternalShadows;
extern kaCVar r_useSilRemap;
extern kaCVar r_useShadowProjectedCull;
extern kaCVar r_useShadowVertexProgram;
extern kaCVar r_useTurboShadow;
// Shadow volumes need different stencil operations for front and back faces. With two-sided
// stencil one draw handles both; without it the same volume is drawn twice with opposite culling,
// and both draws must cover the same triangles or the counts do not cancel.
extern kaCVar r_useTwoSidedStencil;
extern kaCVar r_lod_shadows;
extern kaCVar r_useShadowCulling;
extern kaCVar r_useOptimizedShadows;
// The depth bounds test looks at the depth already stored at the pixel, not at the depth of the
// incoming fragment. It can therefore reject work only after scene depth has been laid down, and
// its bounds must be in window depth, not in world distance.
extern kaCVar r_useDepthBoundsTest;
extern kaCVar r_useShadowSurfaceScissor;
extern kaCVar r_stencilTranslucentShadows;
extern kaCVar r_shadows;

// Light grid.
extern kaCVar r_forceAmbient;
extern kaCVar r_lightGridIntensity;
extern kaCVar r_lightGridVisibilityFloor;
extern kaCVar r_lightGridIrradianceGamma;
extern kaCVar r_lightGridMaxContribution;
extern kaCVar r_lightGridReport;
extern kaCVar r_lightGridDebug;
extern kaCVar r_lightGridDepthBiasFactor;
extern kaCVar r_lightGridDepthBiasUnits;
extern kaCVar r_lightGridDepthTolerance;
extern kaCVar r_lightGridPortalBlend;
// Declared among the light grid settings although its name lacks their prefix. The grouping is for
// the reader alone and puts no limit on who uses the object.
extern kaCVar r_useBPTC;
extern kaCVar r_lightGridSoftwareDecode;
extern kaCVar r_lightGridPreload;
extern kaCVar r_lightGridResidencyFrames;
extern kaCVar r_lightGridBakeWorkers;
extern kaCVar r_lightGridBakeAsyncReadback;
extern kaCVar r_lightGridBakeMemoryMB;
extern kaCVar r_lightGridBakeReadbackSlots;
extern kaCVar r_useLightGrid;

// Lights and interactions.
extern kaCVar r_useNV20MonoLights;
extern kaCVar r_playerRimlightPower;
extern kaCVar r_playerRimlightFloor;
extern kaCVar r_usePreciseTriangleInteractions;
extern kaCVar r_useLightCulling;
extern kaCVar r_useLightScissors;
extern kaCVar r_useClippedLightScissors;
extern kaCVar r_useInteractionCulling;
extern kaCVar r_useInteractionScissors;
extern kaCVar r_lightScale;
extern kaCVar r_lightDetailLevel;
extern kaCVar r_flareSize;
extern kaCVar r_useLightPortalFlow;
extern kaCVar r_useInteractionTable;
extern kaCVar r_lightAllBackFaces;

// Culling, portals and level of detail.
extern kaCVar r_lod_animations_distance;
extern kaCVar r_lod_animations_wait;
extern kaCVar r_lod_animations_coverage;
extern kaCVar r_lod_entities_percent;
extern kaCVar r_useCulling;
extern kaCVar r_useEntityCulling;
extern kaCVar r_useEntityScissors;
extern kaCVar r_usePortals;
extern kaCVar r_portalsDistanceCull;
extern kaCVar r_useNodeCommonChildren;
extern kaCVar r_lod_entities;
extern kaCVar r_useScissor;

// Models, skinning and geometry.
extern kaCVar r_useRepeatedStateReuse;
extern kaCVar r_useNewSkinning;
extern kaCVar r_useFastSkinning;
extern kaCVar r_forceConvertMD5R;
extern kaCVar r_convertMD5toMD5R;
extern kaCVar r_convertStaticToMD5R;
extern kaCVar r_convertProcToMD5R;
extern kaCVar r_useEntityCallbacks;
extern kaCVar r_useDeferredTangents;
extern kaCVar r_useCachedDynamicModels;
extern kaCVar r_orderIndexes;
extern kaCVar r_gpuSkinning;
extern kaCVar r_deriveBiTangents;

// Classic back-end state.
extern kaCVar r_useTripleTextureARB;
extern kaCVar r_useVertexBuffers;
extern kaCVar r_useIndexBuffers;
extern kaCVar r_limitBatchSize;
// A separate pair from r_shadowPolygonFactor and r_shadowPolygonOffset, from the shadow map pair
// and from the light grid's depth bias pair. Tuning one pair leaves the others as they were.
extern kaCVar r_offsetFactor;
extern kaCVar r_offsetUnits;
extern kaCVar r_useCombinerDisplayLists;
extern kaCVar r_singleTriangle;
extern kaCVar r_glSerializeDraws;
extern kaCVar r_checkBounds;
extern kaCVar r_useConstantMaterials;
extern kaCVar r_useStateCaching;
extern kaCVar r_useRedundantStateFiltering;

// Skip switches.
extern kaCVar r_skipCopyTexture;
extern kaCVar r_skipRender;
extern kaCVar r_skipRenderContext;
extern kaCVar r_skipNewAmbient;
extern kaCVar r_skipFrontEnd;
extern kaCVar r_skipUpdates;
extern kaCVar r_skipEntities;
extern kaCVar r_skipSpecular;
extern kaCVar r_skipSubviews;
extern kaCVar r_skipParticles;
extern kaCVar r_skipSuppress;
extern kaCVar r_skipPostProcess;
extern kaCVar r_skipLightScale;
extern kaCVar r_skipInteractions;
extern kaCVar r_skipDynamicTextures;
extern kaCVar r_skipBackEnd;
extern kaCVar r_skipTranslucent;
extern kaCVar r_skipAmbient;
extern kaCVar r_skipBlendLights;
extern kaCVar r_skipFogLights;
extern kaCVar r_skipPlayerVisibilityEffects;
extern kaCVar r_skipDeforms;
extern kaCVar r_skipDecals;
extern kaCVar r_skipOverlays;
extern kaCVar r_skipDiffuse;
extern kaCVar r_skipROQ;
extern kaCVar r_skipSky;
extern kaCVar r_skipBump;

// Display, isolation and debugging aids.
extern kaCVar r_ignore;
extern kaCVar r_ignore2;
extern kaCVar r_subviewOnly;
extern kaCVar r_singleLight;
extern kaCVar r_singleEntity;
extern kaCVar r_singleSurface;
extern kaCVar r_showDefs;
extern kaCVar r_showTrace;
extern kaCVar r_showIntensity;
extern kaCVar r_showImages;
extern kaCVar r_showLights;
extern kaCVar r_showViewLights;
extern kaCVar r_showViewLightsInterval;
extern kaCVar r_showLightGrid;
extern kaCVar r_showShadows;
extern kaCVar r_showShadowCount;
extern kaCVar r_showInteractionFrustums;
extern kaCVar r_showInteractionScissors;
extern kaCVar r_showLightCount;
extern kaCVar r_showViewEntitys;
extern kaCVar r_showTris;
extern kaCVar r_showNormals;
extern kaCVar r_showMemory;
extern kaCVar r_showViewBuildTimes;
extern kaCVar r_showViewBuildTimesInterval;
extern kaCVar r_showPrimitives;
extern kaCVar r_showTangentSpace;
extern kaCVar r_showTextureVectors;
extern kaCVar r_showOverDraw;
extern kaCVar r_showSkel;
extern kaCVar r_jointNameScale;
extern kaCVar r_jointNameOffset;
extern kaCVar r_debugArrowStep;
extern kaCVar r_materialOverride;
extern kaCVar r_debugRenderToTexture;
extern kaCVar r_singleArea;
extern kaCVar r_showPortals;
extern kaCVar r_showUnsmoothedTangents;
extern kaCVar r_showSilhouette;
extern kaCVar r_reportSilhouetteEdgeWarnings;
extern kaCVar r_showVertexColor;
extern kaCVar r_showUpdates;
extern kaCVar r_showDemo;
extern kaCVar r_showDynamic;
extern kaCVar r_showLightScale;
extern kaCVar r_showSmp;
extern kaCVar r_showViewLightsVisuals;
extern kaCVar r_showLightScissors;
extern kaCVar r_showEntityScissors;
extern kaCVar r_showSurfaceInfo;
extern kaCVar r_showCull;
extern kaCVar r_showInteractions;
extern kaCVar r_showDepth;
extern kaCVar r_showSurfaces;
extern kaCVar r_showEdges;
extern kaCVar r_showTexturePolarity;
extern kaCVar r_showDominantTri;
extern kaCVar r_showAlloc;
// Locking keeps state beyond the cvar itself: a view that lives in frame memory.
// R_ForgetLockedSurfaceView has to be told when that memory is recycled, or the kept pointer would
// lead into data belonging to a newer frame.
extern kaCVar r_lockSurfaces;
extern kaCVar r_forceLoadImages;
extern kaCVar r_debugLineDepthTest;
extern kaCVar r_debugLineWidth;
extern kaCVar r_debugPolygonFilled;

// Effect culling in the front end.
extern kaCVar vuz_frameCounters;
extern kaCVar vuz_respectConnectedArea;
extern kaCVar vuz_useAreaCull;
extern kaCVar vuz_skipCulledLoopService;
extern kaCVar vuz_culledLoopServiceMaxMsec;
extern kaCVar vuz_culledLoopServiceRefreshBudget;
extern kaCVar vuz_useFrustumCull;
extern kaCVar vuz_useCachedFrustumCull;
extern kaCVar vuz_useSurfaceFrustumCull;
extern kaCVar vuz_frustumCullExpand;

// Registers the renderer's console commands.
void R_InitCommands();
