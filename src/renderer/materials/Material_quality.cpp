// Re-parsing the materials whose images depend on the high-quality texture hints when the setting
// that decides them changes, and releasing the images only the old parses used.

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/QualityInputs.h"

// Brings parsed materials into line with image_ignoreHighQuality after it changes, then releases
// images that no material in the snapshot uses any longer. The check copies the registry under its
// lock, picks the materials whose last parse saw the other setting, and compares each one's image
// list before and after its re-parse. Reference flags then pass to the replacements, and purging
// comes last, once the new image lists are complete. The re-parse itself copies the text out
// before freeing the parsed data, and returns false with the material untouched when it has no
// base or no text.
bool kaMaterial::ReparseForQualityInputs() {
	if (base == nullptr) {
		return false;
	}
	const int length = GetTextLength();
	if (length <= 0) {
		return false;
	}
	char *text = static_cast<char *>(Mem_Alloc(static_cast<size_t>(length) + 1));
	GetText(text);
	text[length] = '\0';
	FreeData();
	Parse(text, length);
	Mem_Free(text);
	return true;
}

void R_CheckMaterialQualityInputs() {
	kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find("image_ignoreHighQuality") : nullptr;
	if (cvar == nullptr || !cvar->IsModified()) {
		return;
	}
	// The mark stays, so the first frame after the load or the policy work takes the change.
	if ((globalImages != nullptr && globalImages->insideLevelLoad) || R_ImagePolicyActive()) {
		return;
	}
	// Cleared before the materials are examined, so a change that affects none of them is not
	// looked at again on the next call.
	cvar->ClearModified();
	const bool ignored = cvar->GetInteger() != 0;
	const char *setting = ignored ? "ignored" : "honoured";

	std::vector<kaMaterial *> snapshot;
	{
		// The lock covers only the copy; the parses and purges below run on the snapshot without
		// holding it.
		parsedMaterials_t &registry = R_ParsedMaterials();
		std::lock_guard<std::mutex> lock(registry.mutex);
		snapshot.reserve(registry.materials.size());
		for (const kaMaterial *material : registry.materials) {
			snapshot.push_back(const_cast<kaMaterial *>(material));
		}
	}

	int readers = 0;
	std::vector<kaMaterial *> reparse;
	for (kaMaterial *material : snapshot) {
		if (material->base == nullptr || material->GetState() != DECL_STATE_PARSED) {
			continue;
		}
		const uint16_t inputs = material->GetQualityInputs();
		// The low byte tells whether the parse read the hint, the high byte whether it was ignored
		// then. With the setting now ignored, 0x0001 is parsed again and 0x0101 is left alone.
		if ((inputs & 0xff) == 0) {
			continue;
		}
		readers++;
		if (((inputs >> 8) != 0) != ignored) {
			reparse.push_back(material);
		}
	}
	if (reparse.empty()) {
		common->DPrintf("High-quality texture hints %s: none of %d parsed materials (%d read the hint) needs another "
		                "parse\n",
		                setting, static_cast<int>(snapshot.size()), readers);
		return;
	}

	const int start = Sys_Milliseconds();
	std::unordered_map<kaImage *, bool> remembered;
	// Taken before the first parse; an image created by a parse is missing here and counts as
	// false.
	for (int i = 0; globalImages != nullptr && i < globalImages->NumImages(); i++) {
		kaImage *image = globalImages->ImageByIndex(i);
		remembered[image] = image->referencedOutsideLevelLoad;
	}
	const auto rememberedFlag = [&remembered](kaImage *image) {
		const auto found = remembered.find(image);
		return found != remembered.end() && found->second;
	};

	int reparsed = 0;
	std::unordered_set<kaImage *> replaced;
	// Each replacement with whether any image it replaced was referenced outside a level load.
	std::unordered_map<kaImage *, bool> replacements;
	for (kaMaterial *material : reparse) {
		kaList<kaImage *> before;
		material->CollectImages(before);
		if (!material->ReparseForQualityInputs()) {
			continue;
		}
		reparsed++;
		kaList<kaImage *> after;
		material->CollectImages(after);
		// Lists of different length do not line up by position, so every old image then counts as
		// replaced; the in-use test below spares those still needed.
		const bool sameLength = before.Num() == after.Num();
		for (int i = 0; i < before.Num(); i++) {
			kaImage *old = before[i];
			kaImage *now = i < after.Num() ? after[i] : nullptr;
			if (old == nullptr || (sameLength && old == now)) {
				continue;
			}
			replaced.insert(old);
			if (now != nullptr && now != old) {
				replacements[now] = replacements[now] || rememberedFlag(old);
			}
		}
	}
	for (const auto &entry : replacements) {
		entry.first->referencedOutsideLevelLoad = entry.second || rememberedFlag(entry.first);
	}

	std::unordered_set<kaImage *> inUse;
	// Walks the whole snapshot, since a material that was not parsed again may share a replaced
	// image.
	for (kaMaterial *material : snapshot) {
		kaList<kaImage *> images;
		material->CollectImages(images);
		for (int i = 0; i < images.Num(); i++) {
			inUse.insert(images[i]);
		}
	}
	int purged = 0;
	for (kaImage *image : replaced) {
		if (inUse.count(image) != 0 || image->texnum == kaImage::TEXTURE_NOT_LOADED ||
		    image->generatorFunction != nullptr || image->opts.persistent || image->isScratch) {
			continue;
		}
		image->PurgeImage();
		purged++;
	}
	common->Printf("High-quality texture hints %s: re-parsed %d of %d materials, released %d images (%d msec)\n",
	               setting, reparsed, static_cast<int>(reparse.size()), purged, Sys_Milliseconds() - start);
}
