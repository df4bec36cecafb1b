#include "renderer/materials/ImageManager.h"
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
};

kaImageManagerNull imageManagerNull;

} // namespace

kaImageManager *globalImages = &imageManagerNull;
