// The consumed image policy over the recording store: which loads are accepted, the portable
// content they give and its exact reconstruction, and the ways an observation is lost (partial
// uploads, exceptions, other threads, out-of-order ends, an exhausted epoch, no device).

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "support/DeclFixture.h"
#include "support/DxtDdsFile.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives loads of made-up pictures through a scoped load object and checks the outcome left on the
// image once that object is destroyed. The first fixture swaps in a recording store, a memory
// cache and a known presentation, and its helpers make cached or DDS data that the tests load,
// spoil or reconstruct. The observation epoch, the load stack and the presentation record are
// shared state, so the tests that disturb them run on the thread bound in SetUp and compare before
// with after. Two tests hand random cases to Python scripts and require the same answers line by
// line, and a second fixture covers materials.
const std::string portableScript = std::string(VELMOR_FIXTURES_DIR) + "/images/portable_content.py";

// The fixture replaces process-wide state (file system, GL configuration, image store,
// presentation record, compression caps) and keeps the old values in its members. Anything new
// that a test changes globally needs the same save and restore, or it carries over into the next
// test.
class ConsumedImagePolicyTest : public LocalFileSystemTest {
protected:
	ConsumedImagePolicyTest() : LocalFileSystemTest("consumed-policy") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		// The generated image files go to this memory cache, which CachedPicture writes to and
		// then reads from.
		fsl.memoryCache = &cache;
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
		savedConfig = glConfig;
		// The configuration is zeroed first and then marked initialized, so no value left by an
		// earlier test can influence a load.
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		// Observations belong to the bound thread. Without this binding the loads below would not
		// be made on the renderer thread, so a failure here ends the setup at once.
		ASSERT_TRUE(R_ImagePolicyBindRendererThread());
		savedPresentation = R_DisplayPresentationRecordForTest();
		R_DisplayPresentationRecordForTest().generation = 3;
		savedCaps = ImageTools_GetCompressionCaps();
		ImageTools_SetCompressionCaps({true, true, false});
	}
	void TearDown() override {
		ImageTools_SetCompressionCaps(savedCaps);
		R_DisplayPresentationRecordForTest() = savedPresentation;
		// The recording store is deselected before it is cleared, so it is no longer the current
		// store while its contents go away.
		R_SelectImageStorage(nullptr);
		R_RecordingImageStorage().Clear();
		glConfig = savedConfig;
		fileSystem = savedFileSystem;
		// The cache is a member of this fixture and is destroyed before the base class, so the
		// pointer to it is dropped here rather than left dangling.
		fsl.memoryCache = nullptr;
	}

	// An exact content: a picture written to the generated image cache and read back from it.
	void CachedPicture(kaBinaryImage &data, const char *name, int size, unsigned seed) {
		// Two objects are used on purpose: this one builds and writes the file, and data gets its
		// contents only by reading that file back under the same name. The result therefore
		// carries a file record, which the portable content is later built from.
		kaBinaryImage built(name);
		std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
		std::mt19937 rng(seed);
		// The generator's sequence is fixed by the C++ standard, so a seed gives the same picture
		// on each run and different seeds give different pictures.
		for (uint8_t &p : pixels) {
			p = static_cast<uint8_t>(rng());
		}
		int format = FMT_RGBA8, color = 0;
		// The zero asks for the whole mip chain: a size of 16 gives 16, 8, 4, 2 and 1, the five
		// levels that the cached test expects.
		ASSERT_TRUE(built.Load2DFromMemory(size, size, pixels.data(), 0, format, color, false, false));
		ASSERT_EQ(built.WriteGeneratedFile(1), 1);
		data.name = name;
		ASSERT_EQ(data.LoadFromGeneratedFileUnchecked(), 1);
		// Kind 2 marks content read from the generated cache; DdsPicture below expects kind 1 for
		// a DDS file.
		ASSERT_EQ(data.fileContent.kind, 2u);
	}

	void DdsPicture(kaBinaryImage &data, const char *path, uint32_t size, bool cube, unsigned seed,
	                imageReductionResult_t &reduction) {
		// The file is written under the mounted save root, while the loader is given the path
		// relative to it. The same relative path is what a reconstruction has to find again.
		tmp.Write(std::string("save/base/") + path, velmorTest::Dxt1DdsFile(size, cube, seed));
		const imageDownsizePolicy_t neutral;
		// The reduction is handed back to the caller because the load must report it later; a DDS
		// load in these tests passes on exactly what the reader resolved.
		ASSERT_TRUE(R_LoadPrecompressedDDS(path, data, nullptr, TD_DIFFUSE, &neutral, true, &reduction, nullptr));
		ASSERT_EQ(data.fileContent.kind, 1u);
	}

	// One load as the loader makes it; uploads stop at uploadLevels when that is not negative.
	static uint32_t Load(kaImage &image, const kaBinaryImage &data, imageConsumedSource_t source,
	                     const imageReductionResult_t &reduction, int uploadLevels = -1) {
		{
			// The inner scope is what ends the load. Its outcome is settled when this object is
			// destroyed, so reading it before the closing brace would not show the final answer.
			imageConsumedLoad_t load(image);
			// This is an EXPECT because a fatal gtest assertion can only be used in a function
			// that returns void, and this one returns the outcome.
			EXPECT_TRUE(load.IsActive());
			load.Content(data, source);
			Upload(image, data, uploadLevels);
			load.Reduction(reduction);
			load.Loaded(source);
		}
		return image.consumedPolicy.outcome;
	}

	static void Upload(kaImage &image, const kaBinaryImage &data, int uploadLevels = -1) {
		// The options have to describe the data before AllocImage, since the allocation and the
		// later check of each upload's size go by them.
		image.opts.textureType = data.textureType;
		image.opts.format = static_cast<textureFormat_t>(data.format);
		image.opts.colorFormat = static_cast<textureColor_t>(data.colorFormat);
		image.opts.width = data.width;
		image.opts.height = data.height;
		image.opts.numLevels = data.numLevels;
		image.AllocImage();
		for (const binaryImageLevel_t &r : data.levelRecords) {
			// A negative limit uploads everything. A limit of 3 on a five-level picture stores
			// levels 0, 1 and 2 and leaves 3 and 4 empty, which makes a partial load.
			if (uploadLevels < 0 || r.level < uploadLevels) {
				image.SubImageUpload(r.level, 0, 0, r.face, r.width, r.height, r.data);
			}
		}
	}

	static void ExpectSameData(const kaBinaryImage &a, const kaBinaryImage &b) {
		imageBinaryContent_t x, y;
		ASSERT_TRUE(a.GetContentIdentity(x));
		ASSERT_TRUE(b.GetContentIdentity(y));
		// The identities are compared first, then the bytes of each level, so a match does not
		// rest on the identity alone.
		EXPECT_TRUE(R_ImageBinaryContentEqual(x, y));
		ASSERT_EQ(a.levelRecords.size(), b.levelRecords.size());
		for (size_t i = 0; i < a.levelRecords.size(); i++) {
			// The sizes must agree before memcmp runs, because it reads that many bytes from both
			// buffers. The count check above protects the indexing in the same way.
			ASSERT_EQ(a.levelRecords[i].dataSize, b.levelRecords[i].dataSize);
			EXPECT_EQ(std::memcmp(a.levelRecords[i].data, b.levelRecords[i].data, a.levelRecords[i].dataSize), 0);
		}
	}

	std::string save;
	MemoryGeneratedCache cache;
	kaFileSystem *savedFileSystem = nullptr;
	glDeviceConfig_s savedConfig;
	renderDisplayPresentation_t savedPresentation{};
	imageToolsCompressionCaps_s savedCaps{};
};

