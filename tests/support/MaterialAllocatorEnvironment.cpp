// The declaration manager makes a test area's materials without a render system, as the tests'
// client does: the renderer's material allocator is installed before any test runs. The image
// registry outlives the tests; its images are deleted after the last one, as the render system's
// shutdown deletes them, so the leak check sees none. Built into the areas that need it.

#include <gtest/gtest.h>

#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"

namespace {

class ImageRegistryShutdown : public ::testing::Environment {
public:
	void TearDown() override {
		imageManager.PurgeAllImages();
		imageManager.Shutdown();
	}
};

const bool installed = (R_InstallMaterialDeclAllocator(),
                        ::testing::AddGlobalTestEnvironment(new ImageRegistryShutdown), true);

} // namespace
