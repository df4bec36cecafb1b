// The render system object: its interface's slot order, start-up and shutdown over the recording
// stand-ins of the subsystems it drives, its reset, worlds, light-grid answers and restart helpers.

#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/grid/Cinematic.h"

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomainLocal.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/vr/VRBackend.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"
#include "support/SlotOf.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Renderer modules call the render system through these slots, so their order is fixed.
TEST(RenderSystemSlotsTest, EveryOperationKeepsItsSlot) {
	typedef kaRenderSystem R;
	// Pairs a readable name with the slot found from the member pointer, so a failure says which
	// operation moved. A new operation belongs at the end of the interface; put anywhere else it
	// shifts all that follow it.
	struct slot_t {
		const char *name;
		int slot;
	};
	// The two destructor entries come first.
	const slot_t slots[] = {
	    {"DeferredInit", SlotOf(&R::DeferredInit)},
	    {"Init", SlotOf(&R::Init)},
	    {"Shutdown", SlotOf(&R::Shutdown)},
	    {"InitOpenGL", SlotOf(&R::InitOpenGL)},
	    {"ShutdownOpenGL", SlotOf(&R::ShutdownOpenGL)},
	    {"IsOpenGLRunning", SlotOf(&R::IsOpenGLRunning)},
	    {"IsFullScreen", SlotOf(&R::IsFullScreen)},
	    {"GetScreenWidth", SlotOf(&R::GetScreenWidth)},
	    {"GetScreenHeight", SlotOf(&R::GetScreenHeight)},
	    {"GetVideoRestartCount", SlotOf(&R::GetVideoRestartCount)},
	    {"AllocRenderWorld", SlotOf(&R::AllocRenderWorld)},
	    {"FreeRenderWorld", SlotOf(&R::FreeRenderWorld)},
	    {"BeginLevelLoad", SlotOf(&R::BeginLevelLoad)},
	    {"EndLevelLoad", SlotOf(&R::EndLevelLoad)},
	    {"ExportMD5R", SlotOf(&R::ExportMD5R)},
	    {"CopyPrimBatchTriangles", SlotOf(&R::CopyPrimBatchTriangles)},
	    {"RegisterFont", SlotOf(&R::RegisterFont)},
	    {"SetColor", SlotOf(&R::SetColor)},
	    {"SetColor4", SlotOf(&R::SetColor4)},
	    {"DrawStretchPic(mesh)", SlotOf(static_cast<void (R::*)(const kaDrawVert *, const int *, int, int,
	                                                            const kaMaterial *, bool, float, float, float, float)>(
	                                  &R::DrawStretchPic))},
	    {"DrawStretchPic(rect)",
	     SlotOf(static_cast<void (R::*)(float, float, float, float, float, float, float, float, const kaMaterial *)>(
	         &R::DrawStretchPic))},
	    {"DrawStretchTri", SlotOf(&R::DrawStretchTri)},
	    {"FlushGui", SlotOf(&R::FlushGui)},
	    {"GetMaterialStageImageInfo", SlotOf(&R::GetMaterialStageImageInfo)},
	    {"UploadMaterialStageScratchImage", SlotOf(&R::UploadMaterialStageScratchImage)},
	    {"SetLoadingScreenSwapIntervalBypass", SlotOf(&R::SetLoadingScreenSwapIntervalBypass)},
	    {"AllocMaterialDecl", SlotOf(&R::AllocMaterialDecl)},
	    {"PreloadImage", SlotOf(&R::PreloadImage)},
	    {"GetDefaultLightGridBakeOptions", SlotOf(&R::GetDefaultLightGridBakeOptions)},
	    {"HasPrimaryRenderView", SlotOf(&R::HasPrimaryRenderView)},
	    {"GetCurrentLightGridBakeInfo", SlotOf(&R::GetCurrentLightGridBakeInfo)},
	    {"LightGridFileMatchesBakeOptions", SlotOf(&R::LightGridFileMatchesBakeOptions)},
	    {"LightGridPackFileMatchesBakeOptions", SlotOf(&R::LightGridPackFileMatchesBakeOptions)},
	    {"BakeCurrentLightGrids", SlotOf(&R::BakeCurrentLightGrids)},
	    {"GlobalToNormalizedDeviceCoordinates", SlotOf(&R::GlobalToNormalizedDeviceCoordinates)},
	    {"GetGLSettings", SlotOf(&R::GetGLSettings)},
	    {"DrawSmallChar", SlotOf(&R::DrawSmallChar)},
	    {"DrawSmallStringExt", SlotOf(&R::DrawSmallStringExt)},
	    {"DrawBigChar", SlotOf(&R::DrawBigChar)},
	    {"DrawBigStringExt", SlotOf(&R::DrawBigStringExt)},
	    {"WriteDemoPics", SlotOf(&R::WriteDemoPics)},
	    {"WriteDemoEndFrame", SlotOf(&R::WriteDemoEndFrame)},
	    {"DrawDemoPics", SlotOf(&R::DrawDemoPics)},
	    {"SetFrameShaderTime", SlotOf(&R::SetFrameShaderTime)},
	    {"BeginFrame", SlotOf(&R::BeginFrame)},
	    {"SetSpecialEffect", SlotOf(&R::SetSpecialEffect)},
	    {"SetSpecialEffectParm", SlotOf(&R::SetSpecialEffectParm)},
	    {"ShutdownSpecialEffects", SlotOf(&R::ShutdownSpecialEffects)},
	    {"EndFrame", SlotOf(&R::EndFrame)},
	    {"CropRenderSize", SlotOf(&R::CropRenderSize)},
	    {"CaptureRenderToImage", SlotOf(&R::CaptureRenderToImage)},
	    {"CaptureRenderToFile(name, flag)",
	     SlotOf(static_cast<void (R::*)(const char *, bool)>(&R::CaptureRenderToFile))},
	    {"SetPortalSkyCaptureViewCallback", SlotOf(&R::SetPortalSkyCaptureViewCallback)},
	    {"UnCrop", SlotOf(&R::UnCrop)},
	    {"GetCardCaps", SlotOf(&R::GetCardCaps)},
	    {"UploadImage", SlotOf(&R::UploadImage)},
	    {"CreateImage", SlotOf(&R::CreateImage)},
	    {"FindImage", SlotOf(&R::FindImage)},
	    {"ValidateMaterialArbPrograms", SlotOf(&R::ValidateMaterialArbPrograms)},
	    {"ValidateSMAALookupTextures", SlotOf(&R::ValidateSMAALookupTextures)},
	    {"CreateRenderTexture", SlotOf(&R::CreateRenderTexture)},
	    {"DestroyRenderTexture", SlotOf(&R::DestroyRenderTexture)},
	    {"ResizeImage", SlotOf(&R::ResizeImage)},
	    {"ResizeRenderTexture", SlotOf(&R::ResizeRenderTexture)},
	    {"GetRenderTextureSize", SlotOf(&R::GetRenderTextureSize)},
	    {"SetRenderTextureDebugName", SlotOf(&R::SetRenderTextureDebugName)},
	    {"BindRenderTexture", SlotOf(&R::BindRenderTexture)},
	    {"ResolveMSAA", SlotOf(&R::ResolveMSAA)},
	    {"ClearRenderTarget", SlotOf(&R::ClearRenderTarget)},
	    {"SetPostProcessSourceSize", SlotOf(&R::SetPostProcessSourceSize)},
	    {"SetPostProcessSourceColorSpace", SlotOf(&R::SetPostProcessSourceColorSpace)},
	    {"SetPostProcessSMAAQuality", SlotOf(&R::SetPostProcessSMAAQuality)},
	    {"SetUseUIViewportFor2D", SlotOf(&R::SetUseUIViewportFor2D)},
	    {"GetUseUIViewportFor2D", SlotOf(&R::GetUseUIViewportFor2D)},
	    {"GetImageSize", SlotOf(&R::GetImageSize)},
	    {"GetImageMSAASamples", SlotOf(&R::GetImageMSAASamples)},
	    {"GetGLConfig", SlotOf(&R::GetGLConfig)},
	    {"SetUnderwaterView", SlotOf(&R::SetUnderwaterView)},
	    {"CaptureRenderToFile(name, flag, width, height)",
	     SlotOf(static_cast<void (R::*)(const char *, bool, int, int)>(&R::CaptureRenderToFile))},
	    {"GetGpuFrameTiming", SlotOf(&R::GetGpuFrameTiming)},
	    {"ResetGpuFrameTiming", SlotOf(&R::ResetGpuFrameTiming)},
	    {"GetPresentationState", SlotOf(&R::GetPresentationState)},
	    {"ResolveTemporalPresentation", SlotOf(&R::ResolveTemporalPresentation)},
	    {"GetRetainedFontMetrics", SlotOf(&R::GetRetainedFontMetrics)},
	    {"GetRetainedFontGlyph", SlotOf(&R::GetRetainedFontGlyph)},
	    {"ResetRetainedFontCache", SlotOf(&R::ResetRetainedFontCache)},
	    {"GetVRGraphicsBinding", SlotOf(&R::GetVRGraphicsBinding)},
	    {"SetVRFrame", SlotOf(&R::SetVRFrame)},
	    {"SetVRRenderTarget", SlotOf(&R::SetVRRenderTarget)},
	    {"GetVRFrameResult", SlotOf(&R::GetVRFrameResult)},
	    {"PresentScaledScene", SlotOf(&R::PresentScaledScene)},
	    {"BeginGuiRoot", SlotOf(&R::BeginGuiRoot)},
	    {"BeginSavePreview", SlotOf(&R::BeginSavePreview)},
	    {"PollSavePreview", SlotOf(&R::PollSavePreview)},
	    {"CancelSavePreview", SlotOf(&R::CancelSavePreview)},
	    {"ReloadGeneratedCacheImages", SlotOf(&R::ReloadGeneratedCacheImages)},
	    {"UploadImageRegion", SlotOf(&R::UploadImageRegion)},
	    {"PrintMemInfo", SlotOf(&R::PrintMemInfo)},
	    {"TakeScreenshot", SlotOf(&R::TakeScreenshot)},
	};
	// The table is in slot order, so entry i must sit in slot i + 2: DeferredInit, entry 0, is in
	// slot 2 after the two destructors. The first name reported as wrong is where the interface
	// changed.
	for (size_t i = 0; i < std::size(slots); i++) {
		EXPECT_EQ(slots[i].slot, static_cast<int>(i) + 2) << slots[i].name;
	}
	// The number screenshots are cited by.
	EXPECT_EQ(SlotOf(&R::TakeScreenshot), 100);
}