TEST_F(ConsumedImagePolicyTest, ACachedLoadIsAcceptedAndReconstructsByteForByte) {
	kaBinaryImage data;
	CachedPicture(data, "textures/wall", 16, 1);
	kaImage image("textures/wall");
	image.usage = TD_DIFFUSE;
	ASSERT_EQ(Load(image, data, ICS_EXACT_CONTENT, imageReductionResult_t{}), IMAGE_CONSUMED_ACCEPTED);
	// The accepted observation is tied to the resource identity the image has after its uploads,
	// which lets a later change of the image be told apart from the state that was observed.
	EXPECT_EQ(image.consumedPolicy.sequence, image.resourceIdentity);
	EXPECT_GE(R_ConsumedPolicyIssuedGL(), image.resourceIdentity);
	EXPECT_EQ(image.consumedPolicy.levels, 5);
	EXPECT_EQ(image.consumedPolicy.sides, 1);

	imagePortableContent_t content;
	ASSERT_TRUE(image.GetPortableContent(content));
	EXPECT_EQ(content.source, 2u);
	EXPECT_EQ(content.file.kind, 2u);
	// A cached picture records no request for mipmaps, although it has five levels; the DDS test
	// expects the opposite.
	EXPECT_FALSE(content.mipmaps);
	EXPECT_EQ(content.usage, static_cast<uint32_t>(TD_DIFFUSE));
	EXPECT_TRUE(R_ImagePortableContentValid(content));
	kaBinaryImage rebuilt;
	ASSERT_TRUE(R_ReconstructImageContent(content, rebuilt));
	ExpectSameData(rebuilt, data);

	// A later operation outside a load takes the observation away.
	image.AllocImage();
	EXPECT_FALSE(image.GetPortableContent(content));
}

TEST_F(ConsumedImagePolicyTest, AnIncompleteOrUnprovenLoadIsNotAccepted) {
	kaBinaryImage data;
	CachedPicture(data, "textures/part", 16, 2);
	{
		kaImage image("textures/part");
		EXPECT_EQ(Load(image, data, ICS_EXACT_CONTENT, imageReductionResult_t{}, 3), IMAGE_CONSUMED_REFUSED);
		imagePortableContent_t content;
		// The odd version number is a marker: if the refused query wrote anything to its output,
		// the 9 would be gone.
		content.version = 9;
		EXPECT_FALSE(image.GetPortableContent(content));
		EXPECT_EQ(content.version, 9u); // written only on success
	}
	{
		// Decoded content is accepted with an exact reduction but is not portable.
		kaImage image("textures/decoded");
		imageReductionResult_t reduction;
		ASSERT_TRUE(R_ResolveImageReduction(imageDownsizePolicy_t{}, 16, 16, 0, reduction));
		EXPECT_EQ(Load(image, data, ICS_DECODED, reduction), IMAGE_CONSUMED_ACCEPTED);
		imagePortableContent_t content;
		EXPECT_FALSE(image.GetPortableContent(content));
		// A reduction that resampled is not exact.
		reduction.mode = IMAGE_REDUCTION_KEPT_LARGER;
		EXPECT_EQ(Load(image, data, ICS_DECODED, reduction), IMAGE_CONSUMED_INEXACT);
	}
	{
		// Uploads after a second allocation need their levels again.
		kaImage image("textures/twice");
		{
			imageConsumedLoad_t load(image);
			load.Content(data, ICS_EXACT_CONTENT);
			Upload(image, data);
			// The new allocation has none of the five levels uploaded before it, so the load is
			// incomplete although it reports success on the next line.
			image.AllocImage();
			load.Loaded(ICS_EXACT_CONTENT);
		}
		EXPECT_EQ(image.consumedPolicy.outcome, IMAGE_CONSUMED_REFUSED);
	}
	{
		// An upload of the wrong size fails the load.
		kaImage image("textures/wrong");
		{
			imageConsumedLoad_t load(image);
			load.Content(data, ICS_EXACT_CONTENT);
			Upload(image, data);
			// Level 1 of a 16 by 16 picture is 8 by 8, so a 4 by 4 upload does not fit it. The
			// pointer is to level 0, which holds more bytes than the call needs.
			image.SubImageUpload(1, 0, 0, 0, 4, 4, data.levelRecords[0].data);
			EXPECT_TRUE(load.IsFailed());
			// Reporting success after a failure does not clear it; the outcome below is still a
			// refusal.
			load.Loaded(ICS_EXACT_CONTENT);
		}
		EXPECT_EQ(image.consumedPolicy.outcome, IMAGE_CONSUMED_REFUSED);
	}
	{
		// An error observed while loading fails every load on the stack.
		kaImage image("textures/error");
		{
			imageConsumedLoad_t load(image);
			load.Content(data, ICS_EXACT_CONTENT);
			Upload(image, data);
			R_ImagePolicyObserveError("test error", 0);
			load.Loaded(ICS_EXACT_CONTENT);
		}
		EXPECT_EQ(image.consumedPolicy.outcome, IMAGE_CONSUMED_REFUSED);
	}
}

