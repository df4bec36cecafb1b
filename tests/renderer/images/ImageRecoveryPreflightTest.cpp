// The checked restart's preflight and its verification of images and materials after a reload,
// driven with hand-made attempts, proofs and baselines over the declaration manager and a local
// image registry.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/materials/Material.h"
#include "support/DeclFixture.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::imagePolicy;

// An attempt made active for one check, with the request equal to the cvars.
struct ActiveAttempt {
	Attempt attempt;
	// Tests assert this where a failed start would make the later results meaningless.
	bool begun = false;
	ActiveAttempt() {
		attempt.request.policy = ReadPolicy();
		begun = BeginAttemptForTest(attempt);
	}
	// Ends the attempt even when a fatal assertion leaves the scope early. One test below ends its
	// attempt by hand first, so there the call runs a second time.
	~ActiveAttempt() { EndAttemptForTest(attempt); }
};

// A registry of hand-made images installed as the renderer's; it deletes what it holds.
struct LocalImages {
	kaImageManager manager;
	// Initialised before the constructor's body replaces globalImages, so it holds the registry to
	// put back.
	kaImageManager *saved = globalImages;
	LocalImages() { globalImages = &manager; }
	// Runs before the manager member is destroyed, so globalImages does not point at a dying
	// registry.
	~LocalImages() { globalImages = saved; }
	// The image belongs to the registry once appended, so a test that takes one out again has to
	// delete it itself. Pass a nonzero instance unless the exhausted identity is what is being
	// tested.
	kaImage *Add(const char *name, uint64_t instance, bool resident) {
		kaImage *image = new kaImage(name);
		image->instanceIdentity = instance;
		// The 7 is merely a handle that differs from TEXTURE_NOT_LOADED; no texture is created for
		// it.
		image->texnum = resident ? 7 : kaImage::TEXTURE_NOT_LOADED;
		manager.images.Append(image);
		return image;
	}
};

class ImageRecoveryPreflightTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// A refused baseline sets this shared flag, and it would otherwise carry over from one
		// test to the next.
		State().recoveryInvalidated = false;
	}
	void TearDown() override {
		// The cvar is cleared here as well as in the test, because a fatal assertion could leave a
		// test before its own reset.
		cvarSystem->SetCVarBool("com_SingleDeclFile", false);
		State().recoveryInvalidated = false;
		DeclFixture::TearDown();
	}

	// Starts the declarations over one material file and parses every material in it.
	void Materials(const std::string &file) {
		// The file has to be in place before Init, which reads the declarations from it.
		Put("materials/m.mtr", file);
		declManagerLocal.Init();
		for (int i = 0; i < declManagerLocal.GetNumDecls(DECL_MATERIAL); i++) {
			// Passing true forces the parse. The preflight's sources and defaults are drawn from
			// parsed materials, so without this loop the tests would have little to inspect.
			declManagerLocal.MaterialByIndex(i, true);
		}
	}
	const kaMaterial *Material(const char *name) { return declManagerLocal.FindMaterial(name, false); }

	// Folds the result and the message into one string so that a test needs a single comparison:
	// empty means the preflight passed, anything else is the reason it refused.
	std::string Preflight(Attempt &attempt) {
		char error[ERROR_SLOT_SIZE] = {};
		// Qualified because this method hides the function of the same name; a plain call would
		// look up the member instead.
		return velmor::imagePolicy::Preflight(attempt, error, sizeof(error)) ? "" : error;
	}

	// Constructed with the fixture, before SetUp, and destroyed after TearDown, so the local
	// registry stays installed for as long as the declarations run.
	LocalImages images;
};

