// Reloads and decode jobs: the reload decision, jobs deferred on the renderer's thread, decoded on
// another thread from their file tape alone and published, and the images that never defer.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageTestFiles.h"
#include "renderer/images/Image_reload.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/world/view/FrameData.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using imagetest::Dxt1Dds;
using imagetest::Pattern;
using imagetest::Tga;

// Takes an image through the whole reload path: load, ReloadOrDefer, a decode on a second thread,
// then PublishDecodeJob. The outcome is judged by the levels the recording store holds.
// ReloadOrDefer either returns true with a job to decode, or does the work at once, returns false
// and leaves the job null. A publish that refuses its job still leaves the image loaded, because
// it decodes on the spot. Compression caps and image_picmip are process-wide, so the fixture puts
// them back after each test.
class ImageReloadTest : public imagetest::ImageFilesTest {
protected:
	ImageReloadTest() : ImageFilesTest("image-reload") {}

	void SetUp() override {
		ImageFilesTest::SetUp();
		savedCaps = ImageTools_GetCompressionCaps();
	}
	void TearDown() override {
		ImageTools_SetCompressionCaps(savedCaps);
		cvarSystem->SetCVarInteger("image_picmip", 0);
		ImageFilesTest::TearDown();
	}

	// Decodes the job on a thread of its own, as a decode worker does.
	bool DecodeOnThread(imageDecodeJob_t &job) {
		// The worker writes ok through a reference to this frame, so the join must come before the
		// return. It also orders that write before the read.
		bool ok = false;
		std::thread worker([&] { ok = R_RunImageDecodeJob(job); });
		worker.join();
		return ok;
	}

	imageToolsCompressionCaps_s savedCaps{};
};

// A deferred, decoded and published job gives the texture a synchronous reload gives, and the
// decoding thread reads nothing from the file system, even when the source changes meanwhile.
TEST_F(ImageReloadTest, PublishedJobsUploadWhatAReloadUploadsFromTheRecordedBytes) {
	// Plain, and block-compressed on the decoding thread.
	for (bool compress : {false, true}) {
		SCOPED_TRACE(compress ? "DXT5" : "RGBA8");
		glConfig.hasDxtCompression = compress;
		cvarSystem->SetCVarInteger("image_useCompression", compress ? 1 : 0);
		Put("textures/wall.tga", Tga(32, 16, Pattern(32, 16, 200)));
		kaImage image("textures/wall");
		image.usage = TD_DIFFUSE;
		image.ActuallyLoadImage();
		ASSERT_TRUE(image.IsLoaded());
		// Levels returns a copy of the recorded bytes, so this snapshot outlives the texture that
		// the publish replaces.
		const auto before = Levels(image);
		const int texnum = image.texnum;

		imageDecodeJobPtr_t job;
		ASSERT_TRUE(image.ReloadOrDefer(job));
		ASSERT_NE(job, nullptr);
		EXPECT_STREQ(job->sourcePath.c_str(), "textures/wall");
		EXPECT_GT(job->fileTape.Bytes(), 0u);
		// Still the old texture, looking as loaded before.
		EXPECT_EQ(image.texnum, texnum);
		EXPECT_EQ(Levels(image), before);
		EXPECT_EQ(image.opts.width, 32);

		// Another program rewrites the source before the decode.
		Put("textures/wall.tga", Tga(32, 16, Pattern(32, 16, 255, 99)));
		Age("textures/wall.tga", 10);
		// Counting starts here, so the check below covers the decode alone. Calls count as foreign
		// when their thread is not the one that built the file system.
		files.Reset();
		ASSERT_TRUE(DecodeOnThread(*job));
		EXPECT_EQ(files.CallsFromOtherThreads(), 0);
		EXPECT_EQ(job->fileTape.Num(), 0); // freed once decoded
		EXPECT_EQ(job->resultOptions.width, 32);

		ASSERT_TRUE(image.PublishDecodeJob(job));
		EXPECT_EQ(job->binaryImage, nullptr);
		EXPECT_EQ(Levels(image), before);

		// The same image reloaded at once from the recorded content's source gives the same levels.
		Put("textures/wall.tga", Tga(32, 16, Pattern(32, 16, 200)));
		kaImage reference("textures/wall");
		reference.usage = TD_DIFFUSE;
		reference.ActuallyLoadImage();
		// Passing true forces the reload although the source has not changed since the load just
		// above; with false an unchanged source is left alone.
		reference.Reload(true);
		const auto expected = Levels(reference);
		const auto published = Levels(image);
		// An assert, not an expect, because the loop indexes published by the size of expected.
		ASSERT_EQ(published.size(), expected.size());
		for (size_t level = 0; level < expected.size(); level++) {
			EXPECT_EQ(published[level], expected[level]) << "level " << level;
		}
		EXPECT_EQ(image.opts.format, compress ? FMT_DXT5 : FMT_RGBA8);
	}
	// The fixture's TearDown resets image_picmip but not this cvar, so the test turns it off
	// itself.
	cvarSystem->SetCVarInteger("image_useCompression", 0);
}

