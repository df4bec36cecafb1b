// The checked image-policy restart on Mesa's llvmpipe with the device up and the demo map loaded:
// the restart tears the device down, brings it back, reloads every image and reparses the
// quality-sensitive materials, and its receipt agrees with what the test counts; the refusals
// that need a running device. The scenario runs in a child, so its context is its own.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "effects/DeclEffect.h"
#include "engine/common/Exception.h"
#include "effects/EffectsManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystemLocal.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "platform/RenderWindowServices.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/RenderWorld.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

// Runs checked restarts of the renderer's image policy and compares what each one reports with
// what the registry, the declarations and OpenGL show. Each ImagePolicyRestart test starts a child
// process with a scenario name in an environment variable; the child test reads the name, builds a
// RestartScope and runs the matching scenario. A scenario first brings up the device and the map,
// then calls Restart, which returns the success flag, the detail text and the receipt together.
// State that must change or stay the same is recorded before that call, so the order of snapshot,
// restart and comparison matters.
renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::imagePolicy::BoundaryCopy;
namespace ip = velmor::imagePolicy;

// Its value names the scenario, and its presence tells a process which role it has: the child test
// skips when it is unset, the launching tests skip when it is set.
const char restartScenarioVariable[] = "VELMOR_IMAGE_POLICY_RESTART_SCENARIO";

// Quality-sensitive materials beside the demo's: one reparsed by the restart, the others refused.
const std::string extraMaterials = "textures/policy/sharp\n"
                              "{\n"
                              "\t{\n"
                              "\t\thighquality\n"
                              "\t\tmap textures/demo/wall_d\n"
                              "\t}\n"
                              "}\n";

// Everything one restart call gave back, copied out of the call's own buffers so that two attempts
// can be compared later.
struct Outcome {
	bool ok = false;
	std::string detail;
	ip::renderImagePolicyResult_t result{};
};

// The entry point takes the request and result types of the global namespace while the policy code
// uses those of the ip namespace, so BoundaryCopy converts the request on the way in and the
// result on the way out.
Outcome Restart(int samples, const ip::renderImagePolicy_t &policy) {
	ip::renderImagePolicyRequest_t request{};
	request.display = HiddenRequest(640, 480, samples);
	request.policy = policy;
	const ::renderImagePolicyRequest_t boundary = BoundaryCopy<::renderImagePolicyRequest_t>(request);
	::renderImagePolicyResult_t result{};
	// Filled beforehand so that a successful restart has to clear the text itself: SuccessScenario
	// expects an empty detail, and a buffer left untouched would read "stale".
	char detail[256] = "stale";
	Outcome outcome;
	outcome.ok = R_TryImagePolicyRestart(&boundary, &result, detail, sizeof(detail));
	outcome.detail = detail;
	outcome.result = BoundaryCopy<ip::renderImagePolicyResult_t>(result);
	return outcome;
}

// Reads the policy at the moment of the call, so the request agrees with the current CVars;
// RefusalScenario shows that a differing one is turned away.
Outcome Restart(int samples = 0) {
	return Restart(samples, ip::ReadPolicy());
}

// What the test counts of the image registry and the declarations.
struct Counted {
	uint32_t loaded = 0;
	// The subset of loaded images that have no generator function and are neither scratch nor
	// persistent.
	uint32_t plainFiles = 0;
	// Counted among loaded images only, whereas defaultedMaterials covers the material
	// declarations whatever their images' state.
	uint32_t defaulted = 0;
	uint32_t defaultedMaterials = 0;
};

Counted Count() {
	Counted counted;
	for (int i = 0; i < globalImages->NumImages(); i++) {
		const kaImage *image = globalImages->ImageByIndex(i);
		// An unloaded image adds to none of the three image counts.
		if (!image->IsLoaded()) {
			continue;
		}
		counted.loaded++;
		if (image->generatorFunction == nullptr && !image->isScratch && !image->opts.persistent) {
			counted.plainFiles++;
		}
		counted.defaulted += image->defaulted ? 1 : 0;
	}
	for (int i = 0; i < declManager->GetNumDecls(DECL_MATERIAL); i++) {
		const kaMaterial *material = declManager->MaterialByIndex(i, false);
		counted.defaultedMaterials += material != nullptr && material->IsDefaulted() ? 1 : 0;
	}
	return counted;
}

// The console's rasterised sheet and the authored one its material points back at while the device
// is down: a level load purges both as unreferenced, and a restart rebuilds the first and loads the
// second on the way.
int LoadedConsoleSheets() {
	// Walks the registry and compares names without regard to case, so counting does not itself
	// ask for a sheet to be loaded.
	int loaded = 0;
	for (const char *name : {"_ttfconsolefont", "fonts/english/bigchars"}) {
		for (int i = 0; i < globalImages->NumImages(); i++) {
			const kaImage *image = globalImages->ImageByIndex(i);
			loaded += image->IsLoaded() && kaStr::Icmp(image->GetName(), name) == 0 ? 1 : 0;
		}
	}
	return loaded;
}