TEST_F(ImageRecoveryPreflightTest, BuildsTheBaselineAndRetainsTheDependencies) {
	// Added before the materials are parsed, so these two take the first two places in the
	// registry, the order the baseline checks below rely on.
	kaImage *resident = images.Add("textures/a", 11, true);
	kaImage *absent = images.Add("textures/b", 12, false);
	Materials("plain { { map textures/a } }\n"
	          "quality { { highquality map textures/a } }\n"
	          "uncompressed_one { { map textures/a uncompressed } }\n"
	          "broken { notAKeyword }\n");
	// A material whose text fails defaults; one no file declares is implicit and has no source.
	const kaMaterial *missing = declManagerLocal.FindMaterial("broken");
	ASSERT_TRUE(missing->IsDefaulted());
	ASSERT_TRUE(declManagerLocal.FindMaterial("never/declared")->IsImplicit());

	ActiveAttempt active;
	ASSERT_TRUE(active.begun);
	ASSERT_EQ(Preflight(active.attempt), "");
	const Baseline &baseline = *active.attempt.baseline;
	ASSERT_GE(baseline.images.size(), 2u);
	EXPECT_EQ(baseline.images[0].image, resident);
	EXPECT_EQ(baseline.images[0].instance, 11u);
	EXPECT_TRUE(baseline.images[0].resident);
	EXPECT_EQ(baseline.images[1].image, absent);
	EXPECT_FALSE(baseline.images[1].resident);

	// Of the five materials, the three that parsed from text become sources, "broken" goes to the
	// defaults, and the implicit one appears in neither list.
	ASSERT_EQ(baseline.sources.size(), 3u);
	// In the order the file declares them. "plain" has no quality keyword and need not be parsed
	// again; "highquality" and "uncompressed" each ask for it.
	const bool reparse[] = {false, true, true};
	for (size_t i = 0; i < baseline.sources.size(); i++) {
		const MaterialSource &source = baseline.sources[i];
		// Passing false looks the material up without forcing a parse, so the comparison sees it
		// as the preflight left it.
		const kaMaterial *material = declManagerLocal.MaterialByIndex(source.index, false);
		EXPECT_EQ(source.material, material);
		EXPECT_EQ(source.resource, material->resourceIdentity);
		EXPECT_EQ(source.reparse, reparse[i]) << source.name.c_str();
		EXPECT_EQ(source.line, material->GetLineNum());
		EXPECT_EQ(source.text.size(), static_cast<size_t>(material->GetTextLength()));
		// The retained text begins at the opening brace; the material's name is not part of it.
		EXPECT_EQ(source.text.front(), '{');
		EXPECT_TRUE(SourceMatches(source));
	}
	ASSERT_EQ(baseline.defaults.size(), 1u);
	EXPECT_EQ(baseline.defaults[0].material, missing);
	EXPECT_EQ(baseline.defaults[0].index, missing->Index());
	EXPECT_EQ(baseline.defaults[0].instance, missing->resourceIdentity);

	// The retained dependencies catch a change between steps.
	EXPECT_TRUE(active.attempt.retainsDependencies);
	EXPECT_EQ(active.attempt.dependencyValues[0], cvarSystem->GetCVarString("image_picmip"));
	const int picmip = cvarSystem->GetCVarInteger("image_picmip");
	// Any other value will do, since the check compares the cvar with the string the attempt
	// retained.
	cvarSystem->SetCVarInteger("image_picmip", picmip + 1);
	char error[ERROR_SLOT_SIZE] = {};
	EXPECT_FALSE(Check(active.attempt, error, sizeof(error), false));
	EXPECT_STREQ(error, "An inherited image-loader dependency changed during restart");
	// Cvars outlive the test, so the old value goes back.
	cvarSystem->SetCVarInteger("image_picmip", picmip);
}