// Every stand-in reached, in order; the declaration lookups join the same list.
std::vector<std::string> *standInLog = nullptr;

void RecordStandIn(const char *name) {
	// Steps can also be reached while no fixture is listening, and then there is no list to write
	// to.
	if (standInLog != nullptr) {
		standInLog->push_back(name);
	}
}

// Answers the materials it knows; a missing one is generated only when asked for and allowed.
class RecordingDecls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		// The suffix records that the caller allowed a generated material, so the step lists tell
		// a plain lookup from one with a fallback.
		standInLog->push_back(std::string("FindMaterial ") + name + (makeDefault ? " default" : ""));
		if (known.count(name) != 0) {
			return &found;
		}
		// Null comes back in two cases: the caller did not ask for a default, or the test has
		// switched generating off.
		return makeDefault && canGenerate ? &generated : nullptr;
	}
	// Known from the start, so that a normal Init finds its default material at the first lookup.
	std::set<std::string> known{"_default"};
	bool canGenerate = true;
	kaMaterial found;
	kaMaterial generated;
};

// Records the interface calls its own shutdown makes, and whether Clear had run by then (a test
// sets vrEye, which Clear puts back to -1).
class RecordingRenderSystem : public kaRenderSystemLocal {
public:
	void ResetGpuFrameTiming(const char *reason) override {
		// The base method is not called, so a reset through this object shows up in the list and
		// leaves the shared metrics as they were.
		standInLog->push_back(std::string("ResetGpuFrameTiming ") + reason);
	}
	void ShutdownSpecialEffects() override {
		standInLog->push_back(std::string("ShutdownSpecialEffects") + (vrEye == -1 ? " cleared" : ""));
		// The real work still has to happen after the note, since Shutdown relies on this call to
		// put the effects back to their defaults.
		kaRenderSystemLocal::ShutdownSpecialEffects();
	}
	void ShutdownOpenGL() override {
		// Notes the call and closes nothing: no device was opened in these tests.
		standInLog->push_back(std::string("ShutdownOpenGL") + (vrEye == -1 ? " cleared" : ""));
	}
};

