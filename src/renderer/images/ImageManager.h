#pragma once

#include <cstdint>
#include <mutex>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "renderer/images/Image.h"

struct MemInfo_t;

// Timing and counts of the reduction reloads.
struct imageReductionStats_t {
	double startTime;
	double loadingMsec;
	double longestFrameMsec;
	int32_t frames;
	int32_t reloaded;
	int32_t alreadyCurrent;
	int32_t unaffected;
	int32_t deferred;
	int32_t workerDecoded;
	int32_t workerPublished;
	double workerMsec;
	double longestWorkerMsec;
};

/*
	The renderer's registry of images: one name with one set of load parameters yields one image.
	There is one instance, made during static initialisation (before any cvar or command exists);
	everything runs on the renderer's thread, and only AllocImage and GetImage take the registry's
	lock. The field order is read in place; keep it.
*/
class kaImageManager {
public:
	kaImageManager();
	~kaImageManager();
	kaImageManager(const kaImageManager &) = delete;
	kaImageManager &operator=(const kaImageManager &) = delete;

	// Creates and registers an image under the name exactly as given (callers pass normalised
	// names); names past 255 characters are a recoverable error.
	kaImage *AllocImage(const char *name);
	// The same without registering; the caller owns it.
	kaImage *AllocStandaloneImage(const char *name);

	// Never null: found or created, loaded now outside a level load.
	kaImage *ImageFromFile(const char *name, textureFilter_t filter, textureRepeat_t repeat, textureUsage_t usage,
	                       cubeFiles_t cubeMap = CF_2D, bool allowDownSize = true, uint32_t imageFlags = 0);
	// GetImage's first image of the name checked first, then ImageFromFile, with one normalising of
	// the name for both: otherCube set and null, with nothing recorded or loaded, when that first
	// image is a file image of another cube kind, which ImageFromFile would refuse with an engine
	// error; otherwise ImageFromFile's answer.
	kaImage *ImageFromFileOfCubeKind(const char *name, textureFilter_t filter, textureRepeat_t repeat,
	                                 textureUsage_t usage, cubeFiles_t cubeMap, bool allowDownSize, uint32_t imageFlags,
	                                 bool &otherCube);
	// The same without loading or marking references.
	kaImage *ImageHandleDeferred(const char *name, textureFilter_t filter, textureRepeat_t repeat,
	                             textureUsage_t usage, cubeFiles_t cubeMap = CF_2D, bool allowDownSize = true,
	                             uint32_t imageFlags = 0);
	// An existing image with exactly these parameters, or null; nothing changes.
	kaImage *GetImageWithParameters(const char *name, textureFilter_t filter, textureRepeat_t repeat,
	                                textureUsage_t usage, cubeFiles_t cubeMap = CF_2D, bool allowDownSize = true,
	                                uint32_t imageFlags = 0) const;
	kaImage *ImageFromFunction(const char *name, imageGenerator_t generator);
	// A render target the renderer writes; a null or empty name or null options are fatal.
	kaImage *ScratchImage(const char *name, const kaImageOpts *imgOpts, textureFilter_t filter,
	                      textureRepeat_t repeat, textureUsage_t usage);
	// The first image of the name, or null.
	kaImage *GetImage(const char *name) const;

	void Init();
	// Tests only: Init makes none of the intrinsic (generated and scratch) images, so that the
	// registry can hold file images alone.
	static inline bool skipIntrinsicImagesForTest = false;
	void Shutdown();
	void PurgeAllImages();
	void BindNull();
	void UnbindAll();
	void StartBuild() {}
	void FinishBuild(bool = false) {}

	// Level loading.
	void BeginLevelLoad();
	void EndLevelLoad();
	// Loads every image the level asked for and did not have, in name order; the images loaded.
	int LoadLevelImages();
	int CountPendingLevelLoads() const;
	// Images the preload list leaves out (fonts, generated SWF pictures, loading screens).
	bool ExcludePreloadImage(const char *name);
	// Image cvars.
	void PrimeCvars();
	void CheckCvars();
	// Applies changed image cvars; immediate finishes every queued reduction reload now.
	void ApplyPendingImageCvars(bool immediate);
	void ClearCheckedImagePolicyChanges();
	// Reduction reloads: queues the loaded images the changed settings reduce differently (their
	// number), then works them off for about budgetMsec milliseconds a call (0 or less: all of
	// them); true while some remain.
	int ReloadReductionChangedImages();
	bool ContinueReductionReloads(int budgetMsec);
	int PendingReductionReloads() const;
	void ClearReductionReloads();
	// Reloads and listings.
	void ReloadImages(bool all);
	bool ReloadGeneratedCacheImages();
	void PrintMemInfo(MemInfo_t *memInfo);