TEST_F(ImageRecoveryPreflightTest, RefusesMaterialsItCannotReparse) {
	// An empty message means the material is accepted. A shader program alone passes, and so do
	// keywords buried in an image path, because whole tokens are what count; "stub:" is matched in
	// either case.
	struct Case {
		const char *text;
		const char *message;
	} cases[] = {
	    {"m { { highquality program x.vfp } }", "A quality-sensitive material requires unsupported shader-program reconstruction"},
	    {"m { { uncompressed vertexProgram x.vfp map a } }",
	     "A quality-sensitive material requires unsupported shader-program reconstruction"},
	    // Quoted text may hide any keyword.
	    {"m { { map \"textures/a\" } }", "A quality-sensitive material requires unsupported shader-program reconstruction"},
	    {"m { { program x.vfp map a } }", ""},
	    {"m { { map textures/program/highquality } }", ""},
	    {"m { stub: 3 4 }", "A material has unresolved or malformed retained source"},
	    {"m { StUb: 3 4 }", "A material has unresolved or malformed retained source"},
	};
	for (const Case &c : cases) {
		// Each pass starts the declarations afresh and must be paired with the Shutdown at its
		// end.
		Materials(std::string(c.text) + "\n");
		const kaMaterial *material = Material("m");
		ASSERT_NE(material, nullptr) << c.text;
		{
			ActiveAttempt active;
			EXPECT_EQ(Preflight(active.attempt), c.message) << c.text << " state " << material->GetState();
			// The same text has to be in the attempt as well as in the caller's buffer.
			EXPECT_STREQ(active.attempt.error, c.message) << c.text;
		}
		// Outside the attempt, so that the materials may free their data.
		declManagerLocal.Shutdown();
	}
}

TEST_F(ImageRecoveryPreflightTest, RefusesWhatTheRestartCannotCheck) {
	// One sound material, so that every refusal below comes from the condition its own block sets
	// up.
	Materials("m { { map a } }\n");
	{
		images.manager.insideLevelLoad = true;
		ActiveAttempt active;
		EXPECT_EQ(Preflight(active.attempt), "Image policy restart requires idle image/declaration loading");
		// Undone in the block itself: the next two blocks expect the same message and would pass
		// for the wrong reason if this were still set.
		images.manager.insideLevelLoad = false;
	}
	{
		images.manager.reductionQueue.Append(images.Add("queued", 3, true));
		ActiveAttempt active;
		EXPECT_EQ(Preflight(active.attempt), "Image policy restart requires idle image/declaration loading");
		images.manager.reductionQueue.Clear();
	}
	{
		declManagerLocal.BeginLevelLoad();
		ActiveAttempt active;
		EXPECT_EQ(Preflight(active.attempt), "Image policy restart requires idle image/declaration loading");
		declManagerLocal.EndLevelLoad();
	}
	{
		cvarSystem->SetCVarBool("com_SingleDeclFile", true);
		ActiveAttempt active;
		EXPECT_EQ(Preflight(active.attempt),
		          "Checked material reparse requires retained declarations outside packed-decl mode");
		// The refusal comes before any baseline is attached to the attempt.
		EXPECT_EQ(active.attempt.baseline, nullptr);
		cvarSystem->SetCVarBool("com_SingleDeclFile", false);
	}
	{
		// Not the active attempt: Check refuses after the cvars were read.
		Attempt idle;
		idle.request.policy = ReadPolicy();
		// Policy and epoch are filled in to match the current state, which leaves not being the
		// active attempt as the reason to refuse.
		idle.startEpoch = State().resourceMutationEpoch.load();
		EXPECT_EQ(Preflight(idle), "Image policy changed during checked resource work");
	}
	{
		images.Add("dup", 5, true);
		images.manager.images.Append(images.manager.images[0]);
		ActiveAttempt active;
		EXPECT_EQ(Preflight(active.attempt), "Image policy inventory contains a missing or duplicate image");
		// Drops the second entry, since the registry deletes what it holds and would delete that
		// image twice.
		images.manager.images.RemoveIndex(images.manager.images.Num() - 1);
	}
	{
		// An instance of zero is what the preflight reports as exhausted.
		kaImage *exhausted = images.Add("exhausted", 0, true);
		ActiveAttempt active;
		EXPECT_EQ(Preflight(active.attempt), "Image instance identity is exhausted");
		images.manager.images.RemoveIndex(images.manager.images.Num() - 1);
		delete exhausted;
	}
	{
		// The bound is inclusive, so the registry ends with MAX_CHECKED_IMAGES + 1 images however
		// many it held before. This block comes last because it leaves them there.
		for (int i = images.manager.NumImages(); i <= MAX_CHECKED_IMAGES; i++) {
			images.Add("many", static_cast<uint64_t>(100 + i), false);
		}
		ActiveAttempt active;
		EXPECT_EQ(Preflight(active.attempt), "Image policy resource inventory exceeds the checked budget");
	}
}

