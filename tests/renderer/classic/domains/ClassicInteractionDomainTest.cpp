// The interaction domain's records: texture registration and its lookup cache, handles that must
// not outlive their frame or image, checkpoints, the child lookups and their bounds, the no-op
// caster rule, the enumeration names and the record hashes against domain_hash.py.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/ClassicReports.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/images/Image.h"
#include "support/DomainRecordDump.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

// Named, so the unity build keeps these helpers apart from the other domain tests'.
namespace interactionRecords {
namespace {

// Gives the tests direct write access to the domain's one shared state. They set pool counters and
// fill records through it without going through a builder, so whatever a test leaves behind stays
// until R_ClassicInteractionDomain_ResetFrame runs.
classicInteractionDomainState_s &S() { return R_ClassicInteractionDomain_MutableState(); }

// A loaded image as the device leaves it.
std::unique_ptr<kaImage> Loaded(const std::string &name, uint64_t identity = 1) {
	// Sets just enough to make the image registrable: a texnum other than TEXTURE_NOT_LOADED, an
	// identity and a size. Images made without an identity argument all share identity 1, so tests
	// that expect two of them to get different handles rely on the image itself being told apart,
	// not on its identity.
	auto image = std::make_unique<kaImage>(name.c_str());
	image->texnum = 7;
	image->resourceIdentity = identity;
	image->opts.width = 64;
	image->opts.height = 32;
	return image;
}

// Hands out an error in its cleared form, with failure 0 and the remaining fields -1. Starting
// from that form lets a test tell a field that was written, such as a detail of 0, from one left
// alone.
classicInteractionBuildError_s NoError() {
	classicInteractionBuildError_s error;
	R_ClassicInteractionDomain_ClearError(&error);
	return error;
}

class ClassicInteractionDomainTest : public LibTest {
protected:
	// The pools, the texture table and the statistics are global, so each test empties them on
	// entry and again on exit. The reset also moves the texture generation on instead of returning
	// it to a fixed number, which is why expected handles are computed from
	// R_ClassicInteractionDomain_TextureGeneration().
	void SetUp() override { R_ClassicInteractionDomain_ResetFrame(); }
	void TearDown() override { R_ClassicInteractionDomain_ResetFrame(); }

	// Registers an image that must be accepted and returns its handle. EXPECT is used because
	// gtest's ASSERT macros need a function returning void. On a failed registration the caller
	// gets 0, which resolves to no texture, and the numeric failure code is printed.
	classicDomainTextureHandle Add(const kaImage *image) {
		classicDomainTextureHandle handle = 0;
		classicInteractionBuildError_s error = NoError();
		EXPECT_TRUE(R_ClassicInteractionDomain_AddTexture(image, &handle, &error, 3)) << error.failure;
		return handle;
	}
};

/*
	Texture registration
*/

TEST_F(ClassicInteractionDomainTest, TextureRegistrationEdgeCases) {
	struct Case {
		const char *name;
		// Registers what the case needs; answers the handle to resolve (or expects a failure).
		std::function<void()> run;
	};
	// The lambdas capture the fixture to reach Add. As they return void, an ASSERT inside one is
	// allowed, but it leaves just that lambda: the loop below goes on with the next case.
	const std::vector<Case> cases = {
	    {"the same image twice gives one handle, and it resolves to that image",
	     [this] {
		     auto a = Loaded("textures/a");
		     const classicDomainTextureHandle h = Add(a.get());
		     // A repeated registration must find the existing entry. The count staying at 1 shows
		     // that no second entry was appended behind an equal-looking handle.
		     EXPECT_EQ(Add(a.get()), h);
		     EXPECT_EQ(S().textures.numEntries, 1);
		     const classicInteractionDomainTexture_s *entry = R_ClassicInteractionDomain_ResolveTexture(h);
		     ASSERT_NE(entry, nullptr);
		     EXPECT_EQ(entry->image, a.get());
		     EXPECT_EQ(entry->textureObject, 7);
		     EXPECT_EQ(entry->width, 64);
		     // A handle holds the generation in its upper 32 bits and the entry index plus one in
		     // its lower 32. For generation 5 the first entry gives 0x500000001. The added one
		     // keeps a lower half of 0 free, so a handle of 0 never names entry 0.
		     EXPECT_EQ(h, (uint64_t(R_ClassicInteractionDomain_TextureGeneration()) << 32) | 1);
	     }},
	    {"a handle of the previous frame resolves to null, even once its slot is reused",
	     [this] {
		     auto a = Loaded("textures/a");
		     const classicDomainTextureHandle h = Add(a.get());
		     R_ClassicInteractionDomain_ResetFrame();
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(h), nullptr);
		     // After the reset the image takes entry 0 again, so the lower half of the new handle
		     // is 1 as before and the two handles differ in their generation alone. The old handle
		     // must stay dead although the slot it names is filled again with the very same image.
		     const classicDomainTextureHandle again = Add(a.get());
		     EXPECT_NE(again, h);
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(h), nullptr);
		     EXPECT_NE(R_ClassicInteractionDomain_ResolveTexture(again), nullptr);
	     }},
	    {"index 8192, index 0 and a handle past the entries in use resolve to null",
	     [this] {
		     auto a = Loaded("textures/a");
		     const classicDomainTextureHandle h = Add(a.get());
		     const uint64_t g = uint64_t(R_ClassicInteractionDomain_TextureGeneration()) << 32;
		     // The lower half is one more than the index: 8193 asks for index 8192, just past the
		     // last slot. The bare generation has a lower half of 0 and names no entry, and 2 asks
		     // for entry 1 while entry 0 is the only one in use. All three carry the current
		     // generation, so the index check alone has to refuse them.
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(g | 8193), nullptr);
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(g), nullptr);
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(g | 2), nullptr);
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(0), nullptr);
		     EXPECT_NE(R_ClassicInteractionDomain_ResolveTexture(h), nullptr);
	     }},
	    {"a reloaded image resolves to null and registers anew",
	     [this] {
		     auto a = Loaded("textures/a", 5);
		     const classicDomainTextureHandle h = Add(a.get());
		     // Changing the identity on the same object imitates a reload. The entry remembers the
		     // identity it was registered with, 5, so the old handle stops resolving. Registering
		     // again must not reuse that entry: within one generation, a different handle means a
		     // different index.
		     a->resourceIdentity = 6;
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(h), nullptr);
		     const classicDomainTextureHandle reloaded = Add(a.get());
		     EXPECT_NE(reloaded, h);
		     EXPECT_NE(R_ClassicInteractionDomain_ResolveTexture(reloaded), nullptr);
	     }},
	    {"an image defaulted, unloaded or made a scratch target after registration resolves to null",
	     [this] {
		     auto a = Loaded("textures/a"), b = Loaded("textures/b"), c = Loaded("textures/c");
		     const classicDomainTextureHandle ha = Add(a.get()), hb = Add(b.get()), hc = Add(c.get());
		     // The images change after they were registered, so resolving has to look at each
		     // image's present state as well as at the generation and index. A handle that was
		     // good earlier in the frame may therefore answer null later, and callers must check
		     // for it on each use.
		     a->defaulted = true;
		     b->texnum = kaImage::TEXTURE_NOT_LOADED;
		     c->isScratch = true;
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(ha), nullptr);
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(hb), nullptr);
		     EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(hc), nullptr);
		     // Registering them again fails with their reasons although they are in the table.
		     classicDomainTextureHandle handle = 0;
		     classicInteractionBuildError_s error = NoError();
		     // The check for a usable image has to come before the answer from the table or its
		     // cache. Both images still have an entry, and a lookup done first would return the
		     // old handle instead of the failure.
		     EXPECT_FALSE(R_ClassicInteractionDomain_AddTexture(a.get(), &handle, &error, 1));
		     EXPECT_EQ(error.failure, CIDF_DEFAULTED_RESOURCE);
		     EXPECT_FALSE(R_ClassicInteractionDomain_AddTexture(c.get(), &handle, &error, 1));
		     EXPECT_EQ(error.failure, CIDF_DYNAMIC_RESOURCE);
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Table entries keep plain pointers to images, and each case destroys its images when its
		// lambda ends. Emptying the table here keeps a case from meeting entries that point to
		// freed images, and lets the cases count entries from zero.
		R_ClassicInteractionDomain_ResetFrame();
		c.run();
	}
}