// The VR back end without a runtime, whose target shutdown reports as a step.
renderVRBackend_s ReportingVRBackend() {
	renderVRBackend_s backend = r_vrBackendWithoutRuntime;
	// The table is copied and this one entry replaced; the rest behave as they do without a
	// runtime. The lambda captures nothing, so it can be stored as a plain function pointer.
	backend.shutdownTargets = [] {
		R_StandInReached("R_VR_ShutdownTargets");
		R_VR_ShutdownTargets();
	};
	return backend;
}
// Kept at namespace scope because r_vrBackend holds a pointer to it for the length of a test.
const renderVRBackend_s reportingVRBackend = ReportingVRBackend();

// The real manager, reporting the calls the render system makes on it as steps.
class ReportingModelManager : public kaRenderModelManagerLocal {
public:
	void Init() override {
		// Reports before calling the real method, so the manager's step stands in the list ahead
		// of anything that the method itself reports.
		R_StandInReached("kaRenderModelManager::Init");
		kaRenderModelManagerLocal::Init();
	}
	void Shutdown() override {
		R_StandInReached("kaRenderModelManager::Shutdown");
		kaRenderModelManagerLocal::Shutdown();
	}
	void BeginLevelLoad() override {
		R_StandInReached("kaRenderModelManager::BeginLevelLoad");
		kaRenderModelManagerLocal::BeginLevelLoad();
	}
	void EndLevelLoad() override {
		R_StandInReached("kaRenderModelManager::EndLevelLoad");
		kaRenderModelManagerLocal::EndLevelLoad();
	}
};

// The renderer under test is a separate object from the global tr, but parts of start-up still
// write to tr, so TearDown has to clean up both.
class RenderSystemTest : public LibTest {
protected:
	void SetUp() override {
		r_vrBackend = &reportingVRBackend;
		// Init reads the gamma cvars; their records must be this test's, not an earlier test's.
		kaCVar::RegisterStaticVars();
		// The list is connected before the observer, the declarations and the models, since each
		// of them may write to it as soon as it is used.
		standInLog = &log;
		r_standInObserver = RecordStandIn;
		savedDecls = declManager;
		declManager = &decls;
		savedModels = renderModelManager;
		renderModelManager = &models;
	}
	void TearDown() override {
		// Shutdown comes first, while the model manager, the declarations and the list are still
		// this fixture's: it calls on them and reports its steps. Restoring the pointers earlier
		// would send those calls to the wrong objects.
		renderer.Shutdown();
		r_vrBackend = &r_vrBackendWithoutRuntime;
		// Init pointed the global object at a material inside decls, which is about to be
		// destroyed with the fixture.
		tr.defaultMaterial = nullptr;
		// The observer is removed before the list it writes to is disconnected.
		r_standInObserver = nullptr;
		standInLog = nullptr;
		declManager = savedDecls;
		renderModelManager = savedModels;
	}

	ReportingModelManager models;

	// Hands over the steps gathered so far and leaves the list empty, so the next comparison
	// covers just what follows. Tests also call it to throw away steps they do not care about.
	std::vector<std::string> Take() {
		std::vector<std::string> taken;
		taken.swap(log);
		return taken;
	}

	ScopedConsoleSystems console;
	std::vector<std::string> log;
	RecordingDecls decls;
	RecordingRenderSystem renderer;
	kaDeclManager *savedDecls = nullptr;
	kaRenderModelManager *savedModels = nullptr;
};

// The order matters in two places: the default material is looked up before the others, and the
// model manager starts after the materials exist. The first lookup carries no default, because a
// generated _default is tried in a second lookup when the first finds nothing.
const std::vector<std::string> initSteps = {
    "ResetGpuFrameTiming renderer init",
    "kaGuiModel::Clear",
    "kaGuiModel::Clear",
    "kaGuiModel::Clear",
    "kaGuiModel::Clear",
    "FindMaterial _default",
    "FindMaterial lights/defaultPointLight default",
    "FindMaterial lights/defaultProjectedLight default",
    "FindMaterial gfx/lights/flashlight default",
    "FindMaterial gfx/wipes/fade default",
    "FindMaterial gfx/wipes/fade_blend default",
    "kaRenderModelManager::Init",
};

// Without a device nothing is held by render targets or images, so those steps do not run.
const std::vector<std::string> shutdownSteps = {
    "ResetGpuFrameTiming renderer shutdown",
    "kaRenderModelManager::Shutdown",
    "R_ShutdownFrameData",
    "ShutdownSpecialEffects",
    "ShutdownOpenGL cleared",
};

TEST_F(RenderSystemTest, InitTakesItsStepsInOrder) {
	const renderGeoHooks_s none = {};
	// Earlier tests may have installed the hooks already, so they are emptied; finding them set
	// afterwards then proves that Init did it.
	RenderGeo_SetHooks(&none);
	renderer.Init();
	EXPECT_EQ(Take(), initSteps);
	// the renderer's geometry hooks, installed right after the image tools' ones
	EXPECT_EQ(RenderGeo_GetHooks()->useSilRemap, &R_GeoUseSilRemap);
	EXPECT_EQ(RenderGeo_GetHooks()->tryFastShadow, &R_GeoTryTurboShadow);
	EXPECT_EQ(Common().Output(), "------- Initializing renderSystem --------\n"
	                             "renderSystem initialized.\n"
	                             "--------------------------------------\n");
	// Init opens no device. It leaves this flag to say that the first one is still to come, and
	// Shutdown takes it back.
	EXPECT_TRUE(r_initialRendererDevicePending);
	// The count starts at 1 after Init, against 0 in a cleared object, so a view count of 0
	// belongs to no view.
	EXPECT_EQ(renderer.viewCount, 1);
	EXPECT_FLOAT_EQ(renderer.ambientLightVector.x, 0.5f);
	EXPECT_FLOAT_EQ(renderer.ambientLightVector.y, 0.115f);
	EXPECT_FLOAT_EQ(renderer.ambientLightVector.z, 0.8925f);
	EXPECT_FLOAT_EQ(renderer.ambientLightVector.w, 1.0f);
	for (int i = 0; i < 16; i++) {
		// Elements 0, 5 and 10 are the ones expected to be 1; the other thirteen, the last one
		// included, stay 0.
		EXPECT_FLOAT_EQ(renderer.identitySpace.modelMatrix[i], (i == 0 || i == 5 || i == 10) ? 1.0f : 0.0f) << i;
	}
	// These four models match the four Clear steps in the list: each one is created and then
	// cleared once.
	EXPECT_NE(renderer.guiModel, nullptr);
	EXPECT_NE(renderer.demoPlaybackGuiModel, nullptr);
	EXPECT_NE(renderer.demoCaptureGuiModel, nullptr);
	EXPECT_NE(renderer.demoPreviousGuiModel, nullptr);
	// The default material is stored in the global tr and not in the object being started.
	EXPECT_EQ(tr.defaultMaterial, &decls.found);
	EXPECT_FALSE(renderer.IsOpenGLRunning());
}