TEST_F(ImageReloadTest, FontsCubesCacheHitsAndDirectDDSLoadAtOnce) {
	ImageTools_SetCompressionCaps({true, false, false});
	glConfig.hasDxtCompression = true;
	Put("textures/font.tga", Tga(8, 8, Pattern(8, 8, 255)));
	Put("textures/direct.dds", Dxt1Dds(16, 16));
	Put("textures/cached.tga", Tga(8, 8, Pattern(8, 8, 255)));
	MemoryGeneratedCache cache;
	// The file system keeps a plain pointer to this local, so it is set back to null at the end of
	// the test, before the cache is destroyed.
	files.memoryCache = &cache;
	cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
	// With writing switched on, this first load misses the cache and fills it, which lets the
	// textures/cached row below hit it.
	kaImage warm("textures/cached");
	warm.ActuallyLoadImage();
	ASSERT_FALSE(warm.loadedFromGeneratedCache);

	// One row for each kind of image that does not defer. No files are written for env/sky, yet it
	// too must end up loaded.
	struct row_t {
		const char *name;
		textureUsage_t usage;
		cubeFiles_t cube;
		bool fromCache;
	} rows[] = {
		{"textures/font", TD_FONT, CF_2D, false},
		{"env/sky", TD_DEFAULT, CF_NATIVE, false},
		{"textures/cached", TD_DEFAULT, CF_2D, true},
		{"textures/direct.dds", TD_DEFAULT, CF_2D, false},
	};
	for (const row_t &row : rows) {
		kaImage image(row.name);
		image.usage = row.usage;
		image.cubeFiles = row.cube;
		// Starts as a real job, so the null check below proves that ReloadOrDefer clears the
		// pointer and did not just leave it alone.
		imageDecodeJobPtr_t job = std::make_shared<imageDecodeJob_t>();
		EXPECT_FALSE(image.ReloadOrDefer(job)) << row.name;
		EXPECT_EQ(job, nullptr) << row.name;
		EXPECT_TRUE(image.IsLoaded()) << row.name;
		EXPECT_EQ(image.loadedFromGeneratedCache, row.fromCache) << row.name;
	}
	cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
	files.memoryCache = nullptr;
}