TEST_F(ClassicInteractionDomainTest, UnusableImagesFailWithTheirReasonAndTheStage) {
	// No flag is set on this image; it differs from the other loaded images by its name alone, and
	// still it is refused as a dynamic resource.
	auto mutableImage = Loaded("_currentRender");
	auto scratch = Loaded("textures/scratchlike");
	scratch->isScratch = true;
	auto defaulted = Loaded("textures/defaulted");
	defaulted->defaulted = true;
	auto unloaded = Loaded("textures/unloaded");
	unloaded->texnum = kaImage::TEXTURE_NOT_LOADED;
	const struct {
		const kaImage *image;
		int failure;
	} cases[] = {
	    {nullptr, CIDF_MISSING_RESOURCE},
	    {mutableImage.get(), CIDF_DYNAMIC_RESOURCE},
	    {scratch.get(), CIDF_DYNAMIC_RESOURCE},
	    {defaulted.get(), CIDF_DEFAULTED_RESOURCE},
	    {unloaded.get(), CIDF_UNLOADED_RESOURCE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(ClassicInteractionDomainFailure_Name(c.failure));
		// The handle starts at 99 so that the later check for 0 proves a failed registration
		// overwrites it, instead of leaving the caller with whatever value was there.
		classicDomainTextureHandle handle = 99;
		classicInteractionBuildError_s error = NoError();
		EXPECT_FALSE(R_ClassicInteractionDomain_AddTexture(c.image, &handle, &error, 5));
		EXPECT_EQ(handle, 0u);
		EXPECT_EQ(error.failure, c.failure);
		// The cleared error has -1 here, so 0 shows that the failure wrote a detail. The stage is
		// the number passed by the caller, while pass, draw packet, light and receiver keep -1
		// because registration does not know them.
		EXPECT_EQ(error.detail, 0);
		EXPECT_EQ(error.stage, 5);
		EXPECT_EQ(error.pass, -1);
		EXPECT_EQ(error.drawPacket, -1);
		EXPECT_EQ(error.light, -1);
		EXPECT_EQ(error.receiver, -1);
		EXPECT_EQ(S().textures.numEntries, 0);
	}
	// A null error is allowed.
	EXPECT_FALSE(R_ClassicInteractionDomain_AddTexture(nullptr, nullptr, nullptr, 0));
}

TEST_F(ClassicInteractionDomainTest, TheTableHoldsEightThousandOneHundredNinetyTwoImages) {
	std::vector<std::unique_ptr<kaImage>> images;
	// The loop runs one past the limit on purpose: images 0 to 8191 fill the table and image 8192
	// is the one that must be refused. Holding them through unique_ptr keeps their addresses fixed
	// while the vector grows, which matters because the table stores those addresses.
	for (int i = 0; i <= CLASSIC_INTERACTION_MAX_TEXTURES; i++) {
		images.push_back(Loaded("textures/t" + std::to_string(i)));
	}
	std::vector<classicDomainTextureHandle> handles;
	for (int i = 0; i < CLASSIC_INTERACTION_MAX_TEXTURES; i++) {
		handles.push_back(Add(images[i].get()));
	}
	ASSERT_EQ(S().textures.numEntries, CLASSIC_INTERACTION_MAX_TEXTURES);
	// Every image already in the table still answers its own handle, through the cache or the scan.
	for (int i = 0; i < CLASSIC_INTERACTION_MAX_TEXTURES; i += 511) {
		// A step of 511 samples 17 images, from 0 to 8176, spread over the table. The table is
		// already full at this point, so finding an existing entry must come before the overflow
		// check; otherwise a registered image would be refused.
		EXPECT_EQ(Add(images[i].get()), handles[i]) << i;
	}
	R_ClassicInteractionDomain_RaiseTextureLookupStamp(); // an empty cache over a full table: the scan
	// Image 8191 sits in the last entry, so with the cache emptied the search has to cover the
	// whole table to find it. Stopping one entry short would report an overflow here.
	EXPECT_EQ(Add(images[8191].get()), handles[8191]);
	EXPECT_NE(R_ClassicInteractionDomain_ResolveTexture(handles[8191]), nullptr);

	classicDomainTextureHandle handle = 1;
	classicInteractionBuildError_s error = NoError();
	EXPECT_FALSE(R_ClassicInteractionDomain_AddTexture(images[8192].get(), &handle, &error, 2));
	EXPECT_EQ(error.failure, CIDF_TEXTURE_POOL_OVERFLOW);
	EXPECT_STREQ(ClassicInteractionDomainFailure_Name(error.failure), "texturePoolOverflow");
	// The detail carries the number of entries in use, 8192, and not the index of a caller's
	// record. The handle was preset to 1, so the 0 below shows that the failure cleared it, and
	// the count below shows the table did not grow.
	EXPECT_EQ(error.detail, 8192);
	EXPECT_EQ(error.stage, 2);
	EXPECT_EQ(handle, 0u);
	EXPECT_EQ(S().textures.numEntries, CLASSIC_INTERACTION_MAX_TEXTURES);
}

// A slot filled under stamp 1 must not look valid again once the stamp wraps back to 1: it would
// hand out another image's handle.
TEST_F(ClassicInteractionDomainTest, TheLookupStampWrapClearsTheCache) {
	auto a = Loaded("textures/a"), b = Loaded("textures/b");
	// Brings the stamp to 1 whatever earlier tests left: one pass sets the highest value and
	// raising it wraps to 1, which ends the loop. The wrap skips 0, and the loop depends on that.
	while (R_ClassicInteractionDomain_TextureLookupStamp() != 1) {
		R_ClassicInteractionDomain_SetTextureLookupStamp(0xFFFFFFFFu);
		R_ClassicInteractionDomain_RaiseTextureLookupStamp();
	}
	Add(a.get()); // entry 0, cached under stamp 1
	// Jumps close to the wrap instead of resetting billions of times. Each reset raises the stamp
	// by one, so the first of the two that follow gives 0xFFFFFFFF and the second wraps.
	R_ClassicInteractionDomain_SetTextureLookupStamp(0xFFFFFFFEu);
	R_ClassicInteractionDomain_ResetFrame(); // stamp 0xFFFFFFFF
	EXPECT_EQ(R_ClassicInteractionDomain_TextureLookupStamp(), 0xFFFFFFFFu);
	R_ClassicInteractionDomain_ResetFrame(); // wraps to 1
	EXPECT_EQ(R_ClassicInteractionDomain_TextureLookupStamp(), 1u);
	// The order matters. Image a was cached as entry 0 under the earlier stamp 1, and b now takes
	// that entry. If the old slot still counted, registering a would answer entry 0 and ha would
	// equal hb. Registering a first would put it in entry 0 again and hide the mistake.
	const classicDomainTextureHandle hb = Add(b.get()); // entry 0 now
	const classicDomainTextureHandle ha = Add(a.get());
	EXPECT_NE(ha, hb);
	ASSERT_NE(R_ClassicInteractionDomain_ResolveTexture(ha), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(ha)->image, a.get());
}

TEST_F(ClassicInteractionDomainTest, TheGenerationWrapsToOneAndResetEmptiesEverything) {
	// The next generation after the highest is 1, skipping 0, so the upper half of a handle is not
	// 0 after the wrap. The other fields get nonzero values first, because finding them at 0
	// afterwards would otherwise prove nothing.
	S().textures.generation = 0xFFFFFFFFu;
	S().numLights = 3;
	S().numShadowMapPasses = 2;
	S().stats.readyViews = 4;
	S().stats.failures[CIDF_SHADOW_MAP] = 1;
	ClassicDomain_SetStatus(S().stats.status, "ready");
	R_ClassicInteractionDomain_ResetFrame();
	EXPECT_EQ(R_ClassicInteractionDomain_TextureGeneration(), 1u);
	EXPECT_EQ(S().numLights, 0);
	EXPECT_EQ(S().numShadowMapPasses, 0);
	EXPECT_EQ(S().stats.readyViews, 0);
	EXPECT_EQ(S().stats.failures[CIDF_SHADOW_MAP], 0);
	EXPECT_STREQ(R_ClassicInteractionDomain_Stats()->status, "empty");
	EXPECT_EQ(R_ClassicInteractionDomain_NumViews(), 0);
}

// Restoring drops the textures registered since the checkpoint; a cached slot naming a dropped
// entry must not answer for the entry that reuses its index.
TEST_F(ClassicInteractionDomainTest, RestoringACheckpointRollsBackEveryPoolAndTheCache) {
	auto a = Loaded("textures/a"), b = Loaded("textures/b"), c = Loaded("textures/c");
	Add(a.get());
	// Just the counters are set, without filling any record, since taking and restoring a
	// checkpoint is about how much of each pool is in use. Two pools start above zero, so
	// restoring has to bring back the saved number and not simply clear it.
	S().numLights = 2;
	S().numShadowAlphaStages = 5;
	const classicInteractionCheckpoint_s checkpoint = R_ClassicInteractionDomain_TakeCheckpoint();
	EXPECT_EQ(checkpoint.numTextures, 1);
	EXPECT_EQ(checkpoint.numLights, 2);
	const classicDomainTextureHandle hb = Add(b.get()); // entry 1
	S().numLights = 9;
	S().numSurfaces = 4;
	S().numPrimitives = 8;
	S().numShadowCasters = 3;
	S().numShadowAlphaStages = 6;
	S().numShadowMapPasses = 2;
	// Each counter returns to its value at the checkpoint: lights go from 9 back to 2 and alpha
	// stages from 6 to 5, while surfaces, primitives, casters and passes were 0 then and are 0
	// again. The texture count falls from 2 to 1, which puts entry 1 out of use and makes hb
	// resolve to null.
	R_ClassicInteractionDomain_RestoreCheckpoint(checkpoint);
	EXPECT_EQ(S().numLights, 2);
	EXPECT_EQ(S().numSurfaces, 0);
	EXPECT_EQ(S().numPrimitives, 0);
	EXPECT_EQ(S().numShadowCasters, 0);
	EXPECT_EQ(S().numShadowAlphaStages, 5);
	EXPECT_EQ(S().numShadowMapPasses, 0);
	EXPECT_EQ(S().textures.numEntries, 1);
	EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(hb), nullptr);

	const classicDomainTextureHandle hc = Add(c.get()); // entry 1 again
	// Image b was cached as entry 1 before the rollback, and c has just taken that entry. A cache
	// slot still believed here would give b the handle of c, so c has to be registered before b
	// for the test to notice.
	const classicDomainTextureHandle hb2 = Add(b.get());
	EXPECT_NE(hb2, hc);
	ASSERT_NE(R_ClassicInteractionDomain_ResolveTexture(hb2), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(hb2)->image, b.get());
	EXPECT_EQ(R_ClassicInteractionDomain_ResolveTexture(hc)->image, c.get());
}

/*
	Lookups
*/

// One ready view of two lights; light 0 has two surfaces, its first with two primitives, and a
// stencil caster with one alpha stage; light 1 has a local pass and a pass naming light 0.
class ClassicInteractionLookupsTest : public ClassicInteractionDomainTest {
protected:
	void SetUp() override {
		// The base reset comes first because the rest of the set-up uses fixed indexes such as
		// lights[0] and firstSurface 0. They are right only if every pool starts empty.
		ClassicInteractionDomainTest::SetUp();
		classicInteractionDomainState_s &s = S();
		classicInteractionDomainView_s &v = s.views[s.numViews++];
		// Ties the view to the address of the fixture's viewDef and to scene packet 0, the two
		// keys by which the tests later look it up.
		R_ClassicInteractionDomain_InitView(&v, &viewDef, 0);
		// Children are handed out for ready views only, so without this flag the view lookups
		// would answer null whatever the ranges say.
		v.head.ready = true;
		v.firstLight = 0;
		v.numLights = 2;
		v.firstSurface = 0;
		v.numSurfaces = 2;
		v.firstPrimitive = 0;
		v.numPrimitives = 2;
		v.firstShadowCaster = 0;
		v.numShadowCasters = 1;
		for (int i = 0; i < 2; i++) {
			// Each record goes through its Init function before single fields are set. The tests
			// rely on those starting values for what they leave alone: light 1, for example, has
			// no surfaces and light 0 has no shadow map pass because nothing here gives them any.
			R_ClassicInteractionDomain_InitLight(&s.lights[s.numLights++], nullptr, i);
			R_ClassicInteractionDomain_InitSurface(&s.surfaces[s.numSurfaces++]);
			R_ClassicInteractionDomain_InitPrimitive(&s.primitives[s.numPrimitives++]);
			R_ClassicInteractionDomain_InitShadowMapPass(&s.shadowMapPasses[s.numShadowMapPasses++]);
		}
		s.lights[0].firstSurface = 0;
		s.lights[0].numSurfaces = 2;
		// A light keeps a first index and a count for each shadow chain, indexed by the chain's
		// enumerator. The other chains of light 0 stay empty, which the lookup of a local stencil
		// caster depends on.
		s.lights[0].firstShadowCaster[CIDC_STENCIL_GLOBAL] = 0;
		s.lights[0].numShadowCasters[CIDC_STENCIL_GLOBAL] = 1;
		s.surfaces[0].firstPrimitive = 0;
		s.surfaces[0].numPrimitives = 2;
		R_ClassicInteractionDomain_InitShadowCaster(&s.shadowCasters[s.numShadowCasters++]);
		R_ClassicInteractionDomain_InitShadowAlphaStage(&s.shadowAlphaStages[s.numShadowAlphaStages++]);
		s.shadowCasters[0].firstAlphaStage = 0;
		s.shadowCasters[0].numAlphaStages = 1;
		s.shadowMapPasses[0].light = 1;
		s.shadowMapPasses[0].receiver = CIDR_LOCAL;
		s.shadowMapPasses[1].light = 0; // names another light
		s.shadowMapPasses[1].receiver = CIDR_GLOBAL;
		// The light's pass slots are indexed by receiver, 0 for local and 1 for global. Both hold
		// an index inside the pool, but pass 1 names light 0 as its owner, so the link from the
		// light and the link back from the pass disagree.
		s.lights[1].shadowMapPass[0] = 0;
		s.lights[1].shadowMapPass[1] = 1;
	}
	// Its address is what identifies the view. It is a member so that the address stays good for
	// the whole test.
	viewDef_s viewDef;
};