TEST_F(ConsumedImagePolicyTest, AnExceptionDuringALoadLeavesItRefused) {
	kaBinaryImage data;
	CachedPicture(data, "textures/throw", 8, 3);
	kaImage image("textures/throw");
	try {
		imageConsumedLoad_t load(image);
		load.Content(data, ICS_EXACT_CONTENT);
		Upload(image, data);
		// The load is complete and reported before the throw, so the refusal can only come from
		// the exception passing through the load's scope.
		load.Loaded(ICS_EXACT_CONTENT);
		throw std::runtime_error("decoder");
	} catch (const std::runtime_error &) {
	}
	EXPECT_EQ(image.consumedPolicy.outcome, IMAGE_CONSUMED_REFUSED);
	// Unwinding must also take the load off the stack, otherwise later work on this image would be
	// counted as part of a load that no longer exists.
	EXPECT_FALSE(imageConsumedLoad_t::Active(&image));
}

TEST_F(ConsumedImagePolicyTest, A2DDdsFileReconstructsUntilItChangesAndACubeIsNeverPortable) {
	kaBinaryImage data;
	imageReductionResult_t reduction;
	DdsPicture(data, "dds/textures/rock.dds", 16, false, 4, reduction);
	kaImage image("textures/rock");
	image.usage = TD_DIFFUSE;
	ASSERT_EQ(Load(image, data, ICS_DDS, reduction), IMAGE_CONSUMED_ACCEPTED);
	imagePortableContent_t content;
	ASSERT_TRUE(image.GetPortableContent(content));
	EXPECT_EQ(content.source, 1u);
	EXPECT_TRUE(content.mipmaps);
	// A 16 by 16 file has the levels 16, 8, 4, 2 and 1, and the neutral policy skips none of them.
	EXPECT_EQ(content.reduction.sourceLevels, 5);
	kaBinaryImage rebuilt;
	ASSERT_TRUE(R_ReconstructImageContent(content, rebuilt));
	ExpectSameData(rebuilt, data);

	// The file changes: the reconstruction fails and leaves its output as it was.
	tmp.Write("save/base/dds/textures/rock.dds", velmorTest::Dxt1DdsFile(16, false, 5));
	// A one-pixel picture of value 9 stands in the output, so the checks after the failed call can
	// tell an untouched object from one that was cleared or half filled.
	kaBinaryImage kept;
	std::vector<uint8_t> pixel(4, 9);
	int format = FMT_RGBA8, color = 0;
	ASSERT_TRUE(kept.Load2DFromMemory(1, 1, pixel.data(), 1, format, color, false, false));
	EXPECT_FALSE(R_ReconstructImageContent(content, kept));
	ASSERT_EQ(kept.levelRecords.size(), 1u);
	EXPECT_EQ(kept.levelRecords[0].data[0], 9);
	EXPECT_EQ(kept.width, 1);
	// So does one with the recorded reduction changed.
	tmp.Write("save/base/dds/textures/rock.dds", velmorTest::Dxt1DdsFile(16, false, 4));
	// Seed 4 writes the original bytes again, and the same record works once more: what counts is
	// the file's content, not that it was rewritten in between.
	ASSERT_TRUE(R_ReconstructImageContent(content, rebuilt));
	imagePortableContent_t other = content;
	// The file still matches its digest here, so the changed policy alone has to cause the
	// failure.
	other.reductionPolicy.limit = 8;
	EXPECT_FALSE(R_ReconstructImageContent(other, kept));

	kaBinaryImage cubeData;
	DdsPicture(cubeData, "dds/env/sky.dds", 8, true, 6, reduction);
	ASSERT_EQ(cubeData.textureType, BIMAGE_TYPE_CUBE);
	kaImage cube("env/sky");
	cube.cubeFiles = CF_NATIVE;
	// The cube's uploads are complete, so the outcome is inexact rather than refused; it still
	// gives no portable content.
	EXPECT_EQ(Load(cube, cubeData, ICS_DDS, reduction), IMAGE_CONSUMED_INEXACT);
	EXPECT_FALSE(cube.GetPortableContent(content));
}

TEST_F(ConsumedImagePolicyTest, WorkOnAnotherThreadInvalidatesEveryObservation) {
	kaBinaryImage data;
	CachedPicture(data, "textures/a", 8, 7);
	kaImage a("textures/a"), b("textures/b");
	ASSERT_EQ(Load(a, data, ICS_EXACT_CONTENT, imageReductionResult_t{}), IMAGE_CONSUMED_ACCEPTED);
	ASSERT_EQ(Load(b, data, ICS_EXACT_CONTENT, imageReductionResult_t{}), IMAGE_CONSUMED_ACCEPTED);
	imageConsumedPolicy_t policy;
	ASSERT_TRUE(a.GetConsumedPolicy(policy));
	const uint64_t epoch = R_ConsumedPolicyObservationEpoch();
	// Starting from true means the false expected below must have been written by the query on the
	// other thread.
	bool queried = true;
	std::thread([&] {
		// Only b is touched, yet a loses its observation as well: work on a foreign thread moves
		// the shared epoch, and observations made under the old one no longer count.
		b.PurgeImage();
		queried = a.GetConsumedPolicy(policy);
	}).join();
	EXPECT_FALSE(queried);
	EXPECT_GT(R_ConsumedPolicyObservationEpoch(), epoch);
	EXPECT_FALSE(a.GetConsumedPolicy(policy));

	// A changed presentation ends observations too.
	ASSERT_EQ(Load(a, data, ICS_EXACT_CONTENT, imageReductionResult_t{}), IMAGE_CONSUMED_ACCEPTED);
	ASSERT_TRUE(a.GetConsumedPolicy(policy));
	R_DisplayPresentationRecordForTest().failures++;
	EXPECT_FALSE(a.GetConsumedPolicy(policy));
}

