#include "renderer/materials/ImageManager.h"

#include "lib/strings/Str.h"
#include "renderer/materials/Image.h"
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
	return nullptr;
}

kaImageManagerNull imageManagerNull;

} // namespace

kaImageManager *globalImages = &imageManagerNull;