TEST_F(ClassicInteractionLookupsTest, ChildrenAreGivenOutOnlyInsideTheirBounds) {
	classicInteractionDomainState_s &s = S();
	const classicInteractionDomainView_s *v = R_ClassicInteractionDomain_ViewByIndex(0);
	ASSERT_EQ(v, &s.views[0]);
	EXPECT_EQ(R_ClassicInteractionDomain_FindView(&viewDef), v);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewForScenePacket(0), v);
	// Scene packet 1 was never given a view, so the search has to end in null and not fall back to
	// the first view.
	EXPECT_EQ(R_ClassicInteractionDomain_ViewForScenePacket(1), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_FindView(nullptr), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewByIndex(1), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewByIndex(-1), nullptr);

	EXPECT_EQ(R_ClassicInteractionDomain_ViewLight(v, 1), &s.lights[1]);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewLight(v, 2), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewLight(v, -1), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewSurface(v, 1), &s.surfaces[1]);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewPrimitive(v, 1), &s.primitives[1]);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewShadowCaster(v, 0), &s.shadowCasters[0]);
	EXPECT_EQ(R_ClassicInteractionDomain_LightSurface(&s.lights[0], 1), &s.surfaces[1]);
	EXPECT_EQ(R_ClassicInteractionDomain_LightSurface(&s.lights[1], 0), nullptr); // no surfaces
	EXPECT_EQ(R_ClassicInteractionDomain_SurfacePrimitive(&s.surfaces[0], 1), &s.primitives[1]);
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowCaster(&s.lights[0], CIDC_STENCIL_GLOBAL, 0), &s.shadowCasters[0]);
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowCaster(&s.lights[0], CIDC_STENCIL_LOCAL, 0), nullptr);
	// There are ten shadow chains, numbered 0 to 9, so 10 is the first number past the per-chain
	// arrays. The lookup must check the chain before it reads the light's range, as must be the
	// case for -1.
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowCaster(&s.lights[0], 10, 0), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowCaster(&s.lights[0], -1, 0), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ShadowAlphaStage(&s.shadowCasters[0], 0), &s.shadowAlphaStages[0]);

	// A range passing the child pool's count in use, and a parent outside its pool, give nothing.
	s.surfaces[0].numPrimitives = 3;
	// The surface now claims primitives 0 to 2 while two are in use. Even child 0, which exists,
	// is refused: the whole range is checked, not just the requested element, so a damaged count
	// gives out nothing.
	EXPECT_EQ(R_ClassicInteractionDomain_SurfacePrimitive(&s.surfaces[0], 0), nullptr);
	s.surfaces[0].numPrimitives = 2;
	// The copy has the same contents as light 0 but lies on the stack. A parent is accepted by its
	// address within the pool, so callers have to pass the pool's own record and never a copy of
	// it.
	const classicInteractionDomainLight_s outside = s.lights[0];
	EXPECT_EQ(R_ClassicInteractionDomain_LightSurface(&outside, 0), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_LightSurface(&s.lights[2], 0), nullptr); // beyond the count in use
	s.numSurfaces = 1;
	// The view claims two surfaces and the pool now has one in use. As with a surface's
	// primitives, the range no longer fits, so surface 0 is withheld as well.
	EXPECT_EQ(R_ClassicInteractionDomain_ViewSurface(v, 0), nullptr);
}

TEST_F(ClassicInteractionLookupsTest, APassIsTheLightsOnlyForItsOwnLightAndReceiver) {
	classicInteractionDomainState_s &s = S();
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowMapPass(&s.lights[1], 0), &s.shadowMapPasses[0]);
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowMapPass(&s.lights[1], 1), nullptr); // names light 0
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowMapPass(&s.lights[1], 2), nullptr); // translucent
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowMapPass(&s.lights[0], 0), nullptr); // none
	// Changes one condition at a time. The pass still names light 1 and is still in use, so the
	// null that follows can come only from the receiver; the receiver is then put back before the
	// pool count is taken to 0.
	s.shadowMapPasses[0].receiver = CIDR_GLOBAL;
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowMapPass(&s.lights[1], 0), nullptr); // another receiver
	s.shadowMapPasses[0].receiver = CIDR_LOCAL;
	s.numShadowMapPasses = 0;
	EXPECT_EQ(R_ClassicInteractionDomain_LightShadowMapPass(&s.lights[1], 0), nullptr); // not in use
}

TEST_F(ClassicInteractionLookupsTest, AFailedViewIsFoundButGivesOutNoChildren) {
	classicInteractionDomainState_s &s = S();
	// A view that could not be built stays in the pool and can still be found by its viewDef, so a
	// caller can read its error. Its ranges are left intact here, which shows that the ready flag
	// alone withholds the children.
	s.views[0].head.ready = false;
	R_ClassicInteractionDomain_SetError(&s.views[0].error, CIDF_SHADOW_MAP, 2);
	const classicInteractionDomainView_s *v = R_ClassicInteractionDomain_ViewByIndex(0);
	ASSERT_EQ(v, &s.views[0]);
	EXPECT_EQ(R_ClassicInteractionDomain_FindView(&viewDef), v);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewLight(v, 0), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewSurface(v, 0), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewPrimitive(v, 0), nullptr);
	EXPECT_EQ(R_ClassicInteractionDomain_ViewShadowCaster(v, 0), nullptr);
	// A copy of a ready view outside the pool is no parent either.
	s.views[0].head.ready = true;
	const classicInteractionDomainView_s copy = s.views[0];
	EXPECT_EQ(R_ClassicInteractionDomain_ViewLight(&copy, 0), nullptr);
}

// The report's three kinds of line, each value in its place.
TEST_F(ClassicInteractionLookupsTest, TheReportPrintsTheFrameEachViewAndItsLightsPasses) {
	classicInteractionDomainState_s &s = S();
	classicInteractionDomainStats_s &st = s.stats;
	// The pointers are listed in the order in which the report prints the sums, and the loop below
	// gives them the values 1 to 29. Each number in the expected line therefore tells its own
	// position: two swapped fields, or one printed twice, show up as numbers out of sequence. A
	// new sum in the report needs its pointer at the matching place here.
	int32_t *sums[] = {&st.consideredViews, &st.readyViews, &st.fallbackViews, &st.lights, &st.surfaces,
	                   &st.primitives, &st.drawPrimitives, &st.noopPrimitives, &st.shadowedLights, &st.shadowCasters,
	                   &st.activeCasters, &st.noopCasters, &st.shadowVolumes, &st.externalVolumes,
	                   &st.shadowMapPasses, &st.hybridPasses, &st.projectedPasses, &st.pointPasses,
	                   &st.cascadedPasses, &st.lightStages, &st.activeLightStages, &st.inactiveLightStages,
	                   &st.alphaTestedStages, &st.receiverSurfaces[0], &st.receiverSurfaces[1],
	                   &st.receiverSurfaces[2], &st.deformSurfaces[0], &st.deformSurfaces[1], &st.deformSurfaces[2]};
	for (size_t i = 0; i < sizeof(sums) / sizeof(sums[0]); i++) {
		*sums[i] = int32_t(i + 1);
	}
	st.head.prepared = true;
	// Hashes are printed as sixteen lower-case hex digits, so 0xfeed must come out with twelve
	// leading zeros.
	st.frameHash = 0xfeed;
	st.coverage[CLASSIC_DOMAIN_GL].ownedViews = 40;
	st.coverage[CLASSIC_DOMAIN_GL].fallbackViews = 41;
	st.coverage[CLASSIC_DOMAIN_GL].mismatches = 42;
	// For the second backend just the fallback count is set, which gives VK=0/43/0. The zeros
	// around it would reveal a report that read the first backend's 40 and 42 for both.
	st.coverage[CLASSIC_DOMAIN_VULKAN].fallbackViews = 43;
	ClassicDomain_SetStatus(st.status, "ready");

	classicInteractionDomainView_s &v = s.views[0];
	// An error in its cleared form is what the view line prints as failure=none, with -1 for the
	// detail, draw packet, light, receiver and stage.
	R_ClassicInteractionDomain_ClearError(&v.error);
	v.head.hash = 0xabc;
	v.interactionPass = 4;
	v.shadowMapPass = 5;
	v.shadowMode = CIDS_HYBRID;
	v.drawPrimitives = 1;
	v.noopPrimitives = 1;
	v.shadowedLights = 1;
	v.activeCasters = 3;
	v.noopCasters = 4;
	v.shadowVolumes = 5;
	v.externalVolumes = 6;
	// This sets a number to print and does not add passes. The view line shows maps=7+8, while the
	// map lines that follow depend on the passes the lights really link to.
	v.numShadowMapPasses = 7;
	v.hybridPasses = 8;
	v.projectedPasses = 9;
	v.pointPasses = 10;
	v.cascadedPasses = 11;
	v.head.state[CLASSIC_DOMAIN_GL] = CLASSIC_DOMAIN_OWNED;
	v.head.state[CLASSIC_DOMAIN_VULKAN] = CLASSIC_DOMAIN_FALLBACK;
	v.head.backendFailure[CLASSIC_DOMAIN_VULKAN] = CIDF_BACKEND_REJECTED;
	v.head.backendDetail[CLASSIC_DOMAIN_VULKAN] = 9;
	// The eight reported counts become 21 to 28 and are printed as 21+22/23+24+25+26/27+28, so the
	// grouping in the line can be followed back to the array index. The other backend's counts are
	// left alone and print as 0.
	for (int i = 0; i < 8; i++) {
		v.head.reported[CLASSIC_DOMAIN_GL][i] = 21 + i;
	}
	// One map line is expected although light 1 links two passes. Pass 1 names light 0 as its
	// owner, so it does not count as a pass of light 1 and must be missing from the report.
	classicInteractionDomainShadowMapPass_s &p = s.shadowMapPasses[0];
	p.mode = CIDS_POINT;
	p.lightClass = 1;
	// The plan handle has bits above the lower 32, so printing it through a 32-bit value would
	// lose the 5 in 0000000500000001.
	p.planHandle = 0x500000001ull;
	p.generation = 5;
	p.mapCasters = 2;
	p.supplementCasters = 1;
	p.features[0] = p.features[2] = true;
	p.hash = 0x77;

	// The output collected so far has to go first, because the comparison below is against the
	// complete text, line ends included.
	Common().Clear();
	R_ClassicInteractionDomain_PrintGfxInfo();
	const std::string expected =
	    "Renderer shared interaction: requested=0 prepared=1 valid=0 views=1 ready=2 fallback=3 lights=4 surfaces=5 "
	    "primitives=6 draw=7 noop=8 shadow=9/10/11+12 volumes=13+14 maps=15+16 modes=17+18 csm=19 stages=20/21+22/23 "
	    "receivers=24/25/26 deform=27/28/29 hash=000000000000feed status=ready GL=40/41/42 VK=0/43/0\n"
	    "Renderer shared interaction view[0]: scene=0 pass=4 shadowPass=-1/5 mode=hybrid ready=1 failure=none "
	    "detail=-1 drawPacket=-1 light=-1 receiver=-1 stage=-1 lights=2 surfaces=2 primitives=2/1 noop=1 "
	    "shadow=1/1/3+4 volumes=5+6 maps=7+8 modes=9+10 csm=11 hash=0000000000000abc "
	    "GL=1/none/0/21+22/23+24+25+26/27+28 VK=2/backendRejected/9/0+0/0+0+0+0/0+0\n"
	    "Renderer shared interaction map view[0] light=1 receiver=local mode=point class=point cascades=6 alias=0 "
	    "plan=0000000500000001 generation=5 casters=2+1 features=1+0+1+0 hash=0000000000000077\n";
	EXPECT_EQ(Common().Output(), expected);
}