TEST_F(RenderSystemTest, ShutdownTakesItsStepsInOrderAndASecondOneOnlyResets) {
	renderer.Init();
	// Set so that the end of the test can tell a field that Shutdown leaves alone from one that it
	// resets.
	renderer.underwaterFraction = 0.25f;
	Take();
	Common().Clear();

	// Any value but -1 works as a marker that Clear has not run yet. The recorded steps then show
	// the order: the special effects are shut down before Clear, the device after it.
	renderer.vrEye = 0;
	// Makes the later check mean something: the manager held images before the shutdown and holds
	// none after it.
	ASSERT_FALSE(globalImages->IsEmpty());
	// A test video still playing goes with the render system (the sanitizer build sees a leak).
	renderer.testVideo = kaCinematic::Alloc();
	renderer.Shutdown();
	// The order keeps users ahead of what they use: the models go while the frame data still
	// stands, and the device is closed last.
	EXPECT_EQ(Take(), shutdownSteps);
	EXPECT_TRUE(globalImages->IsEmpty());
	EXPECT_EQ(Common().Output(), "kaRenderSystem::Shutdown()\n");
	EXPECT_EQ(renderer.testVideo, nullptr);
	EXPECT_FALSE(r_initialRendererDevicePending);
	EXPECT_EQ(renderer.guiModel, nullptr);
	EXPECT_EQ(renderer.demoPreviousGuiModel, nullptr);
	EXPECT_EQ(renderer.viewCount, 0);
	// Clear leaves the underwater settings out, so they live through a shutdown.
	EXPECT_FLOAT_EQ(renderer.underwaterFraction, 0.25f);

	// The GUI models are gone already: nothing is freed twice.
	renderer.vrEye = 0;
	// A second shutdown runs the same steps again; each has to cope with having nothing left to
	// release.
	renderer.Shutdown();
	EXPECT_EQ(Take(), shutdownSteps);
	EXPECT_EQ(renderer.guiModel, nullptr);

	// And the object starts again.
	renderer.Init();
	// A restarted object goes through exactly the steps of the first start, so nothing may be
	// skipped on the strength of a flag left from before.
	EXPECT_EQ(Take(), initSteps);
	EXPECT_NE(renderer.guiModel, nullptr);
}

TEST_F(RenderSystemTest, InitFromAnotherThreadDoesNothing) {
	// The first start ties the renderer to this thread, and the tie outlasts the shutdown; the
	// later calls from other threads are judged against it.
	renderer.Init();
	renderer.Shutdown();
	Take();
	Common().Clear();
	// The refusal is recorded in a running attempt.
	velmor::imagePolicy::Attempt attempt;
	// Without a running attempt there would be nowhere to read the refusal from, because the call
	// prints nothing and returns nothing.
	ASSERT_TRUE(velmor::imagePolicy::BeginAttemptForTest(attempt));
	std::thread other([this] { renderer.Init(); });
	// The thread must have finished before the attempt is ended and read, or the two would race
	// for it.
	other.join();
	velmor::imagePolicy::EndAttemptForTest(attempt);
	EXPECT_TRUE(Take().empty());
	EXPECT_EQ(Common().Output(), "");
	EXPECT_EQ(renderer.guiModel, nullptr);
	EXPECT_STREQ(attempt.error, "Renderer initialization changed threads");

	// Nor may another thread take it apart.
	renderer.Init();
	Take();
	std::thread stopper([this] { renderer.Shutdown(); });
	stopper.join();
	EXPECT_TRUE(Take().empty());
	// The models still being there shows that the refused shutdown stopped before releasing
	// anything. TearDown, on the right thread, does the real one.
	EXPECT_NE(renderer.guiModel, nullptr);
}

