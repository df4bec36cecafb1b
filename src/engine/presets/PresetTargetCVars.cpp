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
