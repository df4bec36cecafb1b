#include "engine/presets/PresetTargetCVars.h"

#include "engine/presets/PerformancePresets.h"

// Set before any cvar is registered; the list itself is a constant table.
const char *const *VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS = velmor::PerformancePresetTargets();

namespace {
constexpr int R_SAVED = CVAR_RENDERER | CVAR_ARCHIVE;
constexpr int S_SAVED = CVAR_SOUND | CVAR_ARCHIVE;
} // namespace

// Image manager.
kaCVar image_anisotropy("image_anisotropy", "16", R_SAVED | CVAR_INTEGER,
                        "anisotropic filtering level for mipmapped material textures", 1, 16);
kaCVar image_downSize("image_downSize", "0", R_SAVED | CVAR_BOOL, "downsize material textures to image_downSizeLimit");
kaCVar image_downSizeLimit("image_downSizeLimit", "0", R_SAVED | CVAR_INTEGER,
                           "maximum material texture dimension when image_downSize is enabled; 0 disables the limit", 0,
                           32768);
kaCVar image_downSizeSpecular("image_downSizeSpecular", "0", R_SAVED | CVAR_BOOL,
                              "downsize specular textures to image_downSizeSpecularLimit");
kaCVar image_downSizeSpecularLimit(
	"image_downSizeSpecularLimit", "64", R_SAVED | CVAR_INTEGER,
	"maximum specular texture dimension when image_downSizeSpecular is enabled; 0 disables the limit", 0, 32768);
kaCVar image_downSizeBump("image_downSizeBump", "0", R_SAVED | CVAR_BOOL,
                          "downsize bump textures to image_downSizeBumpLimit");
kaCVar image_downSizeBumpLimit("image_downSizeBumpLimit", "256", R_SAVED | CVAR_INTEGER,
                               "maximum bump texture dimension when image_downSizeBump is enabled; 0 disables the limit",
                               0, 32768);
kaCVar image_ignoreHighQuality("image_ignoreHighQuality", "0", R_SAVED | CVAR_BOOL,
                               "ignore material highquality / uncompressed image usage hints");
kaCVar image_picmip("image_picmip", "0", R_SAVED | CVAR_INTEGER,
                    "reduce the diffuse layer of materials by this many mip levels; 0 = full resolution, each step "
                    "halves the texture. Normal, specular, light, sky, font, and 2D images keep their authored size",
                    0, 16);
// Image codecs.
kaCVar image_usePrecompressedTextures("image_usePrecompressedTextures", "1", R_SAVED | CVAR_INTEGER,
                                      "use precompressed DDS replacements of textures when they exist: 0 = never", 0,
                                      2);
kaCVar image_writeGeneratedImages("image_writeGeneratedImages", "1", R_SAVED | CVAR_BOOL,
                                  "write generated images to the image cache so later loads can reuse them");

// Sound system.
kaCVar s_maxSoundsPerShader("s_maxSoundsPerShader", "0", S_SAVED | CVAR_INTEGER,
                            "maximum sounds played at once from one sound shader, 0 = unlimited", 0, 32);
kaCVar s_numberOfSpeakers("s_numberOfSpeakers", "0", S_SAVED | CVAR_INTEGER,
                          "speaker layout: 0 = the output device's own layout, 2 = stereo, 6 = 5.1", 0, 6);
kaCVar s_useEAXReverb("s_useEAXReverb", "1", S_SAVED | CVAR_BOOL, "use EAX room reverb when the device offers it");
kaCVar s_maxEmitterChannels("s_maxEmitterChannels", "48", S_SAVED | CVAR_INTEGER,
                            "maximum channels playing at once over all emitters", 1, 48);

// Renderer: post-processing.
kaCVar r_bloom("r_bloom", "0", R_SAVED | CVAR_BOOL, "enable bloom post-process");
kaCVar r_bloomMipCount("r_bloomMipCount", "5", R_SAVED | CVAR_INTEGER, "number of bloom pyramid levels", 1, 5);
kaCVar r_ssao("r_ssao", "0", R_SAVED | CVAR_BOOL, "enable screen-space ambient occlusion");
kaCVar r_ssaoSamples("r_ssaoSamples", "20", R_SAVED | CVAR_INTEGER,
                     "depth samples per pixel for every r_ssaoMethod (32 also selects full resolution when "
                     "r_ssaoResolution is 0)",
                     4, 32);
kaCVar r_motionBlur("r_motionBlur", "0", R_SAVED | CVAR_BOOL, "enable subtle camera motion blur post-process");
kaCVar r_motionBlurSamples("r_motionBlurSamples", "8", R_SAVED | CVAR_INTEGER, "number of motion blur gather samples",
                           1, 16);
kaCVar r_motionBlurObjectVectors("r_motionBlurObjectVectors", "1", R_SAVED | CVAR_BOOL,
                                 "include exact object motion vectors (rigid entities, skinned models and the view weapon) when "
                                 "r_motionBlur is enabled");