// A publish adopts a job only when every input the job was made under still holds; otherwise (and
// for a failed or never-run job) the image decodes on the spot.
TEST_F(ImageReloadTest, JobsThatNoLongerMatchAreDecodedSynchronously) {
	Put("textures/floor.tga", Tga(64, 64, Pattern(64, 64, 255)));
	// The source path row points its job at this file. It exists and has the same size, so a
	// refusal comes from the differing name and not from a missing file.
	Put("textures/other.tga", Tga(64, 64, Pattern(64, 64, 255, 7)));
	// Each row but the first changes one input, on the image, in the job or in a cvar, and so
	// breaks one part of the match.
	const std::vector<std::pair<const char *, std::function<void(kaImage &, imageDecodeJob_t &)>>> rows = {
		{"matching", [](kaImage &, imageDecodeJob_t &) {}},
		{"source path", [](kaImage &, imageDecodeJob_t &j) { j.sourcePath = "textures/other"; }},
		{"generated name", [](kaImage &, imageDecodeJob_t &j) { j.generatedName = "x"; }},
		{"usage", [](kaImage &i, imageDecodeJob_t &) { i.usage = TD_SPECULAR; }},
		{"filter", [](kaImage &i, imageDecodeJob_t &) { i.filter = TF_NEAREST; }},
		{"flags", [](kaImage &i, imageDecodeJob_t &) { i.imageFlags = 1; }},
		{"down size", [](kaImage &i, imageDecodeJob_t &) { i.allowDownSize = false; }},
		{"limit", [](kaImage &, imageDecodeJob_t &j) { j.policy.limit = 8; }},
		{"picmip", [](kaImage &, imageDecodeJob_t &) { cvarSystem->SetCVarInteger("image_picmip", 1); }},
		{"min size", [](kaImage &, imageDecodeJob_t &j) { j.policy.minSize = 2; }},
		{"type", [](kaImage &, imageDecodeJob_t &j) { j.options.textureType = TT_3D; }},
		{"format", [](kaImage &, imageDecodeJob_t &j) { j.options.format = FMT_ALPHA; }},
		{"colour", [](kaImage &, imageDecodeJob_t &j) { j.options.colorFormat = CFM_GREEN_ALPHA; }},
		{"gamma", [](kaImage &, imageDecodeJob_t &j) { j.options.gammaMips = true; }},
	};
	for (const auto &row : rows) {
		// The picmip row changes a global, which would otherwise carry over into the rows after
		// it.
		cvarSystem->SetCVarInteger("image_picmip", 0);
		kaImage image("textures/floor");
		image.usage = TD_DIFFUSE;
		image.ActuallyLoadImage();
		imageDecodeJobPtr_t job;
		ASSERT_TRUE(image.ReloadOrDefer(job)) << row.first;
		ASSERT_TRUE(DecodeOnThread(*job)) << row.first;
		// The change comes after the decode has succeeded, so the publish is the step that has to
		// notice it.
		row.second(image, *job);
		const bool matching = std::string(row.first) == "matching";
		EXPECT_EQ(image.PublishDecodeJob(job), matching) << row.first;
		EXPECT_TRUE(image.IsLoaded()) << row.first;
		// The picmip row shows that the fallback decodes under the present settings: one step
		// halves 64 to 32, although the job was made at 64.
		EXPECT_EQ(image.opts.width, std::string(row.first) == "picmip" ? 32 : 64) << row.first;
		// The source path row matters here: the fallback must load from the image's own name and
		// not from the job's.
		EXPECT_STREQ(image.loadedSourceName.c_str(), "textures/floor") << row.first;
	}
	cvarSystem->SetCVarInteger("image_picmip", 0);

	// Never decoded (cancelled in the queue), and decoded from a tape that lacks a file.
	for (bool run : {false, true}) {
		kaImage image("textures/floor");
		image.ActuallyLoadImage();
		imageDecodeJobPtr_t job;
		ASSERT_TRUE(image.ReloadOrDefer(job));
		if (run) {
			// An empty tape must make the decode fail even though floor.tga is still on disk,
			// since a replaying thread does not turn to the file system.
			job->fileTape.entries.clear();
			EXPECT_FALSE(DecodeOnThread(*job));
			EXPECT_EQ(job->binaryImage, nullptr);
		}
		EXPECT_FALSE(job->succeeded);
		EXPECT_FALSE(image.PublishDecodeJob(job));
		EXPECT_TRUE(image.IsLoaded());
		// The image is stored as plain RGBA8, so level 0 can be compared byte for byte with the
		// pattern: 64 * 64 * 4 = 16384 bytes.
		EXPECT_EQ(Levels(image).front(), Pattern(64, 64, 255));
	}
}