TEST(ClassicInteractionDomainNoop, ACasterDrawsNothingOnlyWhenThatIsConsistent) {
	// The first of two valid starting points: a map caster that draws no volume, has coverage 2
	// and has geometry but no alpha stages. The invalid cases below each bend one aspect of a
	// valid caster, so a wrong answer points straight at the rule concerned.
	classicInteractionDomainShadowCaster_s perforated;
	R_ClassicInteractionDomain_InitShadowCaster(&perforated);
	perforated.noVolume = 1;
	perforated.coverage = 2;
	perforated.mapCaster = true;
	perforated.numVerts = 4;
	perforated.numIndexes = 6;
	// The second valid starting point, for a caster whose deform produced nothing. Here vertices
	// and indexes must both be 0 and the deform has to be recorded as a finalized draw with an
	// empty outcome; with coverage 1 and no such record, the caster is refused.
	classicInteractionDomainShadowCaster_s emptyDeform = perforated;
	emptyDeform.coverage = 1;
	emptyDeform.numVerts = 0;
	emptyDeform.numIndexes = 0;
	emptyDeform.deformToken = 5;
	emptyDeform.deformRole = CDR_FINALIZED_DRAW;
	emptyDeform.deformOutcome = CDO_EMPTY;

	const struct {
		const char *name;
		std::function<void(classicInteractionDomainShadowCaster_s &)> change;
		const classicInteractionDomainShadowCaster_s *base;
		bool valid;
	} cases[] = {
	    {"a perforated caster with all alpha stages disabled", [](auto &) {}, &perforated, true},
	    {"a stencil caster (coverage 0)", [](auto &c) { c.coverage = 0; }, &perforated, false},
	    {"an opaque caster without a deform", [](auto &c) { c.coverage = 1; }, &perforated, false},
	    {"a caster that draws a volume", [](auto &c) { c.noVolume = 0; }, &perforated, false},
	    {"a caster with shadow indexes", [](auto &c) { c.shadowIndexes = 6; }, &perforated, false},
	    {"a caster with alpha stages", [](auto &c) { c.firstAlphaStage = 0, c.numAlphaStages = 1; }, &perforated,
	     false},
	    {"a caster naming an alpha stage range start", [](auto &c) { c.firstAlphaStage = 0; }, &perforated, false},
	    {"a perforated caster without indexes", [](auto &c) { c.numIndexes = 0; }, &perforated, false},
	    {"an empty deform output", [](auto &) {}, &emptyDeform, true},
	    {"a deform that completed", [](auto &c) { c.deformOutcome = CDO_COMPLETED; }, &emptyDeform, false},
	    {"a deform of another role", [](auto &c) { c.deformRole = CDR_SHADOW_VOLUME; }, &emptyDeform, false},
	    {"an empty deform that still has vertices", [](auto &c) { c.numVerts = 3; }, &emptyDeform, false},
	};
	for (const auto &c : cases) {
		// The change is made on a copy, so the two starting casters stay as they are for the cases
		// that follow.
		classicInteractionDomainShadowCaster_s caster = *c.base;
		c.change(caster);
		EXPECT_EQ(R_ClassicInteractionDomain_ShadowCasterNoopValid(&caster), c.valid) << c.name;
	}
	EXPECT_FALSE(R_ClassicInteractionDomain_ShadowCasterNoopValid(nullptr));
}

/*
	Names and the build error
*/