kaCVar r_hdrSceneTarget("r_hdrSceneTarget", "1", R_SAVED | CVAR_BOOL, "render the scene into a high dynamic range target");
kaCVar r_hdrToneMap("r_hdrToneMap", "0", R_SAVED | CVAR_BOOL, "enable filmic tone mapping and color correction pass");
kaCVar r_crt("r_crt", "0", R_SAVED | CVAR_BOOL, "CRT screen effect");

// Renderer: shadows and lighting.
kaCVar r_useShadowMap("r_useShadowMap", "0", R_SAVED | CVAR_BOOL, "use shadow maps instead of stencil shadows");
kaCVar r_shadowMapSize("r_shadowMapSize", "1024", R_SAVED | CVAR_INTEGER,
                       "square resolution for the simple projected-light shadow map", 128, 4096);
kaCVar r_shadowMapMaxUpdatesPerView("r_shadowMapMaxUpdatesPerView", "0", R_SAVED | CVAR_INTEGER,
                                    "maximum shadow-map passes rendered per backend view, 0 = unlimited", 0, 1024);
kaCVar r_shadowMapPointSize("r_shadowMapPointSize", "512", R_SAVED | CVAR_INTEGER,
                            "point-light cube face resolution; separate from r_shadowMapSize because a cube costs six "
                            "faces of color+depth storage per cached light",
                            128, 2048);
kaCVar r_shadowMapFilterTaps("r_shadowMapFilterTaps", "9", R_SAVED | CVAR_INTEGER,
                             "projected-light PCF tap budget: 1, 5, 9, or 13", 1, 13);
kaCVar r_shadowMapPointFilterTaps("r_shadowMapPointFilterTaps", "9", R_SAVED | CVAR_INTEGER,
                                  "point-light PCF tap budget: 1, 5, 9, or 13", 1, 13);
kaCVar r_shadowMapFilterMode("r_shadowMapFilterMode", "2", R_SAVED | CVAR_INTEGER,
                             "projected-light shadow filter mode: 0 = fixed PCF, 1 = stable rotated Poisson, 2 = "
                             "PCSS-lite when raw depth is available",
                             0, 2);
kaCVar r_shadowMapPointFilterMode("r_shadowMapPointFilterMode", "0", R_SAVED | CVAR_INTEGER,
                                  "point-light shadow filter mode: 0 = fixed PCF, 1 = stable rotated Poisson", 0, 1);
kaCVar r_shadowMapAtlasSize("r_shadowMapAtlasSize", "4096", R_SAVED | CVAR_INTEGER,
                            "edge size of the shared projected-light shadow atlas; cached lights occupy "
                            "r_shadowMapSize-sized cells inside it (CSM lights use a 2x2 cell block)",
                            2048, 16384);
kaCVar r_shadowMapPointLights("r_shadowMapPointLights", "1", R_SAVED | CVAR_BOOL,
                              "shadow-map point lights when r_useShadowMap is enabled; disabled falls back to stencil "
                              "shadows for point lights. Point lights are the dominant light class in Tharn 4 "
                              "content, so disabling this makes r_useShadowMap nearly a no-op");
kaCVar r_shadowMapCSM("r_shadowMapCSM", "0", R_SAVED | CVAR_BOOL, "cascaded shadow maps for projected lights");
kaCVar r_shadowMapCascadeCount("r_shadowMapCascadeCount", "4", R_SAVED | CVAR_INTEGER,
                               "number of projected-light cascades when r_shadowMapCSM is enabled", 1, 4);
kaCVar r_shadowMapProjectedCSM("r_shadowMapProjectedCSM", "1", R_SAVED | CVAR_BOOL,
                               "cascade the shadow maps of large projected lights");
kaCVar r_shadowMapCascadeStabilize("r_shadowMapCascadeStabilize", "1", R_SAVED | CVAR_BOOL,
                                   "snap projected-light cascade bounds to texels to reduce shimmering");
kaCVar r_shadowMapHashedAlpha("r_shadowMapHashedAlpha", "1", R_SAVED | CVAR_BOOL,
                              "hashed alpha testing for shadow casters with alpha-tested materials");
kaCVar r_shadowMapTranslucentReceivers("r_shadowMapTranslucentReceivers", "1", R_SAVED | CVAR_BOOL,
                                       "translucent surfaces receive shadow-map shadows");
kaCVar r_shadows("r_shadows", "1", R_SAVED | CVAR_BOOL, "enable shadows");
kaCVar r_useLightGrid("r_useLightGrid", "1", R_SAVED | CVAR_BOOL, "light surfaces from the level's light grid");

// Renderer: classic path switches.
kaCVar r_skipBump("r_skipBump", "0", R_SAVED | CVAR_BOOL, "use flat normals instead of bump maps");
kaCVar r_skipSpecular("r_skipSpecular", "0", R_SAVED | CVAR_BOOL | CVAR_CHEAT, "use black for specular1");
kaCVar r_skipSky("r_skipSky", "0", R_SAVED | CVAR_BOOL, "do not draw the sky");