TEST_F(ImageRecoveryPreflightTest, AnOverBudgetRetainedSourceIsRefused) {
	std::string big = "m { ";
	// The padding is made of comments, so the material still parses and its retained length is the
	// one thing wrong with it.
	while (big.size() <= static_cast<size_t>(MAX_MATERIAL_TEXT)) {
		big += "// padding padding padding padding padding padding padding\n";
	}
	Materials(big + "{ map a } }\n");
	// Guards the premise: comments must count towards the retained length, or the refusal below
	// would test nothing.
	ASSERT_GT(Material("m")->GetTextLength(), MAX_MATERIAL_TEXT);
	ActiveAttempt active;
	EXPECT_EQ(Preflight(active.attempt), "A parsed material has missing or over-budget retained source");
}

TEST_F(ImageRecoveryPreflightTest, ASharedBaselineMustStillDescribeTheInventory) {
	kaImage *kept = images.Add("textures/a", 21, true);
	Materials("m { { map textures/a } }\nbroken { notAKeyword }\n");
	std::shared_ptr<Baseline> built;
	{
		ActiveAttempt active;
		ASSERT_EQ(Preflight(active.attempt), "");
		// The shared pointer keeps the baseline alive after the attempt that built it has ended.
		built = active.attempt.baseline;
	}
	// Stands for an image that a baseline names but the registry does not hold.
	kaImage gone("gone");
	// Each edit makes the baseline disagree with an unchanged inventory. Raising the instance
	// turns 21 into 22, and writing 'x' at text[2] replaces the inner brace while the length stays
	// the same, so the content has to be compared.
	struct Case {
		const char *name;
		void (*edit)(Baseline &, kaImage *gone);
		const char *message;
	} cases[] = {
	    {"unchanged", [](Baseline &, kaImage *) {}, ""},
	    {"image lost", [](Baseline &b, kaImage *g) { b.images.push_back({g, 99, true}); },
	     "Original recovery image identity was lost"},
	    {"image replaced", [](Baseline &b, kaImage *) { b.images[0].instance++; },
	     "Original recovery image instance was replaced"},
	    {"default renamed", [](Baseline &b, kaImage *) { b.defaults[0].name = "other"; },
	     "Original default material identity changed"},
	    {"default moved", [](Baseline &b, kaImage *) { b.defaults[0].index = 100000; },
	     "Original default material identity changed"},
	    {"source changed", [](Baseline &b, kaImage *) { b.sources[0].text[2] = 'x'; },
	     "Original recovery material source changed"},
	    {"source line", [](Baseline &b, kaImage *) { b.sources[0].line++; }, "Original recovery material source changed"},
	};
	for (const Case &c : cases) {
		// The flag stays set once a case has been refused, so each case has to start from false
		// for the check at the end of the loop to mean anything.
		State().recoveryInvalidated = false;
		ActiveAttempt active;
		// A copy of the contents, not of the pointer, so that one case's edit does not reach the
		// next.
		active.attempt.baseline = std::make_shared<Baseline>(*built);
		c.edit(*active.attempt.baseline, &gone);
		EXPECT_EQ(Preflight(active.attempt), c.message) << c.name;
		EXPECT_EQ(State().recoveryInvalidated.load(), c.message[0] != '\0') << c.name;
	}
	// Changes the live image and not the baseline: the zero instance is reported as exhausted
	// rather than as a replaced image.
	kept->instanceIdentity = 0;
	ActiveAttempt active;
	active.attempt.baseline = built;
	EXPECT_EQ(Preflight(active.attempt), "Image instance identity is exhausted");
}