TEST_F(ImageReloadTest, ReplayingThreadsCountNoImageToolsAllocations) {
	Put("textures/counted.tga", Tga(16, 16, Pattern(16, 16, 255)));
	kaImage image("textures/counted");
	image.ActuallyLoadImage();
	imageDecodeJobPtr_t job;
	ASSERT_TRUE(image.ReloadOrDefer(job));
	// Installed after the load and the deferral, so that their allocations stay out of the counts.
	R_InstallImageToolsHooks();
	int allocs = -1;
	int frees = -1;
	int64_t bytes = -1;
	// Taking the counts also starts them again from zero; this call throws away whatever came
	// before the decode.
	R_TakeImageToolsCounts(&allocs, &frees, &bytes);
	ASSERT_TRUE(DecodeOnThread(*job));
	R_TakeImageToolsCounts(&allocs, &frees, &bytes);
	EXPECT_EQ(allocs, 0);
	EXPECT_EQ(frees, 0);
	// The same decode on a thread without a tape is counted.
	R_StaticFree(R_StaticAlloc(64));
	R_TakeImageToolsCounts(&allocs, &frees, &bytes);
	EXPECT_EQ(allocs, 1);
	ImageTools_SetStaticAllocHooks(nullptr);
}

TEST_F(ImageReloadTest, ReloadsHappenOnlyWhenTheSourceChanged) {
	Common().developer = true;
	Put("textures/same.tga", Tga(8, 8, Pattern(8, 8, 255)));
	kaImage image("textures/same");
	image.ActuallyLoadImage();
	// The generation moves on when the image is given storage again, so an equal number afterwards
	// means the reload left the texture alone.
	const uint64_t generation = image.storageGeneration;
	// Drops the output of the first load, so that the empty check below speaks for the reload
	// alone.
	Common().Clear();
	image.Reload(false);
	EXPECT_EQ(image.storageGeneration, generation);
	EXPECT_EQ(Common().Output(), "");

	Put("textures/same.tga", Tga(8, 8, Pattern(8, 8, 255, 3)));
	// Both writes can fall within one tick of the file clock, so the stamp is pushed forward to
	// make the change certain to show.
	Age("textures/same.tga", 20);
	image.Reload(false);
	EXPECT_NE(image.storageGeneration, generation);
	EXPECT_NE(Common().Output().find("reloading textures/same.\n"), std::string::npos);
	EXPECT_EQ(Levels(image).front(), Pattern(8, 8, 255, 3));

	// A DDS replacement in use goes stale when its own source becomes newer.
	ImageTools_SetCompressionCaps({true, false, false});
	glConfig.hasDxtCompression = true;
	Put("textures/rock.tga", Tga(16, 16, Pattern(16, 16, 255)));
	Put("dds/textures/rock.dds", Dxt1Dds(16, 16));
	// The source starts 100 seconds older than its DDS, which keeps the replacement valid. The
	// later shift of 200 leaves it about 100 seconds newer, and the next reload goes back to the
	// source.
	Age("textures/rock.tga", -100);
	kaImage rock("textures/rock");
	rock.ActuallyLoadImage();
	ASSERT_STREQ(rock.loadedSourceName.c_str(), "dds/textures/rock.dds");
	rock.Reload(false);
	EXPECT_STREQ(rock.loadedSourceName.c_str(), "dds/textures/rock.dds");
	Age("textures/rock.tga", 200);
	rock.Reload(false);
	EXPECT_STREQ(rock.loadedSourceName.c_str(), "textures/rock");
	Common().developer = false;
}

TEST_F(ImageReloadTest, DirectDDSPredictionNamesTheFileTheLoaderReads) {
	ImageTools_SetCompressionCaps({true, false, false});
	// The one file on disk. The given.dds rows are answered from the name and usage without it
	// existing, while textures/pred is true just because its counterpart under dds/ is there.
	Put("dds/textures/pred.dds", Dxt1Dds(16, 16));
	struct row_t {
		const char *name;
		textureUsage_t usage;
		bool expected;
		const char *path;
	} rows[] = {
		{"textures/given.dds", TD_DEFAULT, true, "textures/given.dds"},
		{"textures/given.dds", TD_SRGB, false, ""},
		{"textures/pred", TD_DEFAULT, true, "dds/textures/pred.dds"},
		{"textures/none", TD_DEFAULT, false, ""},
	};
	for (const row_t &row : rows) {
		kaImage image(row.name);
		image.usage = row.usage;
		// Fresh for each row, so a refused prediction must leave the path empty.
		kaStr path;
		EXPECT_EQ(image.PredictDirectDDSPayload(path), row.expected) << row.name;
		EXPECT_STREQ(path.c_str(), row.path) << row.name;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
