/*
 * Serves image requests without reading image files, by handing out named placeholder records
 * through the kaImageManager interface. A request goes through GetImage, which answers the two
 * fixed flat images itself and looks other names up case-insensitively; ImageFromFile adds a
 * record on a miss, and ScratchImage builds on that to give it a size and mark it loaded. The map
 * owns the records and a parallel list keeps their creation order for access by index.
 */
#include "renderer/materials/ImageManager.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/strings/Str.h"
#include "renderer/materials/Image.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderStandIns.h"

namespace {

class kaImageManagerNull : public kaImageManager {
public:
	void Init() override { R_StandInReached("kaImageManager::Init"); }
	void Shutdown() override { R_StandInReached("kaImageManager::Shutdown"); }
	void BeginLevelLoad() override { R_StandInReached("kaImageManager::BeginLevelLoad"); }
	void EndLevelLoad() override { R_StandInReached("kaImageManager::EndLevelLoad"); }
	int CountPendingLevelLoads() override { return 0; }
	void PurgeAllImages() override { R_StandInReached("kaImageManager::PurgeAllImages"); }
	bool IsEmpty() const override { return true; }
	void CheckCvars() override {}
	// The two images flat shading names, so it can tell them apart before images load.
	kaImage *GetImage(const char *name) override;
	kaImage *ImageFromFile(const char *name, int filter, int repeat, int usage, bool, bool, int) override;
	kaImage *ScratchImage(const char *name, const kaImageOpts *options, int filter, int repeat, int usage) override;
	bool ReloadGeneratedCacheImages() override { return true; }
	int NumImages() const override { return static_cast<int>(order.size()); }
	kaImage *ImageByIndex(int index) const override {
		// The two flat images are not in this list. With two records, indices 0 and 1 answer and 2
		// gives null.
		return index >= 0 && index < NumImages() ? order[static_cast<size_t>(index)] : nullptr;
	}
	void PrintMemInfo(MemInfo_t *) override {}

private:
	kaImage *Named(const char *name);
	// Records made by name, by their lower-case name; they live as long as the program, as callers
	// keep their pointers.
	std::unordered_map<std::string, std::unique_ptr<kaImage>> records;
	std::vector<kaImage *> order;
};

kaImage whiteImageStandIn("_white");
kaImage blackImageStandIn("_black");

kaImage *kaImageManagerNull::GetImage(const char *name) {
	if (name == nullptr) {
		return nullptr;
	}
	if (kaStr::Icmp(name, "_white") == 0) {
		return &whiteImageStandIn;
	}
	if (kaStr::Icmp(name, "_black") == 0) {
		return &blackImageStandIn;
	}
	return Named(name);
}

// Lowers ASCII letters and leaves other bytes as they are, so "Textures/Wall" and "textures/wall"
// share a key. The name must not be null, as std::string is built from it.
static std::string Key(const char *name) {
	std::string key(name);
	for (char &c : key) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return key;
}

kaImage *kaImageManagerNull::Named(const char *name) {
	// Uses find because operator[] would leave an empty slot behind on a miss.
	const auto found = records.find(Key(name));
	return found != records.end() ? found->second.get() : nullptr;
}

kaImage *kaImageManagerNull::ImageFromFile(const char *name, int filter, int repeat, int usage, bool, bool, int) {
	if (name == nullptr || name[0] == '\0') {
		return nullptr;
	}
	// A name already known returns its image unchanged: the filter, repeat and usage of this later
	// call are ignored.
	if (kaImage *found = GetImage(name)) {
		return found;
	}
	std::unique_ptr<kaImage> &slot = records[Key(name)];
	slot = std::make_unique<kaImage>(name);
	kaImage *image = slot.get();
	// The raw pointer stays valid when the map rehashes, since the image lives on the heap behind
	// its unique_ptr.
	order.push_back(image);
	image->SetSamplerState(filter, repeat);
	image->usage = usage;
	return image;
}

kaImage *kaImageManagerNull::ScratchImage(const char *name, const kaImageOpts *options, int filter, int repeat,
                                          int usage) {
	kaImage *image = ImageFromFile(name, filter, repeat, usage, false, false, 0);
	if (image == nullptr) {
		return nullptr;
	}
	// Without options, or with a zero or negative side, the image keeps its present size and
	// format but is still marked loaded below.
	if (options != nullptr && options->width > 0 && options->height > 0) {
		image->Resize(options->width, options->height);
		if (options->depth) {
			image->format = FMT_DEPTH;
		} else if (image->format == FMT_NONE) {
			image->format = FMT_RGBA8;
		}
	}
	image->acceptsSubUploads = true;
	image->loaded = true;
	return image;
}

kaImageManagerNull imageManagerNull;

} // namespace

kaImageManager *globalImages = &imageManagerNull;