	// No image is held, so a full renderer shutdown may complete.
	bool IsEmpty() const { return images.Num() == 0; }
	int NumImages() const { return images.Num(); }
	kaImage *ImageByIndex(int index) const { return index >= 0 && index < images.Num() ? images[index] : nullptr; }

	// Intrinsic images, in this order.
	kaImage *defaultImage;
	kaImage *flatNormalMap;
	kaImage *alphaNotchImage;
	kaImage *whiteImage;
	kaImage *blackImage;
	kaImage *noFalloffImage;
	kaImage *fogImage;
	kaImage *fogEnterImage;
	kaImage *scratchImage;
	kaImage *scratchImage2;
	kaImage *accumImage;
	kaImage *currentRenderImage;
	kaImage *currentDepthImage;
	kaImage *currentRenderImage2;
	kaImage *loadingBackgroundImage;
	kaImage *loadingBackgroundImage2;
	kaImage *cinematicImage;
	kaImage *ambientNormalMap;
	kaImage *specularTableImage;
	kaImage *normalCubeMapImage;
	kaImage *rampImage;
	kaImage *alphaRampImage;

	kaList<kaImage *> images;
	kaHashIndex imageHash;
	bool insideLevelLoad;
	kaList<kaImage *> reductionQueue;
	int32_t reductionNext;
	imageReductionStats_t reductionStats;

private:
	void CreateIntrinsicImages();
	// The first image of the normalised name from the hash chain, or -1 to end.
	int FirstOfName(const kaStr &name, int from) const;
	// The first image of the normalised name with these parameters (and this down-size switch when
	// one is given), or for an internal "_" name the first of the name whatever its parameters; a
	// cube kind other than the one asked is an error.
	// A new image of the normalised name with the parameters of a file image.
	kaImage *AllocFileImage(const kaStr &normalized, textureFilter_t filter, textureRepeat_t repeat,
	                        textureUsage_t usage, cubeFiles_t cubeMap, bool allowDownSize, uint32_t imageFlags);
	// Internal names ("_white", "_scratch") match whatever parameters a request brings.
	static bool IsInternalName(const kaStr &normalized) { return normalized.Length() > 0 && normalized[0] == '_'; }
	// first is FirstOfName's answer for the name when the caller has it (-1: none of the name), or
	// NOT_LOOKED_UP.
	static const int NOT_LOOKED_UP = -2;
	kaImage *FindMatching(const char *requested, const kaStr &normalized, textureFilter_t filter,
	                      textureRepeat_t repeat, textureUsage_t usage, cubeFiles_t cubeMap, uint32_t imageFlags,
	                      const bool *allowDownSize, int first = NOT_LOOKED_UP) const;
	void LoadOutsideLevelLoad(kaImage *image, bool reloadLine);
	// ImageFromFile past its default-name answer, the name normalised already (and looked up, or
	// NOT_LOOKED_UP).
	kaImage *ImageFromFileNormalized(const char *name, const kaStr &normalized, int first, textureFilter_t filter,
	                                 textureRepeat_t repeat, textureUsage_t usage, cubeFiles_t cubeMap,
	                                 bool allowDownSize, uint32_t imageFlags);
};

extern kaImageManager imageManager;
extern kaImageManager *globalImages;
extern std::mutex imageRegistryMutex;

// "_name#__suffix" becomes "_name"; other names are kept.
void R_NormalizeInternalImageName(kaStr &name);
textureUsage_t R_ImageUsageForName(const char *name, textureUsage_t usage);
bool R_AllowImageDownSizeForName(const char *name);
bool R_IsMutableRenderImageName(const char *name);
bool R_IsMutableRenderImage(const kaImage *image);