// Every loaded file image holds every level of every face in the texture the context now has.
void ExpectEveryLevelHeld(const std::map<const kaImage *, uint64_t> &generations) {
	// Takes the generations recorded before the restart and must run after it, with the new
	// context current.
	for (int i = 0; i < globalImages->NumImages(); i++) {
		const kaImage *image = globalImages->ImageByIndex(i);
		if (!image->IsLoaded()) {
			continue;
		}
		const auto before = generations.find(image);
		// An image registered since the snapshot has no earlier generation to compare, so it only
		// gets the checks further down.
		if (before != generations.end()) {
			EXPECT_NE(image->storageGeneration, before->second) << image->GetName();
		}
		// The level check below queries GL_TEXTURE_2D, so other texture types stop here, as do
		// generated, scratch and persistent images; their storage generation has been compared
		// already.
		if (image->generatorFunction != nullptr || image->isScratch || image->opts.persistent ||
		    image->opts.textureType != TT_2D) {
			continue;
		}
		ASSERT_TRUE(glIsTexture(static_cast<GLuint>(image->texnum))) << image->GetName();
		glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image->texnum));
		for (int level = 0; level < image->opts.numLevels; level++) {
			// Stays 0 if the query writes nothing, which can never equal the expected width of at
			// least 1.
			GLint width = 0;
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
			// Each level halves the width, rounding down but not below 1: an image 8 wide with 5
			// levels must report 8, 4, 2, 1 and 1, where the last shift alone would give 0.
			EXPECT_EQ(width, std::max(1, image->opts.width >> level)) << image->GetName() << " level " << level;
		}
	}
	glBindTexture(GL_TEXTURE_2D, 0);
}

// Keyed by the image's address, so the comparison relies on the restart keeping the same kaImage
// objects. Unloaded images are recorded too.
std::map<const kaImage *, uint64_t> Generations() {
	std::map<const kaImage *, uint64_t> generations;
	for (int i = 0; i < globalImages->NumImages(); i++) {
		const kaImage *image = globalImages->ImageByIndex(i);
		generations[image] = image->storageGeneration;
	}
	return generations;
}

// Adds the test's own material file to the common render system fixture and offers the bring-up
// that the scenarios share.
class RestartScope : public displaytest::RenderSystemScope {
public:
	RestartScope(FakeCommon &common, const std::string &extra) : RenderSystemScope(common, "image-policy-restart") {
		// Written before Start, so the file is already in place when the systems come up.
		tmp.Write("save/basevlq/materials/policy.mtr", extraMaterials + extra);
		Start();
	}

	// The device up, the demo map's world loaded with its materials and images.
	void BringUp() {
		char detail[256] = {};
		renderWindowRequest_s request = HiddenRequest(640, 480, 0);
		ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << fake.Output();
		tr.BeginLevelLoad();
		world = tr.AllocRenderWorld();
		ASSERT_TRUE(world->InitFromMap("maps/demo")) << fake.Output();
		// This is the highquality material that SuccessScenario expects the restart to reparse,
		// looked up while the level load is still open.
		ASSERT_NE(declManager->FindMaterial("textures/policy/sharp", false), nullptr);
		tr.EndLevelLoad();
		ASSERT_TRUE(glConfig.isInitialized);
	}

};

