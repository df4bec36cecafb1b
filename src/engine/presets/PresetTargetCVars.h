#pragma once

#include "engine/cvars/CVar.h"

/*
	The settings a performance preset writes that belong to the renderer, the image manager and
	the sound system. They are declared here, with their owners' names, defaults and bounds,
	until those subsystems exist and take them over: a preset must find every one it writes.
*/

// The list of cvar names a preset may write, shared with the preset table.
extern const char *const *VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS;

extern kaCVar image_anisotropy;
extern kaCVar image_usePrecompressedTextures;
extern kaCVar image_downSize;
extern kaCVar image_downSizeLimit;
extern kaCVar image_downSizeSpecular;
extern kaCVar image_downSizeBump;
extern kaCVar image_downSizeSpecularLimit;
extern kaCVar image_downSizeBumpLimit;
extern kaCVar image_ignoreHighQuality;
extern kaCVar image_writeGeneratedImages;
extern kaCVar image_picmip;
extern kaCVar s_maxSoundsPerShader;
extern kaCVar s_numberOfSpeakers;
extern kaCVar s_useEAXReverb;
extern kaCVar s_maxEmitterChannels;
extern kaCVar r_useShadowMap;
extern kaCVar r_shadowMapSize;
extern kaCVar r_shadowMapMaxUpdatesPerView;
extern kaCVar r_bloom;
extern kaCVar r_ssao;
extern kaCVar r_hdrToneMap;
extern kaCVar r_motionBlur;
extern kaCVar r_crt;
extern kaCVar r_useLightGrid;
extern kaCVar r_shadowMapPointSize;
extern kaCVar r_shadowMapFilterTaps;
extern kaCVar r_shadowMapPointFilterTaps;
extern kaCVar r_shadowMapFilterMode;
extern kaCVar r_shadowMapPointFilterMode;
extern kaCVar r_shadowMapAtlasSize;
extern kaCVar r_ssaoSamples;
extern kaCVar r_bloomMipCount;
extern kaCVar r_motionBlurSamples;
extern kaCVar r_shadowMapPointLights;
extern kaCVar r_hdrSceneTarget;
extern kaCVar r_shadows;
extern kaCVar r_skipBump;
extern kaCVar r_skipSpecular;
extern kaCVar r_skipSky;
extern kaCVar r_shadowMapCSM;
extern kaCVar r_shadowMapCascadeCount;
extern kaCVar r_shadowMapProjectedCSM;
extern kaCVar r_shadowMapCascadeStabilize;
extern kaCVar r_motionBlurObjectVectors;
extern kaCVar r_shadowMapHashedAlpha;
extern kaCVar r_shadowMapTranslucentReceivers;