TEST_F(RenderSystemTest, ClearResetsTheFieldsButNotTheDemoLayersOrUnderwater) {
	// The constructor has to give the same state as Clear, so one set of checks serves for a new
	// object and for a cleared one.
	kaRenderSystemLocal fresh;
	const auto expectCleared = [](const kaRenderSystemLocal &r) {
		EXPECT_EQ(r.backEndRenderer, BACKEND_NONE);
		// The number is checked as well as the name, so that reordering the enumeration does not
		// go unnoticed.
		EXPECT_EQ(r.backEndRenderer, 3);
		EXPECT_FLOAT_EQ(r.backEndMaxLightScale, 1.0f);
		const float source[4] = {r.postProcessSourceSize.x, r.postProcessSourceSize.y, r.postProcessSourceSize.z,
		                         r.postProcessSourceSize.w};
		const float smaa[4] = {r.smaaQualityParms.x, r.smaaQualityParms.y, r.smaaQualityParms.z, r.smaaQualityParms.w};
		// The starting values of the four SMAA settings, in x, y, z, w order.
		const float expectedSmaa[4] = {0.0f, 0.1f, 8.0f, 2.0f};
		for (int i = 0; i < 4; i++) {
			EXPECT_FLOAT_EQ(source[i], 1.0f);
			EXPECT_FLOAT_EQ(smaa[i], expectedSmaa[i]);
		}
		EXPECT_TRUE(r.useUIViewportFor2D);
		EXPECT_EQ(r.vrEye, -1);
		EXPECT_EQ(r.viewCount, 0);
		EXPECT_EQ(r.worlds.Num(), 0);
		EXPECT_EQ(r.guiModel, nullptr);
		EXPECT_EQ(r.specialEffectFlags, 0);
		EXPECT_FLOAT_EQ(r.specialEffectParms[SPECIAL_EFFECT_BLUR][7], 500.0f);
		EXPECT_FLOAT_EQ(r.specialEffectParms[SPECIAL_EFFECT_AL][0], 0.0f);
	};
	expectCleared(fresh);

	fresh.backEndRenderer = BACKEND_MODERN;
	fresh.vrEye = 1;
	fresh.useUIViewportFor2D = false;
	fresh.specialEffectFlags = 3;
	fresh.specialEffectParms[SPECIAL_EFFECT_BLUR][7] = 1.0f;
	fresh.underwaterFraction = 0.5f;
	fresh.underwaterVisibilityScale = 3.0f;
	// An address used as a mark, not a real model. It is stored and compared but must not be
	// followed.
	kaGuiModel *layer = reinterpret_cast<kaGuiModel *>(&fresh);
	fresh.demoLayerGuiModels.Append(layer);
	// Puts an entry into the worlds list, so that the check for an empty list after Clear has
	// something to remove.
	kaRenderWorld *world = fresh.AllocRenderWorld();
	fresh.Clear();
	expectCleared(fresh);
	EXPECT_FLOAT_EQ(fresh.underwaterFraction, 0.5f);
	EXPECT_FLOAT_EQ(fresh.underwaterVisibilityScale, 3.0f);
	ASSERT_EQ(fresh.demoLayerGuiModels.Num(), 1);
	EXPECT_EQ(fresh.demoLayerGuiModels[0], layer);
	// The false pointer is taken out before the object is destroyed, so that nothing can treat it
	// as a model.
	fresh.demoLayerGuiModels.Clear();
	// Clear forgets the world; it does not destroy it.
	delete world;
}

TEST_F(RenderSystemTest, LevelLoadsResetTimingAndDriveTheManagersInOrder) {
	// With this cvar on, the end of a level load also runs RB_ShowImages, after the models have
	// finished loading and before the timing is reset.
	cvarSystem->SetCVarBool("r_forceLoadImages", true);
	// Unlike Clear, a level load does wipe the underwater settings: a new level must not open with
	// the last one's water.
	renderer.underwaterFraction = 0.75f;
	renderer.underwaterColor = kaVec3(1.0f, 2.0f, 3.0f);
	renderer.BeginLevelLoad();
	// The image manager is told directly and reports no step, so its part is checked by its own
	// flag.
	EXPECT_TRUE(globalImages->insideLevelLoad);
	renderer.EndLevelLoad();
	EXPECT_FALSE(globalImages->insideLevelLoad);
	EXPECT_EQ(Take(), (std::vector<std::string>{"ResetGpuFrameTiming begin level load",
	                                            "kaRenderModelManager::BeginLevelLoad",
	                                            "kaRenderModelManager::EndLevelLoad", "RB_ShowImages",
	                                            "ResetGpuFrameTiming end level load"}));
	EXPECT_FLOAT_EQ(renderer.underwaterFraction, 0.0f);
	EXPECT_FLOAT_EQ(renderer.underwaterColor.z, 0.0f);
}

// A world of areas side by side along x, 128 units apart, each 64 units wide, or empty where
// `open` says so; nothing is solid, so every lattice point of an open area is valid.
class AreaWorld : public kaRenderWorldLocal {
public:
	// An empty list of areas leaves the base world as it is, with just a name. Otherwise the base
	// world's contents are freed first, so that the new areas do not replace a live array.
	explicit AreaWorld(const char *name, std::vector<bool> open = {}, bool *destroyed = nullptr)
	    : destroyedFlag(destroyed) {
		if (!open.empty()) {
			FreeWorld();
		}
		worldName = name;
		if (open.empty()) {
			return;
		}
		numPortalAreas = static_cast<int>(open.size());
		// The memory comes zeroed but unconstructed, so the loop below builds each area in place
		// before anything reads it.
		portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * open.size()));
		for (size_t i = 0; i < open.size(); i++) {
			new (&portalAreas[i]) portalArea_s();
		}
		SetupAreaRefs();
		for (int i = 0; i < numPortalAreas; i++) {
			// Closed areas keep the cleared bounds of a new portalArea_s, and PointInArea passes
			// over those.
			if (open[size_t(i)]) {
				// Area i covers x from 128 * i to 128 * i + 64, so area 2 runs from 256 to 320 and
				// a gap of 64 units follows each one.
				portalAreas[i].areaBounds = kaBounds(kaVec3(128.0f * i, 0, 0), kaVec3(128.0f * i + 64, 64, 128));
			}
		}
	}
	~AreaWorld() override {
		if (destroyedFlag != nullptr) {
			*destroyedFlag = true;
		}
	}
	// Gives the first area whose bounds hold the point, or -1 for the gaps and the closed areas: x
	// = 100 lies between areas 0 and 1 and gives -1.
	int PointInArea(const kaVec3 &point) const override {
		for (int i = 0; i < numPortalAreas; i++) {
			if (!portalAreas[i].areaBounds.IsCleared() && portalAreas[i].areaBounds.ContainsPoint(point)) {
				return i;
			}
		}
		return -1;
	}
	// The trace runs its full length and reports no hit, so a lattice point is not rejected for
	// lying in something solid.
	bool FastWorldTrace(modelTrace_s &trace, const kaVec3 &, const kaVec3 &) const override {
		trace = {};
		trace.fraction = 1.0f;
		return false;
	}
	bool WriteMD5R(bool writeAll) override {
		// Notes the name, and whether everything was asked for, instead of writing a file, so the
		// export test can compare names and order.
		standInLog->push_back(std::string("WriteMD5R ") + GetMapName() + (writeAll ? " all" : ""));
		return true;
	}
	// Set to true by the destructor when given, which lets a test see a destruction after the
	// object is gone. Null when nobody is watching.
	bool *destroyedFlag;
};