void SuccessScenario(RestartScope &scope) {
	scope.BringUp();
	const Counted before = Count();
	const int sheetsBefore = LoadedConsoleSheets();
	// With no plain file images the comparisons of their counts below could pass as 0 against 0.
	ASSERT_GT(before.plainFiles, 0u);
	const auto generations = Generations();
	renderDisplayPresentation_t old{};
	R_GetDisplayPresentation(&old);

	const Outcome outcome = Restart();
	ASSERT_TRUE(outcome.ok) << outcome.detail << scope.fake.Output();
	EXPECT_EQ(outcome.detail, "");
	renderDisplayPresentation_t now{};
	R_GetDisplayPresentation(&now);
	EXPECT_GT(now.generation, old.generation);
	EXPECT_EQ(outcome.result.lifetimeGeneration, now.generation);
	EXPECT_NE(outcome.result.attempt, 0u);
	const Counted after = Count();
	EXPECT_EQ(outcome.result.imagesVerified, after.loaded);
	EXPECT_EQ(outcome.result.plainFileImagesVerified, after.plainFiles);
	EXPECT_EQ(outcome.result.defaultedImages, after.defaulted);
	EXPECT_EQ(outcome.result.defaultedMaterialsChecked, after.defaultedMaterials);
	EXPECT_EQ(outcome.result.materialsReparsed, 1u); // the one highquality material
	// Receipts are held to a lower bound only: at least one allocation for each loaded image and
	// one upload for each plain file image.
	EXPECT_GE(outcome.result.allocationReceipts, after.loaded);
	EXPECT_GE(outcome.result.uploadReceipts, after.plainFiles);
	EXPECT_EQ(outcome.result.reserved, 0u);
	EXPECT_EQ(LoadedConsoleSheets(), 2);
	// Sheets loaded beforehand are taken out and both are added back. With 100 images loaded
	// before, none of them a sheet, 102 are expected; with one sheet among them, 100 - 1 + 2 =
	// 101.
	EXPECT_EQ(after.loaded, before.loaded - static_cast<uint32_t>(sheetsBefore) + 2u);
	ExpectEveryLevelHeld(generations);
	// Also covers the texture queries made by ExpectEveryLevelHeld.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	// A second restart is a new attempt on a newer lifetime.
	const Outcome again = Restart();
	ASSERT_TRUE(again.ok) << again.detail;
	EXPECT_GT(again.result.attempt, outcome.result.attempt);
	EXPECT_GT(again.result.lifetimeGeneration, outcome.result.lifetimeGeneration);
}

// The order is fixed: the refusals that leave the device alone come first, because the 8-sample
// attempt loses it and nothing after that can restart.
void RefusalScenario(RestartScope &scope) {
	scope.BringUp();
	// An unchanged context generation is the evidence that a refusal came before any teardown.
	const int generation = tr.glContextGeneration;

	// Refused before anything is torn down.
	ip::renderImagePolicy_t other = ip::ReadPolicy();
	// Flipping the lowest bit gives a different value whatever the CVar holds: 0 becomes 1 and 1
	// becomes 0.
	other.downSize ^= 1;
	Outcome outcome = Restart(0, other);
	EXPECT_FALSE(outcome.ok);
	EXPECT_EQ(outcome.detail, "Image policy request does not match the current supported CVar policy");
	EXPECT_EQ(tr.glContextGeneration, generation);

	cvarSystem->SetCVarBool("com_SingleDeclFile", true);
	outcome = Restart();
	EXPECT_EQ(outcome.detail, "Checked material reparse requires retained declarations outside packed-decl mode");
	// Put back before the 8-sample attempt, which would otherwise be refused for packed
	// declarations and never reach the device.
	cvarSystem->SetCVarBool("com_SingleDeclFile", false);
	EXPECT_EQ(tr.glContextGeneration, generation);
	EXPECT_TRUE(glConfig.isInitialized);

	// The device cannot come back with 8 window samples: the baseline stays and blocks every later
	// restart until the owner's shutdown completes.
	outcome = Restart(8);
	EXPECT_FALSE(outcome.ok);
	EXPECT_EQ(outcome.detail, "Image policy restart produced no new device lifetime") << scope.fake.Output();
	EXPECT_FALSE(glConfig.isInitialized);
	outcome = Restart();
	EXPECT_EQ(outcome.detail, "Image-policy recovery was invalidated by intervening resource work; renderer lifetime must end");
	// Asked twice to show that a refused attempt does not lift the block.
	outcome = Restart();
	EXPECT_EQ(outcome.detail, "Image-policy recovery was invalidated by intervening resource work; renderer lifetime must end");
}

// A generated image that changes an image-loader dependency when the restart makes it again.
bool changeDependencyOnGenerate = false;
// Counts only the runs made while the flag is set, so a run when the image is first registered is
// left out.
int generatedDuringRestart = 0;
// Builds a 4 by 4 black image with zero alpha, 64 bytes in all, and while the flag is set also
// flips the CVar. Negating the current value makes every such run a real change.
void GenerateAndChangeDependency(kaImage *image) {
	const uint8_t pixels[4 * 4 * 4] = {};
	image->GenerateImage(pixels, 4, 4, TF_NEAREST, TR_CLAMP, TD_LOOKUP_TABLE);
	if (changeDependencyOnGenerate) {
		generatedDuringRestart++;
		cvarSystem->SetCVarBool("image_writeGeneratedImages", !cvarSystem->GetCVarBool("image_writeGeneratedImages"));
	}
}

