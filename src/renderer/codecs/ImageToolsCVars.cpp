#include "engine/cvars/CVar.h"

namespace {
constexpr int R_SAVED = CVAR_RENDERER | CVAR_ARCHIVE;
} // namespace

// Preset targets; the presets reach them by name.
kaCVar image_usePrecompressedTextures("image_usePrecompressedTextures", "1", R_SAVED | CVAR_INTEGER,
                                      "use precompressed DDS replacements of textures when they exist: 0 = never", 0,
                                      2);
kaCVar image_writeGeneratedImages("image_writeGeneratedImages", "1", R_SAVED | CVAR_BOOL,
                                  "write generated images to the image cache so later loads can reuse them");


// Settings the image loader and the generated image cache read by name.
kaCVar image_showGeneratedImageWrites("image_showGeneratedImageWrites", "0", CVAR_RENDERER | CVAR_BOOL,
                                      "print generated image cache hits, misses and writes");
kaCVar image_showPrecompressedTextures("image_showPrecompressedTextures", "0", CVAR_RENDERER | CVAR_BOOL,
                                       "print which DDS replacements are used or ignored");
// Only the fast block encoders exist, so every value compresses the same way; the setting stays so
// configurations that name it keep working.
kaCVar image_highQualityCompression("image_highQualityCompression", "0", CVAR_RENDERER | CVAR_ARCHIVE | CVAR_BOOL,
                                    "slower, higher-quality block compression of decoded textures (no such encoder "
                                    "is built: the fast encoders are always used)");