TEST(ImageVerificationTest, AnImagePassesOnlyWithACompleteUploadInTheNewLifetime) {
	LocalImages images;
	// Every case starts from an image and proof that pass and spoils one thing. Three levels need
	// mask 0x7: 0x5 lacks level 1, and 0xb has levels 0, 1 and 3 but lacks level 2.
	struct Case {
		const char *name;
		void (*edit)(kaImage &, ImageProof &, bool &registered, bool &proven);
		const char *message;
	} cases[] = {
	    {"complete", [](kaImage &, ImageProof &, bool &, bool &) {}, ""},
	    {"unregistered", [](kaImage &, ImageProof &, bool &r, bool &) { r = false; },
	     "An image identity disappeared during resource work"},
	    {"no proof", [](kaImage &, ImageProof &, bool &, bool &p) { p = false; },
	     "An image has no completed allocation in the new renderer device"},
	    {"other instance", [](kaImage &, ImageProof &p, bool &, bool &) { p.instance++; },
	     "An image has no completed allocation in the new renderer device"},
	    {"old lifetime", [](kaImage &, ImageProof &p, bool &, bool &) { p.lifetime--; },
	     "An image has no completed allocation in the new renderer device"},
	    {"reallocated", [](kaImage &i, ImageProof &, bool &, bool &) { i.storageGeneration++; },
	     "An image has no completed allocation in the new renderer device"},
	    {"no storage", [](kaImage &i, ImageProof &, bool &, bool &) { i.texnum = kaImage::TEXTURE_NOT_LOADED; },
	     "An image has no completed allocation in the new renderer device"},
	    {"not allocated", [](kaImage &, ImageProof &p, bool &, bool &) { p.allocated = false; },
	     "An image has no completed allocation in the new renderer device"},
	    {"newly defaulted", [](kaImage &i, ImageProof &, bool &, bool &) { i.defaulted = true; },
	     "An image newly defaulted during checked resource reload"},
	    {"defaulted before", [](kaImage &i, ImageProof &p, bool &, bool &) { i.defaulted = p.defaulted = true; }, ""},
	    {"no levels", [](kaImage &i, ImageProof &, bool &, bool &) { i.opts.numLevels = 0; },
	     "A file image has unsupported mip or layer metadata"},
	    {"32 levels", [](kaImage &i, ImageProof &, bool &, bool &) { i.opts.numLevels = 32; },
	     "A file image has unsupported mip or layer metadata"},
	    {"no type", [](kaImage &i, ImageProof &, bool &, bool &) { i.opts.textureType = TT_DISABLED; },
	     "A file image has unsupported mip or layer metadata"},
	    {"level missing", [](kaImage &, ImageProof &p, bool &, bool &) { p.uploadMasks[0] = 0x5; },
	     "A file image has no complete upload for every mip and layer"},
	    // A bit past the level count does not stand in for a missing level.
	    {"beyond the count", [](kaImage &, ImageProof &p, bool &, bool &) { p.uploadMasks[0] = 0xb; },
	     "A file image has no complete upload for every mip and layer"},
	    {"cube face missing",
	     [](kaImage &i, ImageProof &p, bool &, bool &) {
		     i.opts.textureType = TT_CUBIC;
		     // A cube needs a full mask for each of six sides; this loop stops at five and leaves
		     // the last side without uploads.
		     for (int s = 0; s < 5; s++) {
			     p.uploadMasks[s] = 0x7;
		     }
	     },
	     "A file image has no complete upload for every mip and layer"},
	    {"cube complete",
	     [](kaImage &i, ImageProof &p, bool &, bool &) {
		     i.opts.textureType = TT_CUBIC;
		     for (int s = 0; s < 6; s++) {
			     p.uploadMasks[s] = 0x7;
		     }
	     },
	     ""},
	    {"generated, no uploads",
	     [](kaImage &i, ImageProof &p, bool &, bool &) {
		     // With a generator set, neither the missing uploads nor the zero level count matters,
		     // though both would fail a file image.
		     i.generatorFunction = [](kaImage *) {};
		     p.uploadMasks[0] = 0;
		     i.opts.numLevels = 0;
	     },
	     ""},
	    {"scratch", [](kaImage &i, ImageProof &p, bool &, bool &) { i.isScratch = true, p.uploadMasks[0] = 0; }, ""},
	};
	for (const Case &c : cases) {
		kaImage image("textures/v");
		image.instanceIdentity = 31;
		image.texnum = 3;
		// Matches allocationGeneration in the proof below. The "reallocated" case raises it to 5,
		// which makes the proof one of earlier storage.
		image.storageGeneration = 4;
		image.opts.numLevels = 3;
		image.opts.textureType = TT_2D;
		ImageProof proof;
		proof.instance = 31;
		proof.allocated = true;
		proof.lifetime = 9;
		proof.allocationGeneration = 4;
		proof.uploadMasks[0] = 0x7;
		bool registered = true, proven = true;
		c.edit(image, proof, registered, proven);
		Attempt attempt;
		// Equal to the proof's lifetime; the "old lifetime" case lowers the proof to 8.
		attempt.newLifetimeGeneration = 9;
		if (registered) {
			images.manager.images.Append(&image);
		}
		if (proven) {
			// Proofs are looked up by the image's address, so the proof's own instance number is
			// what tells a different image at that address apart.
			attempt.proofs[&image] = proof;
		}
		EXPECT_EQ(VerifyImage(attempt, &image), c.message[0] == '\0') << c.name;
		EXPECT_STREQ(attempt.error, c.message) << c.name;
		// Done before the image goes out of scope, because the registry must neither keep a
		// pointer to a stack object nor delete it.
		images.manager.images.Clear();
	}
}