// The purge overlaps the renderer thread's own loads and queries, so the thread sanitizer build
// sees the epoch and the observations touched from both threads at once.
TEST_F(ConsumedImagePolicyTest, APurgeRacingTheRendererThreadInvalidatesEveryObservation) {
	kaBinaryImage data;
	CachedPicture(data, "textures/a", 8, 9);
	kaImage a("textures/a"), c("textures/c"), purged("textures/p"), reloaded("textures/r");
	for (kaImage *image : {&a, &c, &purged}) {
		ASSERT_EQ(Load(*image, data, ICS_EXACT_CONTENT, imageReductionResult_t{}), IMAGE_CONSUMED_ACCEPTED);
	}
	const uint64_t epoch = R_ConsumedPolicyObservationEpoch();
	// Both flags are atomic because each is written by one thread and read by the other.
	std::atomic<bool> started{false}, done{false};
	std::thread other([&] {
		// The purge waits until the renderer thread has finished one pass of its loop, so it runs
		// against a loop that is already busy and not before it begins.
		while (!started) {
			std::this_thread::yield();
		}
		purged.PurgeImage();
		done = true;
	});
	imageConsumedPolicy_t policy;
	do {
		Load(reloaded, data, ICS_EXACT_CONTENT, imageReductionResult_t{});
		// The answers are ignored inside the loop, since the purge may land before or after any of
		// these calls. Only the state after the join is certain.
		a.GetConsumedPolicy(policy);
		c.GetConsumedPolicy(policy);
		// Set at the end of a pass and not before the loop, this releases the other thread; the
		// loop then goes on until the purge is done.
		started = true;
	} while (!done);
	other.join();
	EXPECT_GT(R_ConsumedPolicyObservationEpoch(), epoch);
	for (kaImage *image : {&a, &c, &purged}) {
		EXPECT_FALSE(image->GetConsumedPolicy(policy)) << image->GetName();
	}
	// The renderer thread's next load is observed under the new epoch.
	ASSERT_EQ(Load(a, data, ICS_EXACT_CONTENT, imageReductionResult_t{}), IMAGE_CONSUMED_ACCEPTED);
	EXPECT_TRUE(a.GetConsumedPolicy(policy));
}

TEST_F(ConsumedImagePolicyTest, ALoadEndingUnderANestedOneAdvancesTheEpochAndLeavesTheStackSound) {
	kaImage a("textures/outer"), b("textures/inner");
	// Heap objects are needed to end the outer load first; two plain locals would be destroyed in
	// reverse order and never reach this case.
	auto outer = std::make_unique<imageConsumedLoad_t>(a);
	auto inner = std::make_unique<imageConsumedLoad_t>(b);
	EXPECT_TRUE(imageConsumedLoad_t::Active(&a));
	const uint64_t epoch = R_ConsumedPolicyObservationEpoch();
	outer.reset();
	// The step is exactly one: ending out of order invalidates earlier observations once, while
	// the inner load stays on the stack and can still be found.
	EXPECT_EQ(R_ConsumedPolicyObservationEpoch(), epoch + 1);
	EXPECT_FALSE(imageConsumedLoad_t::Active(&a));
	EXPECT_TRUE(imageConsumedLoad_t::Active(&b));
	inner.reset();
	EXPECT_FALSE(imageConsumedLoad_t::Active(&b));
}

TEST_F(ConsumedImagePolicyTest, TheEpochAtItsLargestValueStopsObservationsForGood) {
	kaBinaryImage data;
	CachedPicture(data, "textures/last", 4, 8);
	// Setting the counter by hand is the only practical way to reach the end of a 64-bit range.
	R_ConsumedPolicySetEpochForTest(std::numeric_limits<uint64_t>::max());
	R_ConsumedPolicyInvalidateThread();
	// Instead of wrapping round to values already used, the epoch goes to 0 and stays there on the
	// second call. Reusing an old value could make a stale observation look current.
	EXPECT_EQ(R_ConsumedPolicyObservationEpoch(), 0u);
	R_ConsumedPolicyInvalidateThread();
	EXPECT_EQ(R_ConsumedPolicyObservationEpoch(), 0u);
	kaImage image("textures/last");
	{
		imageConsumedLoad_t load(image);
		EXPECT_FALSE(load.IsActive());
		// The calls on an inactive load must be harmless, because a loader makes them without
		// asking first. The outcome stays at none, which differs from a refusal.
		load.Content(data, ICS_EXACT_CONTENT);
		Upload(image, data);
		load.Loaded(ICS_EXACT_CONTENT);
	}
	imageConsumedPolicy_t policy;
	EXPECT_EQ(image.consumedPolicy.outcome, IMAGE_CONSUMED_NONE);
	EXPECT_FALSE(image.GetConsumedPolicy(policy));
	// The epoch is shared by the whole process and does not recover by itself, so it has to be set
	// back or later tests would observe nothing.
	R_ConsumedPolicySetEpochForTest(1);
}