// The primary world and the primary view are dropped separately when a world is freed: each goes
// only if it belongs to that world. Keeping either would leave a pointer to freed memory.
TEST_F(RenderSystemTest, FreeingThePrimaryWorldLeavesNoPrimaryView) {
	kaRenderWorld *first = renderer.AllocRenderWorld();
	kaRenderWorld *world = renderer.AllocRenderWorld();
	ASSERT_EQ(renderer.worlds.Num(), 2);
	EXPECT_EQ(renderer.worlds[1], world);
	renderer.primaryWorld = static_cast<kaRenderWorldLocal *>(world);
	viewDef_s view;
	view.world = static_cast<kaRenderWorldLocal *>(world);
	renderer.primaryView = &view;
	EXPECT_TRUE(renderer.HasPrimaryRenderView());
	lightGridBakeOptions_s options;
	// Old text and a count of -1 make it visible that the call writes its outputs, also when it
	// has nothing to report.
	char mapName[32] = "stale";
	int areas[4] = {};
	int count = -1;
	// A primary view is enough for the call to succeed. This world has no areas, so the count is
	// 0, which is an answer and not a failure.
	EXPECT_TRUE(renderer.GetCurrentLightGridBakeInfo(options, mapName, sizeof(mapName), areas, 4, count));
	EXPECT_EQ(count, 0);

	// A view of another world stays; the freed world's view goes with it.
	viewDef_s otherView;
	otherView.world = static_cast<kaRenderWorldLocal *>(first);
	renderer.primaryView = &otherView;
	// The freed world is the primary one, so primaryWorld becomes null, but the view looks into
	// the first world and stays.
	renderer.FreeRenderWorld(world);
	EXPECT_EQ(renderer.primaryWorld, nullptr);
	EXPECT_EQ(renderer.primaryView, &otherView);
	renderer.primaryWorld = static_cast<kaRenderWorldLocal *>(first);
	renderer.primaryView = &view;
	view.world = static_cast<kaRenderWorldLocal *>(first);
	EXPECT_TRUE(renderer.HasPrimaryRenderView());
	kaRenderWorld *third = renderer.AllocRenderWorld();
	view.world = static_cast<kaRenderWorldLocal *>(third);
	// Now the other way round: the freed world is not the primary one and just the view points
	// into it, so the view has to be found by its own world.
	renderer.primaryWorld = nullptr;
	renderer.FreeRenderWorld(third);
	EXPECT_EQ(renderer.primaryView, nullptr);
	EXPECT_FALSE(renderer.HasPrimaryRenderView());
	std::strcpy(mapName, "stale");
	count = -1;
	// Failing still sets the count to 0 and empties the name, so a caller that ignores the result
	// does not go on with old data.
	EXPECT_FALSE(renderer.GetCurrentLightGridBakeInfo(options, mapName, sizeof(mapName), areas, 4, count));
	EXPECT_EQ(count, 0);
	EXPECT_STREQ(mapName, "");
	// With no primary view there is nothing to compare a file with, so both questions are answered
	// with no.
	EXPECT_FALSE(renderer.LightGridFileMatchesBakeOptions("maps/a.lightgrid", options));
	EXPECT_FALSE(renderer.LightGridPackFileMatchesBakeOptions("maps/a.lightgridpack", options));
	ASSERT_EQ(renderer.worlds.Num(), 1);
	EXPECT_EQ(renderer.worlds[0], first);
	renderer.FreeRenderWorld(first);
	EXPECT_EQ(renderer.worlds.Num(), 0);
	// Freeing null is allowed and does nothing.
	renderer.FreeRenderWorld(nullptr);
}

TEST_F(RenderSystemTest, AWorldAllocatedElsewhereIsStillDestroyed) {
	kaRenderWorld *mine = renderer.AllocRenderWorld();
	bool destroyed = false;
	// The object takes over any world passed in, whether or not it is in its list; the flag
	// confirms the destructor ran, and the listed world must be untouched.
	renderer.FreeRenderWorld(new AreaWorld("maps/other", {}, &destroyed));
	EXPECT_TRUE(destroyed);
	ASSERT_EQ(renderer.worlds.Num(), 1);
	EXPECT_EQ(renderer.worlds[0], mine);
	renderer.FreeRenderWorld(mine);
}

TEST_F(RenderSystemTest, ExportSkipsUnnamedAndFreedWorldsAndAlwaysWritesTheModels) {
	const std::string noModels = "moRenderModelMD5R::WriteAll: no MD5R models are currently loaded\n";
	Common().Clear();
	// With no worlds at all no step is recorded, yet the model writer still runs and prints that
	// it has nothing to write.
	renderer.ExportMD5R(true);
	EXPECT_TRUE(Take().empty());
	EXPECT_EQ(Common().Output(), noModels);

	// An empty name and the exact text <FREED> are passed over, as is the null entry. The
	// comparison minds upper and lower case, so <freed> counts as an ordinary name and is written.
	AreaWorld unnamed(""), freed("<FREED>"), named("maps/a"), freedLower("<freed>");
	renderer.worlds.Append(&unnamed);
	renderer.worlds.Append(nullptr);
	renderer.worlds.Append(&freed);
	renderer.worlds.Append(&named);
	renderer.worlds.Append(&freedLower);
	Common().Clear();
	renderer.ExportMD5R(false);
	EXPECT_EQ(Take(), (std::vector<std::string>{"WriteMD5R maps/a", "WriteMD5R <freed>"}));
	// The models are written after the worlds' companions.
	EXPECT_EQ(Common().Output(), noModels);
	// These worlds live on the stack while the renderer belongs to the fixture, so the renderer
	// must forget them before they are destroyed.
	renderer.worlds.Clear();
}