TEST(ClassicInteractionDomainNames, EveryEnumerationNamesItsValuesAndNothingElse) {
	// Each text's place in its list is the enumerator value it belongs to. The lists must
	// therefore follow the enumerations' order exactly, with no gaps.
	const struct {
		const char *(*name)(int);
		std::vector<const char *> texts;
	} enums[] = {
	    {ClassicInteractionDomainReceiver_Name, {"local", "global", "translucent"}},
	    {ClassicInteractionDomainPrimitiveDisposition_Name,
	     {"draw", "noopInactiveLight", "noopInactiveSurface", "noopMissingBump", "noopBlack"}},
	    {ClassicInteractionDomainDepth_Name, {"equal", "lessOrEqual"}},
	    {ClassicInteractionDomainShadowMode_Name, {"none", "stencil", "projected", "point", "hybrid"}},
	    {ClassicInteractionDomainShadowChain_Name,
	     {"stencilGlobal", "stencilLocal", "mapGlobalStatic", "mapLocalStatic", "mapGlobalDynamic", "mapLocalDynamic",
	      "mapGlobalTranslucent", "mapLocalTranslucent", "supplementGlobal", "supplementLocal"}},
	    {ClassicInteractionDomainBackend_Name, {"GL", "Vulkan"}},
	};
	for (const auto &e : enums) {
		for (size_t i = 0; i < e.texts.size(); i++) {
			EXPECT_STREQ(e.name(int(i)), e.texts[i]);
		}
		// The first value after the list must be unknown, for example receiver 3 after local,
		// global and translucent. This is what makes the lists complete: an enumerator added and
		// named without extending its list fails here.
		EXPECT_STREQ(e.name(int(e.texts.size())), "unknown");
		EXPECT_STREQ(e.name(-1), "unknown");
	}

	// The failure texts are the enumerators' names in camel case.
	const std::vector<std::pair<int, const char *>> failures = {
	    {CIDF_NONE, "NONE"},
	    {CIDF_UNAVAILABLE, "UNAVAILABLE"},
	    {CIDF_SCENE_PACKET_OVERFLOW, "SCENE_PACKET_OVERFLOW"},
	    {CIDF_MATERIAL_TABLE_NOT_PREPARED, "MATERIAL_TABLE_NOT_PREPARED"},
	    {CIDF_MATERIAL_TABLE_OVERFLOW, "MATERIAL_TABLE_OVERFLOW"},
	    {CIDF_VIEW_POOL_OVERFLOW, "VIEW_POOL_OVERFLOW"},
	    {CIDF_LIGHT_POOL_OVERFLOW, "LIGHT_POOL_OVERFLOW"},
	    {CIDF_SURFACE_POOL_OVERFLOW, "SURFACE_POOL_OVERFLOW"},
	    {CIDF_PRIMITIVE_POOL_OVERFLOW, "PRIMITIVE_POOL_OVERFLOW"},
	    {CIDF_SHADOW_CASTER_POOL_OVERFLOW, "SHADOW_CASTER_POOL_OVERFLOW"},
	    {CIDF_SHADOW_ALPHA_STAGE_POOL_OVERFLOW, "SHADOW_ALPHA_STAGE_POOL_OVERFLOW"},
	    {CIDF_TEXTURE_POOL_OVERFLOW, "TEXTURE_POOL_OVERFLOW"},
	    {CIDF_UNSUPPORTED_VIEW, "UNSUPPORTED_VIEW"},
	    {CIDF_INVALID_SCENE_RANGE, "INVALID_SCENE_RANGE"},
	    {CIDF_INVALID_INTERACTION_PASS, "INVALID_INTERACTION_PASS"},
	    {CIDF_INVALID_DRAW_RANGE, "INVALID_DRAW_RANGE"},
	    {CIDF_SOURCE_PACKET_MISMATCH, "SOURCE_PACKET_MISMATCH"},
	    {CIDF_INVALID_DRAW_PACKET, "INVALID_DRAW_PACKET"},
	    {CIDF_MISSING_GEOMETRY_RECORD, "MISSING_GEOMETRY_RECORD"},
	    {CIDF_MISSING_INSTANCE_RECORD, "MISSING_INSTANCE_RECORD"},
	    {CIDF_MISSING_MATERIAL_RECORD, "MISSING_MATERIAL_RECORD"},
	    {CIDF_STALE_MATERIAL_RECORD, "STALE_MATERIAL_RECORD"},
	    {CIDF_MISSING_SHADER_REGISTERS, "MISSING_SHADER_REGISTERS"},
	    {CIDF_REGISTER_OUT_OF_RANGE, "REGISTER_OUT_OF_RANGE"},
	    {CIDF_NONFINITE_VALUE, "NONFINITE_VALUE"},
	    {CIDF_SHADOWS, "SHADOWS"},
	    {CIDF_SHADOW_MAP, "SHADOW_MAP"},
	    {CIDF_SHADOW_PACKET_MISMATCH, "SHADOW_PACKET_MISMATCH"},
	    {CIDF_SHADOW_GEOMETRY, "SHADOW_GEOMETRY"},
	    {CIDF_CUSTOM_LIGHTING, "CUSTOM_LIGHTING"},
	    {CIDF_DEFORM, "DEFORM"},
	    {CIDF_DEFORM_CONTRACT, "DEFORM_CONTRACT"},
	    {CIDF_SKINNING, "SKINNING"},
	    {CIDF_SPECIAL_SURFACE, "SPECIAL_SURFACE"},
	    {CIDF_DEPTH_HACK, "DEPTH_HACK"},
	    {CIDF_NEGATIVE_SCALE, "NEGATIVE_SCALE"},
	    {CIDF_FLAT_DIFFUSE, "FLAT_DIFFUSE"},
	    {CIDF_ENHANCED_MATERIAL, "ENHANCED_MATERIAL"},
	    {CIDF_CEL_SHADING, "CEL_SHADING"},
	    {CIDF_ALTERNATE_INTERACTION_PROGRAM, "ALTERNATE_INTERACTION_PROGRAM"},
	    {CIDF_UNSUPPORTED_MATERIAL, "UNSUPPORTED_MATERIAL"},
	    {CIDF_UNSUPPORTED_STATE, "UNSUPPORTED_STATE"},
	    {CIDF_DYNAMIC_RESOURCE, "DYNAMIC_RESOURCE"},
	    {CIDF_MISSING_RESOURCE, "MISSING_RESOURCE"},
	    {CIDF_DEFAULTED_RESOURCE, "DEFAULTED_RESOURCE"},
	    {CIDF_UNLOADED_RESOURCE, "UNLOADED_RESOURCE"},
	    {CIDF_BACKEND_NOT_READY, "BACKEND_NOT_READY"},
	    {CIDF_BACKEND_COVERAGE_MISMATCH, "BACKEND_COVERAGE_MISMATCH"},
	    {CIDF_BACKEND_REJECTED, "BACKEND_REJECTED"},
	};
	// Ties the list to the enumeration's size, so a failure added at the end without an entry here
	// stops the test. It also keeps the loop from reading the list against the wrong range.
	ASSERT_EQ(int(failures.size()), CIDF_NUM_FAILURES);
	for (size_t i = 0; i < failures.size(); i++) {
		EXPECT_EQ(failures[i].first, int(i)) << failures[i].second; // values 0..48 in order
		std::string snake;
		// Turns the camel-case text back into the enumerator's spelling by placing an underscore
		// before each capital: texturePoolOverflow becomes TEXTURE_POOL_OVERFLOW. The texts begin
		// with a small letter, so no underscore appears in front.
		for (const char *p = ClassicInteractionDomainFailure_Name(int(i)); *p != 0; p++) {
			if (*p >= 'A' && *p <= 'Z') {
				snake += '_';
			}
			// toupper is undefined for negative arguments other than EOF, and plain char may be
			// signed, hence the cast.
			snake += char(std::toupper(static_cast<unsigned char>(*p)));
		}
		EXPECT_EQ(snake, failures[i].second);
	}
	EXPECT_STREQ(ClassicInteractionDomainFailure_Name(CIDF_NUM_FAILURES), "unknown");
	EXPECT_STREQ(ClassicInteractionDomainFailure_Name(-1), "unknown");

	classicInteractionBuildError_s error;
	// Gives each field a value other than its cleared one, so that the clearing below has
	// something to undo. The last argument is the stage.
	R_ClassicInteractionDomain_SetError(&error, CIDF_SHADOW_MAP, 2, 4, 5, 6, 7, 8);
	EXPECT_EQ(error.stage, 8);
	R_ClassicInteractionDomain_ClearError(&error);
	EXPECT_EQ(error.failure, 0);
	// Cleared means 0 for the failure but -1 for these six, because 0 would be a legitimate
	// detail, index or stage.
	for (int32_t field : {error.detail, error.pass, error.drawPacket, error.light, error.receiver, error.stage}) {
		EXPECT_EQ(field, -1);
	}
	// Setting an error through a null pointer has to be harmless, since callers that do not want
	// the reason pass null. There is nothing to compare; reaching the end of the test is the
	// check.
	R_ClassicInteractionDomain_SetError(nullptr, CIDF_SHADOW_MAP, 1);
}

/*
	Record hashes
*/

std::string DumpPrimitive(const classicInteractionDomainPrimitive_s &p) {
	// The packet state is held in another element type, while the dump's integer lists take
	// int32_t, so it is widened one element at a time.
	int32_t packet[32];
	for (int i = 0; i < 32; i++) {
		packet[i] = p.packetState[i];
	}
	domainRecordDump d;
	// Light and surface go out as pool indexes. The reference receives the view's first light and
	// first surface beside the record, so it can make them relative in the way the hash under test
	// is given those bases. The record's stored hash is not dumped, as that is the value being
	// checked.
	d.I("light", p.light).I("surface", p.surface).I("lightStage", p.lightStage).I("bumpStage", p.bumpStage);
	d.I("diffuseStage", p.diffuseStage).I("specularStage", p.specularStage).I("receiver", p.receiver);
	d.I("disposition", p.disposition).I("depth", p.depth).I("cull", p.cull).I("vertexColor", p.vertexColor);
	d.I("fixedFlag", p.fixedFlag).Is("fixedState", p.fixedState, 6).Is("packetState", packet, 32);
	d.I("ambientLight", p.ambientLight).I("materialFlag", p.materialFlag).Fs("polygonOffset", p.polygonOffset, 2);
	// Texture handles are written as raw 64-bit numbers. They can be interpreted only together
	// with the generation and the names that Line adds.
	d.U("lightProjectionTexture", p.lightProjectionTexture).U("lightFalloffTexture", p.lightFalloffTexture);
	d.U("bumpTexture", p.bumpTexture).U("diffuseTexture", p.diffuseTexture).U("specularTexture", p.specularTexture);
	d.Fs("diffuseColor", p.diffuseColor, 4).Fs("specularColor", p.specularColor, 4);
	d.Fs("localLightOrigin", p.localLightOrigin, 4).Fs("localViewOrigin", p.localViewOrigin, 4);
	d.Fs("lightProjection", p.lightProjection, 16).Fs("bumpMatrix", p.bumpMatrix, 8);
	d.Fs("diffuseMatrix", p.diffuseMatrix, 8).Fs("specularMatrix", p.specularMatrix, 8);
	d.Fs("modelMatrix", p.modelMatrix, 16).Fs("modelViewMatrix", p.modelViewMatrix, 16);
	return d.Json();
}

// Writes the surface with its primitives nested inside, read from the pool through firstPrimitive,
// so the pool must still hold the frame the surface came from. The start index itself is left out,
// as are the draw packet and the material record, because they say where things lie and not what
// they are.
std::string DumpSurface(const classicInteractionDomainSurface_s &s) {
	std::vector<std::string> primitives;
	for (int i = 0; i < s.numPrimitives; i++) {
		primitives.push_back(DumpPrimitive(S().primitives[s.firstPrimitive + i]));
	}
	domainRecordDump d;
	d.I("light", s.light).I("lightSurfaceOrdinal", s.lightSurfaceOrdinal).I("chainOrdinal", s.chainOrdinal);
	d.I("receiver", s.receiver).I("materialPassCount", s.materialPassCount).I("numPrimitives", s.numPrimitives);
	d.I("drawPrimitives", s.drawPrimitives).I("noopPrimitives", s.noopPrimitives);
	d.Is("deformCounts", s.deformCounts, 3).Is("geometryFields", s.geometryFields, 4);
	d.Is("instanceFields", s.instanceFields, 4).I("deformRole", s.deformRole).I("deformOutcome", s.deformOutcome);
	d.U("deformToken", s.deformToken).Raw("primitives", DomainRecordDump_List(primitives));
	return d.Json();
}

// The index of the owning caster is not written. The stage appears nested inside its caster or is
// checked alone, and its hash function receives no base by which a pool index could be made
// relative.
std::string DumpAlpha(const classicInteractionDomainShadowAlphaStage_s &a) {
	domainRecordDump d;
	d.I("stage", a.stage).I("alphaFunction", a.alphaFunction).F("alphaReference", a.alphaReference);
	d.F("alphaGate", a.alphaGate).F("alphaHashScale", a.alphaHashScale).Fs("textureMatrix", a.textureMatrix, 8);
	d.U("texture", a.texture);
	return d.Json();
}

// Nests the alpha stages in the caster and writes their number but not their start index. A caster
// without stages gives an empty list, and its start index is then never used. The draw packet is
// left out too, since it belongs to the packet frame.
std::string DumpCaster(const classicInteractionDomainShadowCaster_s &c) {
	std::vector<std::string> stages;
	for (int i = 0; i < c.numAlphaStages; i++) {
		stages.push_back(DumpAlpha(S().shadowAlphaStages[c.firstAlphaStage + i]));
	}
	domainRecordDump d;
	d.I("light", c.light).I("passOrdinal", c.passOrdinal).I("chainOrdinal", c.chainOrdinal).I("chain", c.chain);
	d.I("noVolume", c.noVolume).I("volumeSource", c.volumeSource).I("cull", c.cull).I("coverage", c.coverage);
	d.I("numAlphaStages", c.numAlphaStages).I("numVerts", c.numVerts).I("numIndexes", c.numIndexes);
	d.I("shadowIndexes", c.shadowIndexes).Is("scissor", c.scissor, 4).F("depthMin", c.depthMin);
	d.F("depthMax", c.depthMax).Fs("localLightOrigin", c.localLightOrigin, 4).Fs("modelMatrix", c.modelMatrix, 16);
	d.Fs("modelViewMatrix", c.modelViewMatrix, 16).Fs("bounds", c.bounds, 6).I("external", c.external);
	d.I("counted", c.counted).I("mapCaster", c.mapCaster).I("geometryFlag", c.geometryFlag);
	d.I("deformRole", c.deformRole).I("deformOutcome", c.deformOutcome).U("deformToken", c.deformToken);
	d.Raw("alphaStages", DomainRecordDump_List(stages));
	return d.Json();
}

