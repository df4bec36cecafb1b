#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/strings/Str.h"
#include "renderer/codecs/ImageContent.h"

class kaBinaryImage;
// Defined in renderer/codecs/ImageToolsPolicy.h.
struct imageDownsizePolicy_t;
struct imageReductionResult_t;

/*
	Precompressed DDS replacements of authored images, what the image loader asks of them, and the
	record of the file a content came from. The generated image cache is kaBinaryImage's
	(LoadFromGeneratedFileUnchecked, LoadFromCompactGeneratedFileUnchecked, WriteGeneratedFile).
*/

// The replacement file looked for: "dds/" + the name without its extension + ".dds" for an image
// name; "progimg/" + the program text with every character but letters, digits, '.', '/', '-' and
// '_' turned into '_' + ".dds" for an image program. Empty for a name that would leave the game
// folder (a ".." part, a leading '/') or is empty.
kaStr R_DDSReplacementName(const char *name);

// Switches the cache of replacement lookups on or off; every call empties it.
void R_SetDDSProbeCacheActive(bool active);

// Asked by R_LoadPrecompressedDDS before it reads a file itself. On true the hook has handed over
// a Mem_Alloc buffer of length bytes (freed by the loader with Mem_Free, whatever happens), and the
// time stamp and content record when it has them (contentValid). The hook compares the path itself.
typedef bool (*ddsPrefetchSource_t)(const char *path, void **buffer, int *length, int64_t *timeStamp,
                                    imageFileContent_t *content, bool *contentValid);
// Installs the hook; null removes it.
void R_SetDDSPrefetchSource(ddsPrefetchSource_t hook);

// Finds the DDS replacement of an image (image_usePrecompressedTextures above 0). True with its
// path and time when one is chosen; directUploadOut when preferDirect and the renderer takes its
// block format as it is; candidatePassedOverOut when a candidate inside an archive was passed over
// because the authored source exists as a loose file (value 2 of the cvar takes it anyway). Every
// output is reset on entry (time -1). Answers are kept by name while the probe cache is on.
bool R_ResolvePreferredDDSImageSource(const char *name, kaStr &pathOut, int64_t &timeOut, bool preferDirect,
                                      bool &directUploadOut, bool &candidatePassedOverOut);

// Reads a DDS file into a binary image without decoding: DXT1, DXT5 and RXGB (DXT5, colour kind 1)
// when the renderer has S3TC, BC7 and BC6H when it has BPTC; 2D or cube. Levels are skipped as
// policy asks (null: none); with allowMips false one level is kept, else the rest of the chain. The
// reduction result's status 2 means no stored level was small enough and the smallest still
// larger was kept. timeOut (when given) gets the file's time, content (when given) its record.
// False, with the image cleared, for a missing, malformed or unsupported file and for usage 16,
// which is always decoded.
bool R_LoadPrecompressedDDS(const char *path, kaBinaryImage &image, int64_t *timeOut, int usage,
                            const imageDownsizePolicy_t *policy, bool allowMips, imageReductionResult_t *reductionOut,
                            imageFileContent_t *content);

// Checks replacement naming, header parsing of every supported layout and of broken ones, level and
// cube size arithmetic and a DXT3 block's texels, printing each check; needs no device.
bool R_ImageDDS_RunSelfTest();