void DependencyScenario(RestartScope &scope) {
	scope.BringUp();
	ASSERT_NE(globalImages->ImageFromFunction("_policyDependency", GenerateAndChangeDependency), nullptr);
	// Set only after the image is registered and cleared straight after the restart, so the CVar
	// changes within the restart and at no other time.
	changeDependencyOnGenerate = true;
	const Outcome outcome = Restart();
	changeDependencyOnGenerate = false;
	// Exactly one run shows that the restart did remake the image, so the failure below comes with
	// the change having happened.
	EXPECT_EQ(generatedDuringRestart, 1);
	EXPECT_FALSE(outcome.ok);
	EXPECT_EQ(outcome.detail, "An inherited image-loader dependency changed during restart") << scope.fake.Output();
}

// A material the preflight cannot reparse refuses the restart with nothing torn down.
void MaterialRefusalScenario(RestartScope &scope, const char *message) {
	scope.BringUp();
	// Brings the refused material in before the restart, so the preflight has it to examine. The
	// returned pointer is not needed.
	declManager->FindMaterial("textures/policy/refused");
	const int generation = tr.glContextGeneration;
	const Outcome outcome = Restart();
	EXPECT_FALSE(outcome.ok);
	EXPECT_EQ(outcome.detail, message) << scope.fake.Output();
	EXPECT_EQ(tr.glContextGeneration, generation);
	EXPECT_TRUE(glConfig.isInitialized);
}

} // namespace

void RunRestartScenario(FakeCommon &common, const std::string &name, const std::string &extra);

TEST(ImagePolicyRestartChild, Run) {
	const char *scenario = std::getenv(restartScenarioVariable);
	if (scenario == nullptr) {
		GTEST_SKIP() << "runs only as the child of the image policy restart tests";
	}
	const std::string name = scenario;
	// Bodies for the material that two of the scenarios need. Any other scenario name finds no
	// entry and adds nothing to the material file.
	const std::map<std::string, std::string> refused = {
	    {"stub", "{ stub: 10 20 }"},
	    {"program", "{ { highquality program heatHaze.vfp map textures/demo/wall_d } }"},
	};
	const auto extra = refused.find(name);
	ScopedFakeCommon common;
	try {
		// For "stub" the added text is the name textures/policy/refused, a line break and { stub:
		// 10 20 }, which RestartScope appends after the sharp material.
		RunRestartScenario(common.fake, name, extra != refused.end() ? "textures/policy/refused\n" + extra->second + "\n" : "");
	} catch (const kaException &error) {
		// Engine errors arrive as exceptions; caught here, they become test failures that carry
		// the collected console output.
		FAIL() << "error: " << error.GetError() << "\n" << common.fake.Output();
	} catch (const kaFatalErrorForTest &) {
		FAIL() << "fatal error: " << (common.fake.fatalErrors.empty() ? "" : common.fake.fatalErrors.back()) << "\n"
		       << common.fake.Output();
	}
}

void RunRestartScenario(FakeCommon &common, const std::string &name, const std::string &extra) {
	// Lives inside this function, so an exception destroys the scope before the caller's handlers
	// read their messages from common, which outlives it.
	RestartScope scope(common, extra);
	if (name == "success") {
		SuccessScenario(scope);
	} else if (name == "refusals") {
		RefusalScenario(scope);
	} else if (name == "dependency") {
		DependencyScenario(scope);
	} else if (name == "stub") {
		MaterialRefusalScenario(scope, "A material has unresolved or malformed retained source");
	} else if (name == "program") {
		MaterialRefusalScenario(scope, "A quality-sensitive material requires unsupported shader-program reconstruction");
	} else {
		// A misspelt name fails here instead of passing with nothing run.
		FAIL() << "unknown scenario " << name;
	}
}

TEST(ImagePolicyRestart, ARestartWithTheCvarPolicyRebuildsEveryImageInTheNewLifetime) {
	// Within a child the variable is set, and skipping keeps it from launching children of its
	// own.
	if (std::getenv(restartScenarioVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(restartScenarioVariable, "success", "ImagePolicyRestartChild.Run");
}

TEST(ImagePolicyRestart, RefusalsNeedingADeviceLeaveItOrEndTheLifetime) {
	if (std::getenv(restartScenarioVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(restartScenarioVariable, "refusals", "ImagePolicyRestartChild.Run");
}

TEST(ImagePolicyRestart, ADependencyChangedDuringTheRestartFailsIt) {
	if (std::getenv(restartScenarioVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(restartScenarioVariable, "dependency", "ImagePolicyRestartChild.Run");
}

TEST(ImagePolicyRestart, MaterialsThePreflightCannotReparseRefuseTheRestart) {
	if (std::getenv(restartScenarioVariable) != nullptr) {
		GTEST_SKIP();
	}
	// Two children, because each needs a different refused material in the file written before its
	// systems start.
	displaytest::RunChildTest(restartScenarioVariable, "stub", "ImagePolicyRestartChild.Run");
	displaytest::RunChildTest(restartScenarioVariable, "program", "ImagePolicyRestartChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