TEST_F(ConsumedImagePolicyTest, PreparedContentIsTakenOnlyFirstAndOfTheImagesUsage) {
	kaImage image("textures/prep");
	image.usage = TD_BUMP;
	imagePortableContent_t content;
	content.version = 1;
	content.source = 1;
	content.usage = TD_BUMP;
	// The picmip of 2 is a marker that shows below whether the load took its policy from this
	// record.
	content.reductionPolicy.picmip = 2;
	{
		imageConsumedLoad_t load(image);
		imagePortableContent_t wrong = content;
		wrong.usage = TD_DIFFUSE;
		EXPECT_FALSE(load.Prepared(wrong));
		wrong = content;
		wrong.source = 3;
		EXPECT_FALSE(load.Prepared(wrong));
		// The two refused attempts above leave the load usable, so the right record is still
		// accepted after them.
		EXPECT_TRUE(load.Prepared(content));
		EXPECT_EQ(load.Policy().downsize.picmip, 2u);
		EXPECT_TRUE(load.Policy().prepared);
	}
	{
		// A new load begins with the same record, but the image is allocated before the record is
		// offered. By then the policy may already have been used, so it can no longer be replaced.
		imageConsumedLoad_t load(image);
		image.opts.width = image.opts.height = 4;
		image.opts.format = FMT_RGBA8;
		image.opts.numLevels = 1;
		image.AllocImage();
		EXPECT_FALSE(load.Prepared(content));
	}
}

TEST_F(ConsumedImagePolicyTest, LayersOfAVolumeAreNotSides) {
	kaImage image("textures/volume");
	{
		imageConsumedLoad_t load(image);
		image.opts.textureType = TT_3D;
		image.opts.format = FMT_RGBA8;
		image.opts.width = image.opts.height = 2;
		// The depth must be set before the allocation, since it decides which layer numbers an
		// upload may name: 0 to 3 here.
		image.opts.depth = 4;
		image.opts.numLevels = 1;
		image.AllocImage();
		// Two by two texels of four bytes make 16 bytes a layer, and four layers make 64, so the
		// buffer is larger than the single layer uploaded from it.
		std::vector<uint8_t> level(2 * 2 * 4 * 4, 1);
		image.SubImageUpload(0, 0, 0, 3, 2, 2, level.data());
		EXPECT_FALSE(load.IsFailed());
		// Side 6 of a four-layer volume is neither a layer nor a side.
		image.SubImageUpload(0, 0, 0, 6, 2, 2, level.data());
		EXPECT_TRUE(load.IsFailed());
	}
}

TEST_F(ConsumedImagePolicyTest, WithoutAStoreThatHoldsTexturesNothingIsObserved) {
	kaBinaryImage data;
	CachedPicture(data, "textures/ded", 4, 9);
	kaImage image("textures/ded");
	ASSERT_EQ(Load(image, data, ICS_EXACT_CONTENT, imageReductionResult_t{}), IMAGE_CONSUMED_ACCEPTED);
	EXPECT_TRUE(R_CompleteConsumedImageUploads());
	R_SelectImageStorage(nullptr);
	imageConsumedPolicy_t policy;
	// The image itself was not touched; its observation is lost because the store that held its
	// textures is no longer selected.
	EXPECT_FALSE(image.GetConsumedPolicy(policy));
	EXPECT_FALSE(R_CompleteConsumedImageUploads());
	kaImage other("textures/ded2");
	// The load is still active here, as Load checks, but its uploads have nowhere to go and it
	// ends refused. With an exhausted epoch a load is not active at all and ends as none.
	EXPECT_EQ(Load(other, data, ICS_EXACT_CONTENT, imageReductionResult_t{}), IMAGE_CONSUMED_REFUSED);
}