TEST(ImageVerificationTest, AMaterialsImagesAreVerifiedAndWithRegistrationRequiredMustBeRegistered) {
	LocalImages images;
	kaImage *proven = images.Add("proven", 41, true);
	proven->opts.numLevels = 1;
	proven->opts.textureType = TT_2D;
	// On the stack and deliberately not registered.
	kaImage stray("stray");
	stray.instanceIdentity = 42;
	kaMaterial material;
	MaterialBuilder built(material);
	built.AddStage(proven);

	ActiveAttempt active;
	ASSERT_TRUE(active.begun);
	// Lifetime and generation are not set on either side, so their initial values have to agree
	// for the proof to be accepted.
	ImageProof &proof = active.attempt.proofs[proven];
	proof.instance = 41;
	proof.allocated = true;
	proof.uploadMasks[0] = 1;
	EXPECT_TRUE(VerifyMaterialImages(active.attempt, &material, false));
	EXPECT_STREQ(active.attempt.error, "");

	// The second stage, so the proven image is checked first and the stray one is what fails.
	built.AddStage(&stray);
	{
		// Works on a copy so that the error text does not stay in the active attempt, which is
		// used again below.
		Attempt attempt = active.attempt;
		EXPECT_FALSE(VerifyMaterialImages(attempt, &material, false));
		EXPECT_STREQ(attempt.error, "An image identity disappeared during resource work");
	}
	// With the stray as its first image, the missing registration is met before the lifetime check
	// that stops the other material.
	kaMaterial strayOnly;
	MaterialBuilder(strayOnly).AddStage(&stray);
	{
		Attempt attempt = active.attempt;
		EXPECT_FALSE(VerifyMaterialImages(attempt, &strayOnly, true));
		EXPECT_STREQ(attempt.error, "A material references an unregistered image");
	}
	// Registered images are checked against the new lifetime first.
	EXPECT_FALSE(VerifyMaterialImages(active.attempt, &material, true));
	EXPECT_STREQ(active.attempt.error, "Renderer lifetime or outcome changed during image policy work");
	// strayOnly was declared after the active attempt and would be destroyed before it, so waiting
	// for the destructor would free that material's data inside the attempt.
	EndAttemptForTest(active.attempt); // the materials free their data only outside it
	strayOnly.FreeData();
	material.FreeData();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