TEST_F(RenderSystemTest, ASmallAreaArrayStillCountsEveryAreaWithValidPoints) {
	// Areas 0, 2, 3 and 4 are open, so four are expected. The caller's array is offered as two
	// entries, and its third place is there to catch a write past that.
	AreaWorld world("maps/grid", {true, false, true, true, true});
	renderer.primaryWorld = &world;
	lightGridBakeOptions_s options;
	int areas[3] = {-1, -1, -1};
	int count = 0;
	// Five characters hold maps and the closing zero; the rest of maps/grid is cut off.
	char mapName[5];
	EXPECT_TRUE(renderer.GetCurrentLightGridBakeInfo(options, mapName, sizeof(mapName), areas, 2, count));
	// The count tells how many areas there are and not how many were stored, so a caller can see
	// that its array was too small.
	EXPECT_EQ(count, 4);
	EXPECT_EQ(areas[0], 0);
	EXPECT_EQ(areas[1], 2);
	EXPECT_EQ(areas[2], -1);
	EXPECT_STREQ(mapName, "maps");
	// Each area's lattice is laid with the options: spacing (64, 64, 128) over 64 x 64 x 128 units.
	const LightGrid &grid = world.portalAreas[2].areaLightGrid;
	EXPECT_EQ(grid.area, 2);
	EXPECT_EQ(grid.lightGridSize, kaVec3(64, 64, 128));
	// Each side is one spacing long, and a lattice has a point at both ends: 64 / 64 + 1 = 2 along
	// x and y, 128 / 128 + 1 = 2 along z.
	EXPECT_EQ(grid.GridPointCount(), 2 * 2 * 2);
	EXPECT_EQ(grid.CountValidGridPoints(), 8);
	// The lattice starts at the area's lower corner, which is x = 128 * 2 for area 2.
	EXPECT_EQ(grid.lightGridOrigin, kaVec3(256, 0, 0));
	EXPECT_EQ(world.portalAreas[1].areaLightGrid.GridPointCount(), 0);
	// No array at all still counts.
	EXPECT_TRUE(renderer.GetCurrentLightGridBakeInfo(options, nullptr, 0, nullptr, 0, count));
	EXPECT_EQ(count, 4);
	// The world is a local object and must not stay behind as the renderer's primary one.
	renderer.primaryWorld = nullptr;
}

TEST_F(RenderSystemTest, GettersAnswerForTheAbsentDevice) {
	// Both start as true, so a call that wrote nothing would be noticed; the second round shows
	// that asking again gives the same answer.
	bool oldCard = true, nv = true;
	renderer.GetCardCaps(oldCard, nv);
	EXPECT_FALSE(oldCard);
	EXPECT_FALSE(nv);
	oldCard = nv = true;
	renderer.GetCardCaps(oldCard, nv);
	EXPECT_FALSE(oldCard);
	EXPECT_FALSE(nv);

	EXPECT_FALSE(renderer.IsOpenGLRunning());
	// The addresses are compared because the getter must refer to the live record; a copy would
	// miss later changes.
	EXPECT_EQ(&renderer.GetGLConfig(), &glConfig);
	int width = -1, height = -1;
	renderer.GetGLSettings(width, height);
	EXPECT_EQ(width, 0);
	EXPECT_EQ(height, 0);
	lightGridBakeOptions_s options;
	// Changed beforehand so that the default is seen to be written over whatever the caller had
	// there.
	options.maxProbes = 3;
	renderer.GetDefaultLightGridBakeOptions(options);
	EXPECT_EQ(options.maxProbes, 16384);

	kaDecl *decl = renderer.AllocMaterialDecl();
	// The caller gets a new material through the base type and owns it, hence the delete below.
	EXPECT_NE(dynamic_cast<kaMaterial *>(decl), nullptr);
	delete decl;
	EXPECT_TRUE(R_IsMD5RRuntimeAvailable());
	EXPECT_TRUE(R_IsMD5RWriteAvailable());
	EXPECT_FALSE(R_HasARBProgramEntryPoints());
}

TEST_F(RenderSystemTest, AnInvalidPackedBatchIsARecoverableError) {
	kaDrawVert verts[3];
	int indexes[3];
	try {
		// With no batch to read, the call raises an error before copying anything. It is a
		// kaException and not a fatal one, so whoever asked for the mesh can give up on it and
		// carry on.
		renderer.CopyPrimBatchTriangles(verts, indexes, nullptr, nullptr);
		// Reached when nothing was thrown; without this line the test would pass in silence.
		FAIL() << "no error";
	} catch (const kaException &e) {
		EXPECT_STREQ(e.GetError(),
		             "kaRenderSystemLocal::CopyPrimBatchTriangles: invalid packed MD5R prim-batch mesh state");
	}
}

TEST_F(RenderSystemTest, RestartErrorsFillTheBufferWithinItsSize) {
	char buffer[8];
	std::memset(buffer, 'x', sizeof(buffer));
	// Eight bytes leave room for seven characters and the closing zero, so device lost becomes
	// "device ". The result is false even when the text fits, so a failing step can return it
	// directly.
	EXPECT_FALSE(R_RendererRestartError(buffer, sizeof(buffer), "device lost"));
	EXPECT_STREQ(buffer, "device ");
	std::memset(buffer, 'x', sizeof(buffer));
	// A size of zero or less, or a null buffer, leaves memory alone: there is not even room for
	// the closing zero.
	EXPECT_FALSE(R_RendererRestartError(buffer, 0, "device lost"));
	EXPECT_EQ(buffer[0], 'x');
	EXPECT_FALSE(R_RendererRestartError(nullptr, 8, "device lost"));
	EXPECT_FALSE(R_RendererRestartError(buffer, -1, "device lost"));
	EXPECT_EQ(buffer[0], 'x');
}