// 500 loads with random mishaps, each written down as it happened and decided again by the
// oracle from that record alone.
TEST_F(ConsumedImagePolicyTest, ARandomisedRunAgreesWithTheOracle) {
	kaBinaryImage cached, dds2d, ddsCube, cubeFaces;
	CachedPicture(cached, "textures/run", 16, 11);
	imageReductionResult_t ddsReduction, ddsCubeReduction;
	DdsPicture(dds2d, "dds/textures/run.dds", 16, false, 12, ddsReduction);
	DdsPicture(ddsCube, "dds/env/run.dds", 8, true, 13, ddsCubeReduction);
	// One 8 by 8 face of 256 bytes serves for all six sides, since the run looks at how loads are
	// recorded and not at pixels.
	std::vector<uint8_t> face(8 * 8 * 4, 0x33);
	const uint8_t *faces[6] = {face.data(), face.data(), face.data(), face.data(), face.data(), face.data()};
	int format = FMT_RGBA8;
	ASSERT_TRUE(cubeFaces.LoadCubeFromMemory(8, faces, 0, format, false));

	// The row number also selects the image and, further down, the reduction: row 3 is the flat
	// DDS and row 4 the cube. Reordering the table means changing that choice too.
	struct kind_t {
		const kaBinaryImage *data;
		imageConsumedSource_t source;
		cubeFiles_t cube;
	} kinds[] = {{&cached, ICS_EXACT_CONTENT, CF_2D}, {&cached, ICS_DECODED, CF_2D}, {&cubeFaces, ICS_DECODED_CUBE, CF_NATIVE},
	             {&dds2d, ICS_DDS, CF_2D},           {&ddsCube, ICS_DDS, CF_NATIVE}};
	// Five images are reused over the 500 loads, so each load starts from whatever the previous
	// one on that image left behind.
	std::vector<std::unique_ptr<kaImage>> images;
	for (int i = 0; i < 5; i++) {
		images.push_back(std::make_unique<kaImage>(("textures/run" + std::to_string(i)).c_str()));
		images.back()->cubeFiles = kinds[i].cube;
	}
	// A fixed seed makes a failing load repeatable. The choices share one generator, so an added
	// or removed draw changes the ones after it, and the counts at the end may need another look.
	std::mt19937 rng(500);
	auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
	std::string log;
	std::vector<uint32_t> outcomes;
	for (int n = 0; n < 500; n++) {
		const int k = static_cast<int>(rng() % 5);
		const kind_t &kind = kinds[k];
		kaImage &image = *images[k];
		// An earlier round may have set this near its end, and that mark must not count against
		// the new load.
		image.defaulted = false;
		// This is set before the load object exists because it can affect the downsize policy that
		// is read from the load just below.
		image.allowDownSize = chance(20);
		const kaBinaryImage &data = *kind.data;
		try {
			imageConsumedLoad_t load(image);
			const imageDownsizePolicy_t &policy = load.Policy().downsize;
			log += "load " + std::to_string(kind.source) + " " + std::to_string(data.textureType) + "\n";
			log += "policy " + std::to_string(policy.limit) + " " + std::to_string(policy.picmip) + " " +
			       std::to_string(policy.minSize) + "\n";
			load.Content(data, kind.source);
			image.opts.textureType = data.textureType;
			image.opts.format = static_cast<textureFormat_t>(data.format);
			image.opts.width = data.width;
			image.opts.height = data.height;
			image.opts.numLevels = data.numLevels;
			// The size is logged from the options at the moment of allocation, so the oracle sees
			// what the allocation saw, including on a repeated one.
			auto allocate = [&] {
				log += "size " + std::to_string(image.opts.width) + " " + std::to_string(image.opts.height) + " " +
				       std::to_string(image.opts.numLevels) + " " + std::to_string(image.opts.depth) + "\nalloc\n";
				image.AllocImage();
			};
			auto mishaps = [&] {
				if (chance(3)) {
					// Asking from a foreign thread is enough to move the epoch. The join makes
					// sure it has moved before the log says so.
					std::thread([] { R_ConsumedPolicyThread(); }).join();
					log += "epoch\n";
				}
				if (chance(3)) {
					R_DisplayPresentationRecordForTest().failures++;
					log += "present\n";
				}
				if (chance(2)) {
					R_ImagePolicyObserveError("randomised", 0);
					log += "error\n";
				}
			};
			allocate();
			// Mishaps strike once the first half is stored, so they fall inside the load. With
			// five levels, levels 0 and 1 are tried before and 2 to 4 after.
			const size_t midway = data.levelRecords.size() / 2;
			for (size_t r = 0; r < data.levelRecords.size(); r++) {
				const binaryImageLevel_t &level = data.levelRecords[r];
				if (r == midway) {
					mishaps();
					if (chance(5)) {
						allocate();
						if (chance(50)) {
							// The loop's increment wraps this largest value round to 0, which is
							// well defined for an unsigned type. The second pass reaches the
							// midway point again and may draw further mishaps.
							r = static_cast<size_t>(-1); // every level again
							continue;
						}
					}
					if (chance(3) && data.numLevels > 1) {
						// Level 1 is larger than 1 by 1 in these pictures, so this upload has the
						// wrong size. The log takes the store's own answer instead of assuming it.
						const bool stored = image.SubImageUpload(1, 0, 0, 0, 1, 1, level.data);
						log += stored ? "upload 1 0 1 1\n" : "uploadfail\n";
					}
				}
				// A skipped level is not logged as such; the oracle has to notice that its upload
				// line is absent.
				if (chance(3)) {
					continue;
				}
				const bool stored = image.SubImageUpload(level.level, 0, 0, level.face, level.width, level.height, level.data);
				log += stored ? "upload " + std::to_string(level.level) + " " + std::to_string(level.face) + " " +
				                    std::to_string(level.width) + " " + std::to_string(level.height) + "\n"
				              : "uploadfail\n";
			}
			imageReductionResult_t reduction = kind.source == ICS_DDS ? (k == 3 ? ddsReduction : ddsCubeReduction)
			                                                          : imageReductionResult_t{};
			if (kind.source == ICS_DECODED || kind.source == ICS_DECODED_CUBE) {
				// Decoded pictures get the reduction that the load's own policy gives, which
				// varies with allowDownSize. The exact cached content keeps an empty one.
				R_ResolveImageReduction(policy, data.width, data.height, 0, reduction);
			}
			// One load in twenty gets a resampled mode. The second draw happens only for the rest,
			// so about 4.75 percent get a wrong count of skipped levels, and no load gets both.
			if (chance(5)) {
				reduction.mode = IMAGE_REDUCTION_KEPT_LARGER;
			} else if (chance(5)) {
				reduction.skippedLevels++;
			}
			load.Reduction(reduction);
			const imageReductionResult_t &r = reduction;
			log += "reduction " + std::to_string(r.sourceWidth) + " " + std::to_string(r.sourceHeight) + " " +
			       std::to_string(r.targetWidth) + " " + std::to_string(r.targetHeight) + " " + std::to_string(r.width) +
			       " " + std::to_string(r.height) + " " + std::to_string(r.sourceLevels) + " " +
			       std::to_string(r.skippedLevels) + " " + std::to_string(r.mode) + "\n";
			// Now and then the load reports a source of none although its content was given with a
			// real one.
			const imageConsumedSource_t reported = chance(3) ? ICS_NONE : kind.source;
			load.Loaded(reported);
			log += "loaded " + std::to_string(reported) + "\n";
			if (chance(3)) {
				// The mark is set after the report but before the load object is destroyed, so the
				// final decision can still see it.
				image.defaulted = true;
				log += "defaulted\n";
			}
			if (chance(3)) {
				log += "throw\n";
				throw std::runtime_error("randomised");
			}
		} catch (const std::runtime_error &) {
		}
		// This point is reached with the load already destroyed, by the normal path and by the
		// exception alike, so the outcome read next is final.
		log += "end\n";
		outcomes.push_back(image.consumedPolicy.outcome);
	}
	ScopedTempDir tmpLog("consumed-run");
	const std::string file = tmpLog.Write("run.log", log);
	// Run in place: the oracle takes the downsize arithmetic from the image names oracle beside it.
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/images/consumed_policy.py", {file});
	ASSERT_EQ(run.status, 0) << run.out;
	std::vector<std::string> lines;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	// One answer per load is required before the two lists are compared by index.
	ASSERT_EQ(lines.size(), outcomes.size());
	int seen[5] = {0, 0, 0, 0, 0};
	for (size_t i = 0; i < outcomes.size(); i++) {
		EXPECT_EQ(std::to_string(outcomes[i]), lines[i]) << "load " << i;
		// A value outside the table is counted under 0 to keep the index in range; the comparison
		// above has already judged it.
		seen[outcomes[i] < 5 ? outcomes[i] : 0]++;
	}
	// These floors keep the run meaningful: agreement would prove little if nearly all the loads
	// ended the same way.
	EXPECT_GT(seen[1], 100);
	EXPECT_GT(seen[3], 30);
	EXPECT_GT(seen[4], 10);
}