// Covers what a point pass hashes. A projected pass also hashes its projectedState, which is not
// written here, so such a pass cannot be compared with the reference through this dump. The point
// settings go out as an object of their own, with the origin split into three named numbers.
std::string DumpPass(const classicInteractionDomainShadowMapPass_s &p) {
	const classicInteractionPointSettings_s &q = p.pointSettings;
	domainRecordDump point;
	point.I("enabled", q.enabled).I("faces", q.faces).I("faceSize", q.faceSize).F("origin0", q.origin[0]);
	point.F("origin1", q.origin[1]).F("origin2", q.origin[2]).F("farDistance", q.farDistance).F("bias", q.bias);
	point.F("normalBias", q.normalBias).F("texelBiasScale", q.texelBiasScale).F("normalOffset", q.normalOffset);
	point.F("maxWorldBias", q.maxWorldBias).F("filterRadius", q.filterRadius).I("filterTaps", q.filterTaps);
	point.I("filterMode", q.filterMode).I("depthCompare", q.depthCompare).I("highPrecision", q.highPrecision);
	domainRecordDump d;
	d.I("light", p.light).I("receiver", p.receiver).I("mapReceiver", p.mapReceiver).I("stencilUse", p.stencilUse);
	d.I("mode", p.mode).I("lightClass", p.lightClass).I("receiverBit", p.receiverBit).I("mapCasters", p.mapCasters);
	d.I("supplementCasters", p.supplementCasters).Is("casterCounters", p.casterCounters, 4);
	d.Is("lightFeatures", p.lightFeatures, 7).U("planHandle", p.planHandle).U("generation", p.generation);
	d.I("alias", p.alias).I("active", p.active).Bs("flags", p.flags, 3).Bs("features", p.features, 4);
	d.I("staticCache", p.staticCache).I("cacheable", p.cacheable).I("cacheFlagA", p.cacheFlagA);
	d.I("cacheFlagB", p.cacheFlagB).I("hashedAlpha", p.hashedAlpha).I("stableAlphaHash", p.stableAlphaHash);
	d.I("cullingMode", p.cullingMode).I("mirrorsWinding", p.mirrorsWinding).F("polygonFactor", p.polygonFactor);
	d.F("polygonUnits", p.polygonUnits).Raw("pointSettings", point.Json());
	return d.Json();
}

std::string DumpLight(const classicInteractionDomainLight_s &l) {
	std::vector<std::string> chains, surfaces, passes;
	// One list is written per chain even when it is empty, so a list's position is the chain
	// number. Skipping the empty ones would move casters to other chains without any sign of it.
	for (int chain = 0; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
		std::vector<std::string> casters;
		for (int i = 0; i < l.numShadowCasters[chain]; i++) {
			casters.push_back(DumpCaster(S().shadowCasters[l.firstShadowCaster[chain] + i]));
		}
		chains.push_back(DomainRecordDump_List(casters));
	}
	for (int i = 0; i < l.numSurfaces; i++) {
		surfaces.push_back(DumpSurface(S().surfaces[l.firstSurface + i]));
	}
	for (int r = 0; r < 2; r++) {
		// The slots are indexed by receiver, and a negative index means that the receiver has no
		// pass. Writing null for it keeps the second entry in second place when the first is
		// missing.
		passes.push_back(l.shadowMapPass[r] >= 0 ? DumpPass(S().shadowMapPasses[l.shadowMapPass[r]]) : "null");
	}
	int32_t modes[3];
	for (int r = 0; r < 3; r++) {
		modes[r] = l.receiverShadowMode[r];
	}
	domainRecordDump d;
	d.I("lightOrdinal", l.lightOrdinal).I("numSurfaces", l.numSurfaces).I("numPrimitives", l.numPrimitives);
	d.I("drawPrimitives", l.drawPrimitives).I("noopPrimitives", l.noopPrimitives);
	d.I("numLightStages", l.numLightStages).I("activeLightStages", l.activeLightStages);
	d.I("inactiveLightStages", l.inactiveLightStages).Is("receiverSurfaces", l.receiverSurfaces, 3);
	d.Is("receiverPrimitives", l.receiverPrimitives, 3).Is("receiverShadowMode", modes, 3);
	d.Is("numShadowCasters", l.numShadowCasters, 10).I("shadowCasters", l.shadowCasters);
	d.I("activeCasters", l.activeCasters).I("noopCasters", l.noopCasters).I("shadowVolumes", l.shadowVolumes);
	d.I("externalVolumes", l.externalVolumes).Is("scissor", l.scissor, 4);
	d.Fs("globalLightOrigin", l.globalLightOrigin, 4).Fs("lightVector", l.lightVector, 4);
	d.Fs("lightProject", l.lightProject, 16).I("viewInsideLight", l.viewInsideLight);
	d.I("viewSeesGlobalLightOrigin", l.viewSeesGlobalLightOrigin).I("ambientLight", l.ambientLight);
	d.I("prepared", l.prepared).I("needsStencil", l.needsStencil).Raw("casters", DomainRecordDump_List(chains));
	d.Raw("surfaces", DomainRecordDump_List(surfaces)).Raw("passes", DomainRecordDump_List(passes));
	return d.Json();
}

// Writes the whole tree of the view: lights, and within them casters, surfaces and passes. The
// first indexes, the scene packet and the head are left out, so two views with equal content at
// different pool positions give the same counts and values at this level.
std::string DumpView(const classicInteractionDomainView_s &v) {
	std::vector<std::string> lights;
	for (int i = 0; i < v.numLights; i++) {
		lights.push_back(DumpLight(S().lights[v.firstLight + i]));
	}
	domainRecordDump d;
	d.I("interactionPass", v.interactionPass).I("stencilShadowPass", v.stencilShadowPass);
	d.I("shadowMapPass", v.shadowMapPass).I("materialGeneration", v.materialGeneration);
	d.I("numLights", v.numLights).I("numSurfaces", v.numSurfaces).I("numPrimitives", v.numPrimitives);
	d.I("drawPrimitives", v.drawPrimitives).I("noopPrimitives", v.noopPrimitives);
	d.I("numShadowCasters", v.numShadowCasters).I("activeCasters", v.activeCasters);
	d.I("noopCasters", v.noopCasters).I("shadowVolumes", v.shadowVolumes).I("externalVolumes", v.externalVolumes);
	d.I("shadowedLights", v.shadowedLights).I("numShadowMapPasses", v.numShadowMapPasses);
	d.I("hybridPasses", v.hybridPasses).I("projectedPasses", v.projectedPasses);
	d.I("cascadedPasses", v.cascadedPasses).I("pointPasses", v.pointPasses);
	d.I("projectedMapLights", v.projectedMapLights).I("pointMapLights", v.pointMapLights);
	d.I("interactionPackets", v.interactionPackets).I("shadowPackets", v.shadowPackets);
	d.I("activeLightStages", v.activeLightStages).I("inactiveLightStages", v.inactiveLightStages);
	d.Is("deformSurfaces", v.deformSurfaces, 3).Is("deformedCasters", v.deformedCasters, 2);
	d.Is("receiverSurfaces", v.receiverSurfaces, 3).Is("receiverPrimitives", v.receiverPrimitives, 3);
	d.Is("scissor", v.scissor, 4).Is("viewport", v.viewport, 4).Fs("projectionMatrix", v.projectionMatrix, 16);
	d.F("maxLightValue", v.maxLightValue).F("lightScale", v.lightScale).F("overBright", v.overBright);
	d.F("shadowPolygonFactor", v.shadowPolygonFactor).F("shadowPolygonUnits", v.shadowPolygonUnits);
	d.I("stencilReference", v.stencilReference).I("shadowMode", v.shadowMode).I("useScissor", v.useScissor);
	d.I("useShadowVertexProgram", v.useShadowVertexProgram).I("useTwoSidedStencil", v.useTwoSidedStencil);
	d.I("useDepthBoundsTest", v.useDepthBoundsTest).I("stencilTranslucentShadows", v.stencilTranslucentShadows);
	d.Raw("lights", DomainRecordDump_List(lights));
	return d.Json();
}

// A value that differs per field and per position, so swapped or dropped fields change the hash.
float Val(uint32_t &seed) {
	// Steps the generator, whose unsigned arithmetic wraps by definition, and takes 16 of its
	// middle bits. The result is a multiple of 1/64 from -300 to just under 724, which a float
	// holds exactly. A seed of 0 becomes 12345; shifted by 8 that is 48, and 48/64 - 300 gives
	// -299.25.
	seed = seed * 1103515245u + 12345u;
	return float((seed >> 8) & 0xFFFF) / 64.0f - 300.0f;
}
// Scales the value, cuts off the fraction and keeps the lower ten bits, so the result lies between
// 0 and 1023 even for a negative value. From a seed of 0, -299.25 times 4 is -1197, and its lower
// ten bits are 851.
int Int(uint32_t &seed) { return int(Val(seed) * 4.0f) & 0x3FF; }
// Takes n values and leaves the seed moved on by n steps. Adding or removing a call in the builder
// therefore changes everything filled after it, though equally for two builds that start from the
// same seed.
void FillFloats(float *v, int n, uint32_t &seed) {
	for (int i = 0; i < n; i++) {
		v[i] = Val(seed);
	}
}
void FillInts(int32_t *v, int n, uint32_t &seed) {
	for (int i = 0; i < n; i++) {
		v[i] = Int(seed);
	}
}

/*
	Pool layout of the hashed view, placed after `pad` records in every pool so the same content
	sits at other positions: one view of two lights; light A (ordinal 0) has one surface with two
	primitives, a stencil caster and a perforated map caster with two alpha stages, and a point pass
	for receiver 0; light B has one surface with one primitive.
*/
class ClassicInteractionHashTest : public ClassicInteractionDomainTest {
protected:
	void SetUp() override {
		ClassicInteractionDomainTest::SetUp();
		// The vector keeps the images alive for the whole test, as the texture table points to
		// them and Line reads their names from it. They are not registered until Build runs, where
		// they take entries 0 to 2 on the first call.
		images.push_back(Loaded("textures/bump"));
		images.push_back(Loaded("textures/diffuse"));
		images.push_back(Loaded("lights/falloff"));
	}

