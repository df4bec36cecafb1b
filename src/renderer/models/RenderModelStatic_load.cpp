/*
 * Loads a static model by name, from the generated cache when a matching entry exists and from its
 * source otherwise. The cache key is built from the settings and the load mode, and the same key
 * serves the read, the discard of an unusable entry and the final write. A source is parsed by the
 * loader its extension selects and finished before it is stored, so a cache hit returns without
 * calling FinishSurfaces. A failed load ends in the default model and writes nothing.
 */
#include "renderer/models/RenderModelStatic.h"

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"

namespace {

const int STATIC_MODEL_CACHE_VERSION = 65540;

} // namespace

const char *R_ModelCacheCVarText(const char *cvarName) {
	const char *value = cvarSystem != nullptr ? cvarSystem->GetCVarString(cvarName) : nullptr;
	return value != nullptr ? value : "";
}

// Every setting is spelled into the key as text, so changing one, say r_slopVertex, gives another
// key and an entry made under the old value is not picked up.
kaStr R_StaticModelCacheKey(bool fastLoad) {
	char key[1024];
	kaStr::snPrintf(key, sizeof(key),
	                "static-payload=2;merge=%s;slopv=%s;slopt=%s;slopn=%s;silremap=%s;binary=%s;force-md5r=%s;"
	                "convert-static=%s;fast=%d",
	                R_ModelCacheCVarText("r_mergeModelSurfaces"), R_ModelCacheCVarText("r_slopVertex"),
	                R_ModelCacheCVarText("r_slopTexCoord"), R_ModelCacheCVarText("r_slopNormal"),
	                R_ModelCacheCVarText("r_useSilRemap"), R_ModelCacheCVarText("com_binaryRead"),
	                R_ModelCacheCVarText("r_forceConvertMD5R"), R_ModelCacheCVarText("r_convertStaticToMD5R"),
	                fastLoad ? 1 : 0);
	return kaStr(key);
}

void kaRenderModelStatic::InitFromFile(const char *fileName) {
	// The caller's buffer may be this model's own name, which InitEmpty replaces.
	const kaStr file = fileName != nullptr ? fileName : "";
	// Kept aside because InitEmpty and the cache read may change both; they are put back before
	// the source is parsed.
	const bool wasFastLoad = fastLoad;
	const int64_t wasTimestamp = timestamp;
	InitEmpty(file.c_str());
	const kaStr key = R_StaticModelCacheKey(wasFastLoad);

	// An elevation grid always loads fast, so its stored copy says so whatever the caller asked.
	kaStr extension;
	file.ExtractFileExtension(extension);
	// The key still holds the caller's request: a flt model asked for without fast loading looks
	// up fast=0, yet its entry is accepted only with fastLoad set.
	const bool storedFastLoad = wasFastLoad || extension.Icmp("flt") == 0;
	const bool decoded = R_TryReadGeneratedRenderModelCache(*this, file.c_str(), STATIC_MODEL_CACHE_VERSION, key.c_str());
	if (decoded && name.Icmp(file.c_str()) == 0 && fastLoad == storedFastLoad) {
		return;
	}
	// Decoded, but under another name or load mode: the entry is dropped before falling through to
	// the source.
	if (decoded && fileSystem != nullptr) {
		fileSystem->DiscardGeneratedCache(GENERATED_CACHE_MODELS, file.c_str(), STATIC_MODEL_CACHE_VERSION,
		                                  key.c_str());
	}
	// A read that failed may still have installed what it decoded: the source is always parsed into
	// an empty model.
	InitEmpty(file.c_str());
	decodedFromGeneratedCache = false;
	fastLoad = wasFastLoad;
	timestamp = wasTimestamp;

	bool loaded = false;
	if (extension.Icmp("ase") == 0) {
		loaded = LoadASE(file.c_str());
		reloadable = true;
	} else if (extension.Icmp("lwo") == 0) {
		loaded = LoadLWO(file.c_str());
		reloadable = true;
	} else if (extension.Icmp("flt") == 0) {
		loaded = LoadFLT(file.c_str());
		reloadable = true;
	} else if (extension.Icmp("ma") == 0) {
		loaded = LoadMA(file.c_str());
		reloadable = true;
	} else {
		common->Warning("kaRenderModelStatic::InitFromFile: unknown type for model: '%s'", file.c_str());
	}

	if (!loaded) {
		common->Warning("Couldn't load model: '%s'", file.c_str());
		MakeDefaultModel();
		return;
	}
	purged = false;
	FinishSurfaces();
	R_WriteGeneratedRenderModelCache(*this, file.c_str(), STATIC_MODEL_CACHE_VERSION, key.c_str());
}