// A material's observation holds while its parse is the current one under the same epoch and
// quality inputs, and is read only on the renderer thread.
class MaterialConsumedPolicyTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// The allocator has to be in place before a test starts the declaration manager and asks
		// it for a material.
		R_InstallMaterialDeclAllocator();
		ASSERT_TRUE(R_ImagePolicyBindRendererThread());
	}
};

TEST_F(MaterialConsumedPolicyTest, TheObservationHoldsOnlyForTheCurrentParseEpochAndInputs) {
	// The material text is stored before Init so that the manager can find it when it starts.
	Put("materials/m.mtr", "textures/observed { { map _white } }\n");
	declManagerLocal.Init();
	const kaMaterial *material = declManagerLocal.FindMaterial("textures/observed");
	ASSERT_NE(material, nullptr);
	materialConsumedPolicy_t policy;
	ASSERT_TRUE(material->GetConsumedPolicy(policy));
	EXPECT_EQ(policy.contentIdentity, material->resourceIdentity);
	EXPECT_EQ(policy.observationEpoch, R_ConsumedPolicyObservationEpoch());

	cvarSystem->SetCVarInteger("image_ignoreHighQuality", 1);
	EXPECT_FALSE(material->GetConsumedPolicy(policy));
	cvarSystem->SetCVarInteger("image_ignoreHighQuality", 0);
	// Setting the variable back brings the observation back without a new parse, so the inputs are
	// compared by value and a change is not remembered.
	EXPECT_TRUE(material->GetConsumedPolicy(policy));

	bool elsewhere = true;
	std::thread([&] { elsewhere = material->GetConsumedPolicy(policy); }).join();
	EXPECT_FALSE(elsewhere);
	// The question from the other thread moved the epoch, so the observation is gone here too.
	EXPECT_FALSE(material->GetConsumedPolicy(policy));
}

/*
==============================================================
	Portable content records
==============================================================
*/

imagePortableContent_t ValidBase(bool dds) {
	// Builds the record that the random changes start from. It is kept consistent so that a single
	// changed field can decide the answer, which a record already wrong elsewhere would hide.
	imagePortableContent_t c;
	c.version = 1;
	c.source = dds ? 1 : 2;
	const char *path = dds ? "dds/textures/a.dds" : "textures/a";
	R_MakeImageFileContent(dds ? 1 : 2, path, "xyz", 3, c.file);
	c.pixels.version = 1;
	c.pixels.type = 1;
	c.pixels.format = 7;
	c.pixels.width = 64;
	c.pixels.height = 32;
	c.pixels.sides = 1;
	c.pixels.bytes = 1000;
	c.usage = 1;
	if (dds) {
		// A 128 by 64 source has 8 levels. Skipping 1 leaves a 64 by 32 picture with 7 levels,
		// which agrees with the pixel size above and the level count below.
		c.reduction = {128, 64, 64, 32, 64, 32, 8, 1, 1};
		c.mipmaps = true;
		c.pixels.levels = 7;
	} else {
		c.pixels.levels = 3;
	}
	return c;
}

// Writes one record as one line of text for the script. The values carry no names, so their order
// is their only meaning and has to change together with the script's reader.
std::string PortableLine(const imagePortableContent_t &c) {
	std::string path;
	// The length is bounded by the field because some test records fill it without a terminator.
	const size_t length = strnlen(c.file.path, IMAGE_FILE_CONTENT_PATH);
	static const char digits[] = "0123456789abcdef";
	for (size_t i = 0; i < length; i++) {
		// Hex keeps spaces, tabs and other odd bytes from splitting the line: "a b" becomes
		// 612062. The cast comes before the shift because a negative char would give a negative
		// index.
		path.push_back(digits[static_cast<uint8_t>(c.file.path[i]) >> 4]);
		path.push_back(digits[static_cast<uint8_t>(c.file.path[i]) & 15]);
	}
	std::string digest;
	for (uint8_t b : c.file.digest) {
		digest.push_back(digits[b >> 4]);
		digest.push_back(digits[b & 15]);
	}
	const imageBinaryContent_t &p = c.pixels;
	const imageReductionResult_t &r = c.reduction;
	std::string out = std::to_string(c.version) + " " + std::to_string(c.source) + " " + std::to_string(c.file.kind) + " " +
	                  std::to_string(c.file.size) + " " + (path.empty() ? "-" : path) + " " + digest;
	for (int64_t v : {int64_t(p.version), int64_t(p.type), int64_t(p.format), int64_t(p.colorFormat), int64_t(p.width),
	                  int64_t(p.height), int64_t(p.levels), int64_t(p.sides), int64_t(p.bytes),
	                  int64_t(c.reductionPolicy.limit), int64_t(c.reductionPolicy.picmip),
	                  int64_t(c.reductionPolicy.minSize), int64_t(r.sourceWidth), int64_t(r.sourceHeight),
	                  int64_t(r.targetWidth), int64_t(r.targetHeight), int64_t(r.width), int64_t(r.height),
	                  int64_t(r.sourceLevels), int64_t(r.skippedLevels), int64_t(r.mode), int64_t(c.usage),
	                  int64_t(c.mipmaps ? 1 : 0)}) {
		out += " " + std::to_string(v);
	}
	return out;
}