TEST_F(RenderSystemTest, ADeviceRestartTearsDownWithoutAContext) {
	// Any address but null will do, since the test just looks for it to be reset.
	tr.currentRenderTexture = reinterpret_cast<kaRenderTexture *>(&renderer);
	// The subsystems are put into states they would not have after a reset, here the top tier, so
	// that the checks below can tell a reset from having been empty all along.
	rg_bootstrapState.tier = RENDERER_TIER_TOP_GL46;
	const uint32_t fogBlendGeneration = R_ClassicFogBlendDomain_TextureGeneration();
	ClassicDomain_SetStatus(rg_classicCinematicPostDomain.stats.status, "prepared");
	R_ClassicSubviewDomain_MutableState().stats.head.prepared = true;
	ClassicDomain_SetStatus(rg_classicSpecialFrameDomain.stats.status, "ready");
	// Generations are noted right before the restart; anything made under the old number then
	// counts as out of date.
	const uint32_t skinningGeneration = R_GpuSkinning_ContractGeneration();
	// This has to work with no GL context current, as when the device is already lost. The order
	// below goes from what uses GPU resources to what provides them, with the debug output last.
	R_ShutdownDeviceForRestart();
	// The GPU-skinning contract is no stand-in: its shutdown shows as a new generation.
	EXPECT_NE(R_GpuSkinning_ContractGeneration(), skinningGeneration);
	EXPECT_STREQ(R_ClassicSpecialFrameDomain_Stats()->status, "empty");
	EXPECT_STREQ(R_ClassicCinematicPostDomain_Stats()->status, "reset");
	// The subview domain is no stand-in: its reset shows as its empty statistics.
	EXPECT_FALSE(R_ClassicSubviewDomain_Stats()->head.prepared);
	EXPECT_STREQ(R_ClassicSubviewDomain_Stats()->status, "empty");
	// The fog/blend domain is no stand-in: its reset shows as a new texture generation.
	EXPECT_EQ(R_ClassicFogBlendDomain_TextureGeneration(), ClassicDomain_NextGeneration(fogBlendGeneration));
	const std::vector<std::string> steps = Take();
	const std::vector<std::string> expected = {
	    "R_VR_ShutdownTargets",
		    "R_ShutdownFrameData",
	    "R_MaterialResourceTable_Shutdown",
	    "R_RenderGraphResources_Shutdown",
	    "R_ModernGLExecutor_Shutdown",
	    "R_GLDebugOutput_Shutdown",
	};
	EXPECT_EQ(steps, expected);
	// The bootstrap is the real one, after the upload manager.
	EXPECT_EQ(rg_bootstrapState.tier, RENDERER_TIER_NULL);
	EXPECT_FALSE(glConfig.isInitialized);
	// A texture pointer kept across the restart would refer to a device that no longer exists.
	EXPECT_EQ(tr.currentRenderTexture, nullptr);
}

// The material lookups of start-up over the recording declarations.
class InitMaterialsTest : public RenderSystemTest {};

TEST_F(InitMaterialsTest, AMissingDefaultIsGeneratedWithANotice) {
	// With no known material the first, plain lookup fails and the second one, which allows a
	// default, gets the generated material.
	decls.known.clear();
	R_InitMaterials();
	EXPECT_EQ(tr.defaultMaterial, &decls.generated);
	EXPECT_EQ(Common().Output(),
	          "Renderer default material: using generated internal fallback for missing _default material decl\n");
	const std::vector<std::string> steps = Take();
	// The lists are compared at the front only; the lookups of the light and wipe materials come
	// after these two.
	ASSERT_GE(steps.size(), 2u);
	EXPECT_EQ(steps[0], "FindMaterial _default");
	EXPECT_EQ(steps[1], "FindMaterial _default default");
}

TEST_F(InitMaterialsTest, AFallbackThatCannotBeMadeEndsTheProgram) {
	decls.known.clear();
	// Both lookups now give null. The renderer cannot go on without a default material, so this
	// ends the program where the case before merely printed a notice.
	decls.canGenerate = false;
	try {
		R_InitMaterials();
		FAIL() << "no fatal error";
	} catch (const kaFatalErrorForTest &e) {
		EXPECT_EQ(e.message, "_default material fallback not available");
	}
}

TEST_F(InitMaterialsTest, ThePresentDefaultIsTakenSilently) {
	R_InitMaterials();
	EXPECT_EQ(tr.defaultMaterial, &decls.found);
	EXPECT_EQ(Common().Output(), "");
}

class MissingFeaturesTest : public LibTest {
protected:
	void SetUp() override {
		// The error texts are looked up by key in the language dictionary, so each key gets a text
		// of its own and the raised message tells which key was used.
		Common().languageDict.AddKeyVal("#str_06780", "update your driver");
		Common().languageDict.AddKeyVal("#str_41106", "start without the capture layer");
	}
	// The list is global to the process and would otherwise carry over into later tests.
	void TearDown() override { g_missingRequiredOpenGLFeatures.Empty(); }

	// Returns the error text, or a marker if the call came back, so that a call that fails to
	// raise cannot be mistaken for one with an empty message.
	std::string Raised() {
		try {
			R_ErrorForMissingRequiredOpenGLFeatures();
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "(returned)";
	}
};

TEST_F(MissingFeaturesTest, TheListIsPrintedAndTheDriverTextRaised) {
	g_missingRequiredOpenGLFeatures = "GL_ARB_vertex_program, GL_ARB_fragment_program";
	EXPECT_EQ(Raised(), "update your driver");
	EXPECT_EQ(Common().Output(), "Missing required OpenGL features: GL_ARB_vertex_program, GL_ARB_fragment_program\n");

	Common().Clear();
	g_missingRequiredOpenGLFeatures.Empty();
	// With nothing in the list the line naming the features is left out, but the error is raised
	// all the same.
	EXPECT_EQ(Raised(), "update your driver");
	EXPECT_EQ(Common().Output(), "");
}

TEST_F(MissingFeaturesTest, AnInjectedCaptureLayerIsNamed) {
	// Loading the library into this process is what makes the capture layer look injected, so it
	// has to stay loaded while Raised runs.
	void *fake = dlopen(VELMOR_FAKE_RENDERDOC, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(fake, nullptr) << dlerror();
	g_missingRequiredOpenGLFeatures = "GL_ARB_multitexture";
	const std::string raised = Raised();
	// Unloaded before the checks, so that a failed check cannot leave it behind for the tests that
	// follow.
	dlclose(fake);
	// The other key is used here: with the layer present the advice is to start without it and not
	// to update the driver. The features are still printed first, and the explanation after them.
	EXPECT_EQ(raised, "start without the capture layer");
	EXPECT_EQ(Common().Output(), "Missing required OpenGL features: GL_ARB_multitexture\n"
	                             "RenderDoc detected during OpenGL initialization.\n"
	                             "velMor currently requires OpenGL compatibility / ARB2-era features that are "
	                             "unavailable in the injected context.\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