	// Builds the view at pool offset pad; answers its index.
	int Build(int pad, uint32_t seed) {
		classicInteractionDomainState_s &s = S();
		// The padding moves the counters past records that are never filled. No range of the view
		// covers those records, so their contents play no part. It is added to the present count,
		// so a second build starts behind the first one's records and then skips pad more.
		s.numLights += pad;
		s.numSurfaces += pad;
		s.numPrimitives += pad;
		s.numShadowCasters += pad;
		s.numShadowAlphaStages += pad;
		s.numShadowMapPasses += pad;
		// A second build in the same frame registers the same images and gets the same handles
		// back, so both views refer to identical textures.
		const classicDomainTextureHandle bump = Add(images[0].get());
		const classicDomainTextureHandle diffuse = Add(images[1].get());
		const classicDomainTextureHandle falloff = Add(images[2].get());
		const int viewIndex = s.numViews++;
		classicInteractionDomainView_s &v = s.views[viewIndex];
		R_ClassicInteractionDomain_InitView(&v, nullptr, viewIndex);
		// The bases have to be taken now, before the loop adds lights and surfaces. All hash calls
		// below measure pool indexes from these two, which is what makes a record's hash
		// independent of its position.
		const int firstLight = s.numLights, firstSurface = s.numSurfaces;
		v.firstLight = firstLight;
		v.firstSurface = firstSurface;
		v.firstPrimitive = s.numPrimitives;
		v.firstShadowCaster = s.numShadowCasters;
		for (int l = 0; l < 2; l++) {
			const int lightIndex = s.numLights++;
			classicInteractionDomainLight_s &light = s.lights[lightIndex];
			R_ClassicInteractionDomain_InitLight(&light, nullptr, l);
			if (l == 0) {
				// Casters: a stencil caster, then a perforated map caster with two alpha stages.
				for (int chain : {CIDC_STENCIL_GLOBAL, CIDC_MAP_GLOBAL_STATIC}) {
					classicInteractionDomainShadowCaster_s &c = s.shadowCasters[s.numShadowCasters];
					R_ClassicInteractionDomain_InitShadowCaster(&c);
					// The light's range start is the caster's index before the counter moves on.
					// The reference c was taken at that same index a few lines earlier, so the two
					// must stay in step.
					light.firstShadowCaster[chain] = s.numShadowCasters++;
					light.numShadowCasters[chain] = 1;
					c.light = lightIndex;
					c.chain = classicInteractionDomainShadowChain_t(chain);
					c.drawPacket = 40 + chain; // packet-frame indexes are not hashed
					c.passOrdinal = Int(seed);
					c.numVerts = Int(seed);
					c.numIndexes = Int(seed);
					c.shadowIndexes = Int(seed);
					FillInts(c.scissor, 4, seed);
					c.depthMin = Val(seed);
					c.depthMax = Val(seed);
					FillFloats(c.localLightOrigin, 4, seed);
					FillFloats(c.modelMatrix, 16, seed);
					FillFloats(c.modelViewMatrix, 16, seed);
					FillFloats(c.bounds, 6, seed);
					c.counted = chain == CIDC_STENCIL_GLOBAL;
					c.geometryFlag = true;
					if (chain == CIDC_MAP_GLOBAL_STATIC) {
						c.mapCaster = true;
						c.coverage = 2;
						c.volumeSource = 3;
						c.noVolume = 1;
						c.deformToken = 0x1234567890ull;
						// The range start is read before the stages are added, and the inner loop
						// then raises numAlphaStages once per stage. The two stages of a caster
						// thus lie next to each other, as a start index with a count requires.
						c.firstAlphaStage = s.numShadowAlphaStages;
						for (int a = 0; a < 2; a++) {
							classicInteractionDomainShadowAlphaStage_s &stage =
							    s.shadowAlphaStages[s.numShadowAlphaStages++];
							R_ClassicInteractionDomain_InitShadowAlphaStage(&stage);
							// The caster's index is recovered from its position in the pool,
							// because the counter has already moved past it.
							stage.caster = int(&c - s.shadowCasters);
							stage.stage = a + 1;
							stage.alphaFunction = 516;
							stage.alphaReference = Val(seed);
							stage.alphaGate = 1.0f;
							stage.alphaHashScale = Val(seed);
							FillFloats(stage.textureMatrix, 8, seed);
							// The first stage has a texture and the second has handle 0, so the
							// hash is checked for a stage with no texture as well.
							stage.texture = a == 0 ? diffuse : 0;
							stage.hash = R_ClassicInteractionDomain_HashShadowAlphaStage(stage);
							c.numAlphaStages++;
						}
					}
					// Each record is hashed after its fields are final and after its children have
					// their own hashes. A field set below this call would leave the stored hash
					// describing an older state of the caster.
					c.hash = R_ClassicInteractionDomain_HashShadowCaster(c, firstLight);
					light.shadowCasters++;
				}
				classicInteractionDomainShadowMapPass_s &p = s.shadowMapPasses[s.numShadowMapPasses];
				R_ClassicInteractionDomain_InitShadowMapPass(&p);
				light.shadowMapPass[0] = s.numShadowMapPasses++;
				p.light = lightIndex;
				p.receiver = CIDR_LOCAL;
				p.mode = CIDS_POINT;
				p.lightClass = 1;
				p.receiverBit = 1;
				p.stencilUse = 1;
				p.active = true;
				p.mapCasters = 1;
				FillInts(p.casterCounters, 4, seed);
				FillInts(p.lightFeatures, 7, seed);
				p.planHandle = 0xABCD00000001ull;
				p.generation = 9;
				p.features[0] = true;
				p.flags[1] = true;
				p.cullingMode = 2;
				p.polygonFactor = Val(seed);
				p.polygonUnits = Val(seed);
				p.pointSettings.enabled = 1;
				p.pointSettings.faceSize = 256;
				FillFloats(p.pointSettings.origin, 3, seed);
				p.pointSettings.farDistance = Val(seed);
				p.pointSettings.bias = Val(seed);
				p.pointSettings.filterTaps = 4;
				p.hash = R_ClassicInteractionDomain_HashShadowMapPass(p, firstLight);
				// Receiver 0 has the point pass and receiver 1 uses the stencil, so the light
				// carries both kinds of shadow and its needsStencil flag agrees with that. The
				// third receiver keeps its initial mode.
				light.receiverShadowMode[0] = CIDS_POINT;
				light.receiverShadowMode[1] = CIDS_STENCIL;
				light.needsStencil = true;
			}
			light.firstSurface = s.numSurfaces;
			light.firstPrimitive = s.numPrimitives;
			classicInteractionDomainSurface_s &surface = s.surfaces[s.numSurfaces];
			R_ClassicInteractionDomain_InitSurface(&surface);
			const int surfaceIndex = s.numSurfaces++;
			surface.light = lightIndex;
			surface.drawPacket = 70 + l;
			surface.lightSurfaceOrdinal = 0;
			surface.chainOrdinal = 0;
			// The second light's surface is translucent, so receivers 0 and 2 are used across the
			// view and the per-receiver counts are filled at more than one index.
			surface.receiver = l == 0 ? CIDR_LOCAL : CIDR_TRANSLUCENT;
			surface.materialRecord = 12;
			surface.materialPassCount = Int(seed);
			FillInts(surface.deformCounts, 3, seed);
			FillInts(surface.geometryFields, 4, seed);
			FillInts(surface.instanceFields, 4, seed);
			surface.deformRole = 2;
			surface.deformOutcome = 3;
			surface.deformToken = 77;
			surface.firstPrimitive = s.numPrimitives;
			// Light 0 gets two primitives, the first drawn and the second a no-op without a
			// diffuse texture; light 1 gets one drawn primitive. Both the draw and the no-op
			// counts of the first surface are then 1, and 1 and 0 for the second.
			for (int k = 0; k < (l == 0 ? 2 : 1); k++) {
				classicInteractionDomainPrimitive_s &p = s.primitives[s.numPrimitives++];
				R_ClassicInteractionDomain_InitPrimitive(&p);
				p.light = lightIndex;
				p.surface = surfaceIndex;
				p.lightStage = k;
				p.bumpStage = 0;
				p.diffuseStage = k == 0 ? 1 : -1;
				p.receiver = surface.receiver;
				p.disposition = k == 0 ? CIDP_DRAW : CIDP_NOOP_BLACK;
				p.depth = l == 0 ? CIDD_EQUAL : CIDD_LESS_OR_EQUAL;
				p.vertexColor = k;
				for (int b = 0; b < 32; b++) {
					p.packetState[b] = uint8_t(Int(seed));
				}
				p.materialFlag = k == 1;
				FillFloats(p.polygonOffset, 2, seed);
				p.lightFalloffTexture = falloff;
				p.bumpTexture = bump;
				p.diffuseTexture = k == 0 ? diffuse : 0;
				// The lower half is 1, which would name entry 0 if the generation were ignored,
				// and entry 0 is the bump texture. The handle therefore checks that the hash and
				// the reference both look at the upper half before they use the index.
				p.specularTexture = 0x77700000001ull; // another generation's handle
				FillFloats(p.diffuseColor, 4, seed);
				FillFloats(p.specularColor, 4, seed);
				FillFloats(p.localLightOrigin, 4, seed);
				FillFloats(p.localViewOrigin, 4, seed);
				FillFloats(p.lightProjection, 16, seed);
				FillFloats(p.diffuseMatrix, 8, seed);
				FillFloats(p.modelMatrix, 16, seed);
				FillFloats(p.modelViewMatrix, 16, seed);
				// A primitive is hashed against both bases because it stores the pool indexes of
				// its light and its surface. Hashing it with raw indexes would give another result
				// as soon as the view moved.
				p.hash = R_ClassicInteractionDomain_HashPrimitive(p, firstLight, firstSurface);
				surface.numPrimitives++;
				(p.disposition == CIDP_DRAW ? surface.drawPrimitives : surface.noopPrimitives)++;
			}
			// Comes after the inner loop because the surface's hash includes its primitive, draw
			// and no-op counts, which that loop builds up.
			surface.hash = R_ClassicInteractionDomain_HashSurface(surface, firstLight, firstSurface);
			light.numSurfaces = 1;
			light.numPrimitives = surface.numPrimitives;
			light.drawPrimitives = surface.drawPrimitives;
			light.noopPrimitives = surface.noopPrimitives;
			light.receiverSurfaces[surface.receiver] = 1;
			// The receiver enumerator serves as the index: light 0 puts its 2 primitives in slot
			// 0, light 1 puts its single one in slot 2.
			light.receiverPrimitives[surface.receiver] = surface.numPrimitives;
			light.numLightStages = 2;
			light.activeLightStages = 1;
			light.inactiveLightStages = 1;
			FillInts(light.scissor, 4, seed);
			FillFloats(light.globalLightOrigin, 4, seed);
			FillFloats(light.lightVector, 4, seed);
			FillFloats(light.lightProject, 16, seed);
			light.viewSeesGlobalLightOrigin = l == 1;
			light.prepared = true;
			light.hash = R_ClassicInteractionDomain_HashLight(light, firstLight, firstSurface);
			v.numLights++;
			v.numSurfaces++;
			v.numPrimitives += surface.numPrimitives;
		}
		// The count is the difference from the start taken before the loop. With a padding of 3 on
		// empty pools the casters start at 3 and end at 5, which gives 2. The view's one pass is
		// the last one added, so its index is the counter less one, here 3.
		v.numShadowCasters = s.numShadowCasters - v.firstShadowCaster;
		v.firstShadowMapPass = s.numShadowMapPasses - 1;
		v.numShadowMapPasses = 1;
		v.pointPasses = 1;
		v.interactionPass = 2;
		v.shadowMapPass = 3;
		v.materialGeneration = 5;
		FillInts(v.deformSurfaces, 3, seed);
		FillFloats(v.projectionMatrix, 16, seed);
		v.lightScale = Val(seed);
		v.overBright = 1.0f;
		v.shadowPolygonUnits = -Val(seed);
		v.shadowMode = CIDS_HYBRID;
		v.useScissor = true;
		v.stencilTranslucentShadows = true;
		v.head.ready = true;
		// The view is hashed last, when its lights and its own totals are complete.
		v.head.hash = R_ClassicInteractionDomain_HashView(v);
		return viewIndex;
	}