TEST(PortableContentTest, ValidityAgreesWithTheOracleOnRecordsAtAndAroundEveryBound) {
	std::mt19937_64 rng(139);
	// The values sit on limits and just beside them. One entry means different things by field:
	// 0xFFFFFFFF is 4294967295 in an unsigned 32-bit field and -1 in a signed one.
	const int64_t values[] = {-1, 0, 1, 2, 3, 5, 6, 7, 15, 16, 17, 18, 21, 22, 29, 30, 31, 32, 32767, 32768, 32769,
	                          (1 << 30) - 1, 1 << 30, (1 << 30) + 1, 0xFFFFFFFFll};
	const char *paths[] = {"a", "../a", "a/../b", "a/..", "a/..b", "..a", "/a", "a\\b", "a::b", "a:b", "a\tb", "a\x7f",
	                       "", "textures/x y(1)"};
	const std::string longPath(511, 'p');
	std::vector<imagePortableContent_t> records;
	std::string text;
	for (int i = 0; i < 100000; i++) {
		imagePortableContent_t c = ValidBase(rng() & 1);
		// Zero to three changes are made, so about 25000 of the 100000 records stay as built, and
		// the others differ in few enough places to test single rules.
		const int changes = static_cast<int>(rng() % 4);
		for (int k = 0; k < changes; k++) {
			const int64_t v = values[rng() % (sizeof(values) / sizeof(values[0]))];
			const uint32_t u = static_cast<uint32_t>(v);
			const int32_t s = static_cast<int32_t>(v);
			// The 34 numbers are cases 0 to 32 and the default. A new case needs a larger number
			// here, or it is never drawn.
			switch (rng() % 34) {
			case 0: c.version = u; break;
			case 1: c.source = u; break;
			case 2: c.file.kind = u; break;
			case 3: c.file.size = static_cast<uint64_t>(v); break;
			case 4: {
				// Clearing the field first removes the rest of a longer earlier path, which would
				// otherwise remain behind the new terminator.
				std::memset(c.file.path, 0, sizeof(c.file.path));
				const int which = static_cast<int>(rng() % 16);
				// Numbers 0 to 13 pick from the 14 listed paths, 14 the long one and 15 the
				// unterminated one. A path added to the list needs these numbers moved too.
				if (which < 14) {
					std::strcpy(c.file.path, paths[which]);
				} else if (which == 14) {
					std::memcpy(c.file.path, longPath.data(), longPath.size());
				} else {
					std::memset(c.file.path, 'q', sizeof(c.file.path)); // no terminator in the field
				}
				break;
			}
			case 5: std::memset(c.file.digest, 0, 32); break;
			// Flipping one bit always changes the digest, unlike a random byte, which could equal
			// the old one.
			case 6: c.file.digest[rng() % 32] ^= 0x80; break;
			case 7: c.pixels.version = u; break;
			case 8: c.pixels.type = u; break;
			case 9: c.pixels.format = u; break;
			case 10: c.pixels.colorFormat = u; break;
			case 11: c.pixels.width = u; break;
			case 12: c.pixels.height = u; break;
			case 13: c.pixels.levels = u; break;
			case 14: c.pixels.sides = u; break;
			case 15: c.pixels.bytes = static_cast<uint64_t>(v); break;
			case 16: c.reductionPolicy.limit = u; break;
			case 17: c.reductionPolicy.picmip = u; break;
			case 18: c.reductionPolicy.minSize = u; break;
			case 19: c.reduction.sourceWidth = s; break;
			case 20: c.reduction.sourceHeight = s; break;
			case 21: c.reduction.targetWidth = s; break;
			case 22: c.reduction.targetHeight = s; break;
			case 23: c.reduction.width = s; break;
			case 24: c.reduction.height = s; break;
			case 25: c.reduction.sourceLevels = s; break;
			case 26: c.reduction.skippedLevels = s; break;
			case 27: c.reduction.mode = s; break;
			case 28: c.usage = u; break;
			case 29: c.mipmaps = !c.mipmaps; break;
			// From here on, fields that depend on each other change together. Single random
			// changes would rarely give a matching pair, so most of these variants would fail for
			// a trivial reason.
			case 30: c.pixels.type = 2; c.pixels.sides = 6; break;
			case 31: c.pixels.levels = static_cast<uint32_t>(c.reduction.sourceLevels - c.reduction.skippedLevels); break;
			// The three widths move to the same value, so the answer turns on whether that width
			// fits the source and the levels, not on a mismatch between copies.
			case 32: c.reduction.width = c.reduction.targetWidth = s; c.pixels.width = u; break;
			// This keeps only the last level of the source: with 8 levels, 7 are skipped and 1
			// remains.
			default: c.reduction.skippedLevels = c.reduction.sourceLevels - 1; break;
			}
		}
		records.push_back(c);
		text += PortableLine(c) + "\n";
	}
	ScopedTempDir tmp("portable-content");
	// The records go to the script in one file, so Python starts once and not 100000 times.
	const std::string file = tmp.Write("records.txt", text);
	const std::vector<std::string> lines = PythonLines(ReadFileBytes(portableScript), {"valid", file});
	ASSERT_EQ(lines.size(), records.size());
	int valid = 0, mismatches = 0;
	for (size_t i = 0; i < records.size(); i++) {
		const bool mine = R_ImagePortableContentValid(records[i]);
		valid += mine ? 1 : 0;
		// The counter is raised only when the answers differ, because the second half is not
		// evaluated otherwise. It counts every mismatch but prints just the first ten.
		if ((lines[i] == "1") != mine && mismatches++ < 10) {
			ADD_FAILURE() << "record " << i << ": " << PortableLine(records[i]) << " oracle " << lines[i];
		}
	}
	EXPECT_EQ(mismatches, 0);
	// Both answers are well represented.
	EXPECT_GT(valid, 10000);
	EXPECT_LT(valid, 90000);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