	// Wraps one record with what the reference needs to interpret it: the two bases and the
	// texture table. The names follow the entry order, so a handle with lower half n belongs to
	// the name at position n - 1. Names are put between quotes without escaping, so test images
	// must not have a quote or a backslash in theirs.
	std::string Line(const char *type, const std::string &record, int firstLight, int firstSurface) {
		const classicDomainTextureTable_s &t = S().textures;
		std::vector<std::string> names;
		for (int i = 0; i < t.numEntries; i++) {
			names.push_back("\"" + std::string(t.entries[i].image->GetName()) + "\"");
		}
		return std::string("{\"type\":\"") + type + "\",\"record\":" + record +
		       ",\"firstLight\":" + std::to_string(firstLight) + ",\"firstSurface\":" + std::to_string(firstSurface) +
		       ",\"textures\":{\"generation\":" + std::to_string(t.generation) + ",\"names\":" + DomainRecordDump_List(names) + "}}";
	}

	std::vector<std::unique_ptr<kaImage>> images;
};

std::vector<std::string> RunRecordOracle(const std::vector<std::string> &lines) {
	// All lines go to the reference in one run, and one hash per line is expected in the same
	// order. This function returns a value and can only record a wrong count, so the caller has to
	// stop on it before indexing the result.
	const std::vector<std::string> hashes = DomainRecordDump_RunReference(lines, "interaction-hash");
	EXPECT_EQ(hashes.size(), lines.size());
	return hashes;
}


TEST_F(ClassicInteractionHashTest, EveryRecordHashEqualsTheReference) {
	// The padding of 3 makes the first light and the first surface both 3. With a base of 0, a
	// hash that forgot to subtract it would still agree with the reference.
	const int viewIndex = Build(3, 17);
	const classicInteractionDomainState_s &s = S();
	const classicInteractionDomainView_s &v = s.views[viewIndex];
	const classicInteractionDomainLight_s &a = s.lights[v.firstLight];
	const classicInteractionDomainShadowCaster_s &mapCaster = s.shadowCasters[a.firstShadowCaster[CIDC_MAP_GLOBAL_STATIC]];
	const int L = v.firstLight, F = v.firstSurface;
	// Each pair joins the hash stored by Build with the text from which the reference computes its
	// own. The records go from the leaves up to the view, so the first mismatch reported is the
	// most deeply nested of those that are wrong.
	const std::vector<std::pair<uint64_t, std::string>> records = {
	    {s.primitives[v.firstPrimitive].hash, Line("primitive", DumpPrimitive(s.primitives[v.firstPrimitive]), L, F)},
	    {s.surfaces[a.firstSurface].hash, Line("surface", DumpSurface(s.surfaces[a.firstSurface]), L, F)},
	    {s.shadowAlphaStages[mapCaster.firstAlphaStage].hash,
	     Line("alpha", DumpAlpha(s.shadowAlphaStages[mapCaster.firstAlphaStage]), L, F)},
	    {mapCaster.hash, Line("caster", DumpCaster(mapCaster), L, F)},
	    {s.shadowMapPasses[a.shadowMapPass[0]].hash, Line("pass", DumpPass(s.shadowMapPasses[a.shadowMapPass[0]]), L, F)},
	    {a.hash, Line("light", DumpLight(a), L, F)},
	    {v.head.hash, Line("view", DumpView(v), L, F)},
	};
	std::vector<std::string> lines;
	for (const auto &r : records) {
		lines.push_back(r.second);
	}
	const std::vector<std::string> expected = RunRecordOracle(lines);
	ASSERT_EQ(expected.size(), records.size());
	for (size_t i = 0; i < records.size(); i++) {
		// The start of the line holds the record's type, which is enough to tell which hash is
		// wrong without printing the whole record.
		EXPECT_EQ(DomainRecordDump_Hex(records[i].first), expected[i]) << lines[i].substr(0, 30);
	}
}

TEST_F(ClassicInteractionHashTest, ShiftedCopiesHashEqualAndEveryHashedCountMatters) {
	const int first = Build(0, 5);
	// The first view uses lights 0 and 1, so the second one's lights start at 2 + 7 = 9. Its
	// surfaces also start at 9 and its primitives at 10, because the first view has three of
	// those. The same seed gives both views the same values.
	const int second = Build(7, 5); // the same content 7 records further on in every pool
	const classicInteractionDomainState_s &s = S();
	const classicInteractionDomainView_s &a = s.views[first], &b = s.views[second];
	// If both views lay at the same position, the equal hashes below would say nothing about
	// moving records.
	ASSERT_NE(a.firstLight, b.firstLight);
	EXPECT_EQ(s.surfaces[a.firstSurface].hash, s.surfaces[b.firstSurface].hash);
	EXPECT_EQ(s.primitives[a.firstPrimitive].hash, s.primitives[b.firstPrimitive].hash);
	EXPECT_EQ(s.shadowCasters[a.firstShadowCaster].hash, s.shadowCasters[b.firstShadowCaster].hash);
	EXPECT_EQ(s.shadowMapPasses[a.firstShadowMapPass].hash, s.shadowMapPasses[b.firstShadowMapPass].hash);
	EXPECT_EQ(s.lights[a.firstLight].hash, s.lights[b.firstLight].hash);
	EXPECT_EQ(a.head.hash, b.head.hash);

	// The surface is hashed against its view's first light and surface; every count it hashes counts.
	classicInteractionDomainSurface_s surface = s.surfaces[b.firstSurface];
	const uint64_t base = R_ClassicInteractionDomain_HashSurface(surface, b.firstLight, b.firstSurface);
	EXPECT_EQ(base, surface.hash);
	// The surface names light 9. Measured from its own view's first light that is 0, but from the
	// other view's it is 9, so a wrong base has to show in the hash.
	EXPECT_NE(R_ClassicInteractionDomain_HashSurface(surface, a.firstLight, a.firstSurface), base);
	int32_t classicInteractionDomainSurface_s::*counts[] = {
	    &classicInteractionDomainSurface_s::lightSurfaceOrdinal, &classicInteractionDomainSurface_s::chainOrdinal,
	    &classicInteractionDomainSurface_s::materialPassCount,   &classicInteractionDomainSurface_s::numPrimitives,
	    &classicInteractionDomainSurface_s::drawPrimitives,      &classicInteractionDomainSurface_s::noopPrimitives,
	    &classicInteractionDomainSurface_s::deformRole,          &classicInteractionDomainSurface_s::deformOutcome};
	for (auto field : counts) {
		// A fresh copy for each field keeps the changes apart, so that each difference in the hash
		// comes from one count. Raising numPrimitives from 2 to 3 still stays inside the pool, as
		// the second light's primitive follows directly.
		classicInteractionDomainSurface_s changed = surface;
		changed.*field += 1;
		EXPECT_NE(R_ClassicInteractionDomain_HashSurface(changed, b.firstLight, b.firstSurface), base);
	}
	// These arrays belong to the surface itself, so each change is made in place and taken back
	// afterwards. Without that, the next comparison, and the equality check at the end, would
	// start from a surface that already differs.
	for (int32_t *array : {surface.deformCounts, surface.geometryFields, surface.instanceFields}) {
		array[1] += 1;
		EXPECT_NE(R_ClassicInteractionDomain_HashSurface(surface, b.firstLight, b.firstSurface), base);
		array[1] -= 1;
	}
	// Packet-frame and material indexes are not content.
	surface.drawPacket += 5;
	surface.materialRecord += 5;
	EXPECT_EQ(R_ClassicInteractionDomain_HashSurface(surface, b.firstLight, b.firstSurface), base);
}

TEST_F(ClassicInteractionHashTest, APointPassLeavesItsProjectedStateOutAProjectedPassDoesNot) {
	const int viewIndex = Build(0, 9);
	// Works on a copy, so the changes below do not reach the pool or the hashes stored there.
	classicInteractionDomainShadowMapPass_s pass = S().shadowMapPasses[S().views[viewIndex].firstShadowMapPass];
	const int firstLight = S().views[viewIndex].firstLight;
	const uint64_t point = R_ClassicInteractionDomain_HashShadowMapPass(pass, firstLight);
	pass.projectedState.cascadeFits[3].samples = 12;
	EXPECT_EQ(R_ClassicInteractionDomain_HashShadowMapPass(pass, firstLight), point);
	pass.mode = CIDS_PROJECTED;
	// Changing the mode gives the pass another reference value, so the hash is taken again before
	// the projected state is touched. With cascadeFits[3].samples going from 12 to 13, the
	// projected hash must follow, while the point hash ignored the same field.
	const uint64_t projected = R_ClassicInteractionDomain_HashShadowMapPass(pass, firstLight);
	pass.projectedState.cascadeFits[3].samples = 13;
	EXPECT_NE(R_ClassicInteractionDomain_HashShadowMapPass(pass, firstLight), projected);
	pass.projectedState.projectedClipPlanes[2][1].d += 1.0f;
	EXPECT_NE(R_ClassicInteractionDomain_HashShadowMapPass(pass, firstLight), projected);
}

} // namespace
} // namespace interactionRecords

}  // namespace VELMOR_FILE_SCOPE
