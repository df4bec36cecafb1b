// Level loads of images: what BeginLevelLoad keeps and drops, the pass of EndLevelLoad with its
// report and profile, and the DDS prefetch with reads made slow, short or refused.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_level.h"
#include "renderer/images/ImageTestFiles.h"
#include "support/NullSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using imagetest::Dxt1Dds;
using imagetest::Pattern;
using imagetest::Tga;

std::atomic<int> g_reads{0};
std::atomic<int> g_shortReads{0};
std::mutex g_threadsMutex;
std::set<std::thread::id> g_readThreads;
// When set, the loading thread's reads wait (at most ten seconds) until a worker has read a file, so
// that a loaded machine cannot let the loader read every file itself before any worker starts.
std::thread::id g_holdThread;
std::condition_variable g_workerRead;

int CountedRead(kaFile *file, void *buffer, int length) {
	g_reads++;
	{
		std::unique_lock<std::mutex> guard(g_threadsMutex);
		const std::thread::id self = std::this_thread::get_id();
		g_readThreads.insert(self);
		if (self != g_holdThread) {
			g_workerRead.notify_all();
		} else {
			g_workerRead.wait_for(guard, std::chrono::seconds(10), [self] {
				return std::any_of(g_readThreads.begin(), g_readThreads.end(),
				                   [self](const std::thread::id &id) { return id != self; });
			});
		}
	}
	const int got = file->Read(buffer, length);
	if (g_shortReads > 0) {
		g_shortReads--;
		return got - 1;
	}
	return got;
}

class CountingSession : public NullSession {
public:
	void BeginLoadingAssetQueue(int count) override { begun = count; }
	void AdvanceLoadingAssetQueue(int done) override { advanced += done; }
	int begun = -1;
	int advanced = 0;
};

class ImageLevelLoadTest : public imagetest::ImageFilesTest {
protected:
	ImageLevelLoadTest() : ImageFilesTest("image-level-load") {}

	void SetUp() override {
		ImageFilesTest::SetUp();
		savedCaps = ImageTools_GetCompressionCaps();
		ImageTools_SetCompressionCaps({true, false, false});
		glConfig.hasDxtCompression = true;
		savedSession = session;
		session = &assets;
		kaLevelImagePrefetch::readFile = CountedRead;
		g_reads = 0;
		g_shortReads = 0;
		g_readThreads.clear();
		g_holdThread = std::thread::id();
		cvarSystem->SetCVarBool("com_showLevelLoadTimes", false);
		cvarSystem->SetCVarBool("image_prefetchLevelImages", true);
	}
	void TearDown() override {
		registry.PurgeAllImages();
		registry.Shutdown();
		kaLevelImagePrefetch::readFile = savedRead;
		session = savedSession;
		ImageTools_SetCompressionCaps(savedCaps);
		ImageFilesTest::TearDown();
	}

	// Registers the images as a map's materials do between the level-load calls.
	void Level(const std::vector<std::string> &names, textureUsage_t usage = TD_DEFAULT) {
		registry.BeginLevelLoad();
		for (const std::string &name : names) {
			registry.ImageFromFile(name.c_str(), TF_DEFAULT, TR_REPEAT, usage);
		}
	}

	std::vector<std::string> Lines(const std::string &prefix) {
		std::vector<std::string> out;
		for (const std::string &line : Common().prints) {
			if (line.rfind(prefix, 0) == 0) {
				out.push_back(line);
			}
		}
		return out;
	}

	kaImageManager registry;
	CountingSession assets;
	kaSession *savedSession = nullptr;
	imageToolsCompressionCaps_s savedCaps{};
	int (*savedRead)(kaFile *, void *, int) = kaLevelImagePrefetch::readFile;
};

TEST_F(ImageLevelLoadTest, TheLevelPassLoadsWhatTheLevelAskedForAndReportsIt) {
	for (const char *name : {"textures/b", "textures/a", "textures/c", "guis/menu"}) {
		Put(std::string(name) + ".tga", Tga(8, 8, Pattern(8, 8, 255)));
	}
	// Loaded outside a level load: keeps its texture across level loads.
	kaImage *menu = registry.ImageFromFile("guis/menu", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	ASSERT_TRUE(menu->IsLoaded());

	Level({"textures/b", "textures/a", "textures/c"});
	kaImage *first = registry.GetImage("textures/a");
	EXPECT_FALSE(first->IsLoaded());
	EXPECT_EQ(registry.CountPendingLevelLoads(), 3);
	Common().Clear();
	registry.EndLevelLoad();
	EXPECT_EQ(registry.CountPendingLevelLoads(), 0);
	EXPECT_TRUE(first->IsLoaded());
	const std::string out = Common().Output();
	EXPECT_NE(out.find("----- kaImageManager::EndLevelLoad -----\n"), std::string::npos);
	EXPECT_TRUE(std::regex_search(out, std::regex("\n    3 images loaded in +[0-9]+\\.[0-9] seconds\n-{40}\n")))
		<< out;
	EXPECT_EQ(assets.advanced, 3);

	// The next level drops what only the last one used, and keeps the menu's texture.
	Level({"textures/c"});
	EXPECT_FALSE(first->IsLoaded());
	EXPECT_TRUE(menu->IsLoaded());
	EXPECT_EQ(registry.CountPendingLevelLoads(), 1);
	registry.EndLevelLoad();
	EXPECT_TRUE(registry.GetImage("textures/c")->IsLoaded());
	EXPECT_FALSE(first->IsLoaded());

	// A level that asks for nothing new; a sampler change made meanwhile is applied at its end.
	registry.PrimeCvars();
	Level({});
	cvarSystem->SetCVarInteger("image_anisotropy", 4);
	Common().Clear();
	registry.EndLevelLoad();
	EXPECT_EQ(Lines("    0 images loaded in").size(), 1u);
	EXPECT_EQ(Lines("Texture sampling changed, updating samplers...").size(), 1u) << Common().Output();
	cvarSystem->SetCVarInteger("image_anisotropy", 16);
	registry.PrimeCvars();
}

TEST_F(ImageLevelLoadTest, TheProfileListsAtMostTwelveImagesOfAMillisecondOrMore) {
	std::vector<std::string> names;
	for (int i = 0; i < 14; i++) {
		names.push_back("textures/slow" + std::to_string(i));
		Put(names.back() + ".tga", Tga(8, 8, Pattern(8, 8, 255)));
	}
	for (int i = 0; i < 3; i++) {
		names.push_back("textures/fast" + std::to_string(i));
		Put(names.back() + ".tga", Tga(8, 8, Pattern(8, 8, 255)));
	}
	cvarSystem->SetCVarBool("com_showLevelLoadTimes", true);
	Level(names);
	Common().Clear();
	registry.EndLevelLoad();
	cvarSystem->SetCVarBool("com_showLevelLoadTimes", false);
	EXPECT_EQ(Lines("Image load profile: files=17 measured=").size(), 1u) << Common().Output();
	EXPECT_EQ(Lines("  phases: probe=").size(), 1u);
	const std::vector<std::string> images = Lines("  image ");
	EXPECT_EQ(images.size(), 12u) << Common().Output();
	std::smatch m;
	for (const std::string &line : images) {
		ASSERT_TRUE(std::regex_search(line, m, std::regex("^  image +([0-9]+) msec +[0-9.]+ MiB textures/slow")))
			<< line;
		EXPECT_GE(std::stoi(m[1].str()), 1) << line;
	}
	// No direct-upload files: the prefetch has nothing to read.
	EXPECT_EQ(Lines("Image prefetch: 0 of 0 prefetched files taken").size(), 1u);
}

TEST_F(ImageLevelLoadTest, DirectUploadReplacementsAreReadAheadAndHandedToTheLoader) {
	std::vector<std::string> names;
	for (int i = 0; i < 40; i++) {
		names.push_back("textures/dds" + std::to_string(i));
		Put("dds/" + names.back() + ".dds", Dxt1Dds(16, 16, static_cast<uint8_t>(i)));
	}
	cvarSystem->SetCVarBool("com_showLevelLoadTimes", true);
	g_holdThread = std::this_thread::get_id();
	Level(names);
	Common().Clear();
	registry.EndLevelLoad();
	g_holdThread = std::thread::id();
	EXPECT_EQ(Lines("Image prefetch: 40 of 40 prefetched files taken").size(), 1u) << Common().Output();
	EXPECT_EQ(g_reads, 40);
	// An entry no worker has started yet when the loader reaches it is read by the loader itself,
	// which a loaded machine can make happen for any of them; the rest are read on other threads.
	std::set<std::thread::id> others = g_readThreads;
	others.erase(std::this_thread::get_id());
	EXPECT_FALSE(others.empty());
	kaImage *image = registry.GetImage("textures/dds7");
	ASSERT_TRUE(image->IsLoaded());
	EXPECT_STREQ(image->loadedSourceName.c_str(), "dds/textures/dds7.dds");
	const std::string file = Dxt1Dds(16, 16, 7);
	EXPECT_EQ(Levels(*image).front(), std::vector<uint8_t>(file.begin() + 128, file.begin() + 128 + 128));

	// Short reads are refused and the loader reads the file itself, with the same result.
	registry.PurgeAllImages();
	g_reads = 0;
	g_shortReads = 1000;
	Level(names);
	Common().Clear();
	registry.EndLevelLoad();
	EXPECT_EQ(Lines("Image prefetch: 0 of 40 prefetched files taken").size(), 1u) << Common().Output();
	EXPECT_EQ(Levels(*image).front(), std::vector<uint8_t>(file.begin() + 128, file.begin() + 128 + 128));
	g_shortReads = 0;

	// One image, or the prefetch switched off: no reads ahead at all.
	for (const std::vector<std::string> &level : {std::vector<std::string>{names[0]}, names}) {
		registry.PurgeAllImages();
		g_reads = 0;
		cvarSystem->SetCVarBool("image_prefetchLevelImages", level.size() == 1);
		Level(level);
		Common().Clear();
		registry.EndLevelLoad();
		EXPECT_EQ(g_reads, 0);
		EXPECT_TRUE(Lines("Image prefetch:").empty());
		EXPECT_TRUE(registry.GetImage(names[0].c_str())->IsLoaded());
	}
	cvarSystem->SetCVarBool("com_showLevelLoadTimes", false);
}

// Files of 64 MiB are read ahead and larger ones are left to the loader; what is not taken is
// settled and freed, also when the prefetch is destroyed without ending.
TEST_F(ImageLevelLoadTest, ThePrefetchBoundsItsFilesAndFreesWhatIsLeft) {
	const std::vector<std::pair<std::string, uintmax_t>> sizes = {
		{"big/exact.dds", 67108864u}, {"big/over.dds", 67108865u}, {"big/tiny.dds", 127u}, {"big/min.dds", 128u}};
	for (const auto &entry : sizes) {
		Put(entry.first, "");
		std::filesystem::resize_file(PathOf(entry.first), entry.second);
	}
	{
		kaLevelImagePrefetch prefetch;
		prefetch.entries.resize(sizes.size() + 1);
		for (size_t i = 0; i < sizes.size(); i++) {
			prefetch.entries[i].path = sizes[i].first.c_str();
		}
		prefetch.entries.back().path = "big/missing.dds";
		prefetch.Begin(2);
		EXPECT_EQ(kaLevelImagePrefetch::active.load(), &prefetch);
		prefetch.OpenAhead(0);
		EXPECT_TRUE(prefetch.entries[0].opened);
		EXPECT_FALSE(prefetch.entries[1].opened);
		EXPECT_FALSE(prefetch.entries[2].opened);
		// 64 MiB are in flight: the next file waits for the bytes to go.
		EXPECT_FALSE(prefetch.entries[3].opened);
		EXPECT_EQ(prefetch.nextOpen, 1);
		void *buffer = nullptr;
		int length = 0;
		imageFileContent_t content;
		bool valid = false;
		// Case matters, and only the current entry answers.
		EXPECT_FALSE(kaLevelImagePrefetch::TakeHook("BIG/exact.dds", &buffer, &length, nullptr, &content, &valid));
		ASSERT_TRUE(kaLevelImagePrefetch::TakeHook("big/exact.dds", &buffer, &length, nullptr, &content, &valid));
		EXPECT_EQ(length, 67108864);
		Mem_Free(buffer);
		prefetch.FinishImage(0);
		prefetch.OpenAhead(1);
		EXPECT_TRUE(prefetch.entries[3].opened);
		EXPECT_FALSE(prefetch.entries[4].opened);
		// Destroyed without End: the threads stop and the entry left open is settled and freed.
	}
	EXPECT_EQ(kaLevelImagePrefetch::active.load(), nullptr);
	void *buffer = nullptr;
	int length = 0;
	imageFileContent_t content;
	bool valid = false;
	EXPECT_FALSE(kaLevelImagePrefetch::TakeHook("big/min.dds", &buffer, &length, nullptr, &content, &valid));
}

TEST(ImageLevelLoadNamesTest, PreloadExclusionsAndSortOrders) {
	kaImageManager registry;
	struct row_t {
		const char *name;
		bool excluded;
	} rows[] = {{"NewFonts/a", true},          {"x/generated/swf/y", true}, {"guis/LoadScreens/map", true},
	            {"loadscreens/map", false},    {"textures/a", false},       {nullptr, false}};
	for (const row_t &row : rows) {
		EXPECT_EQ(registry.ExcludePreloadImage(row.name), row.excluded) << (row.name ? row.name : "null");
	}
	kaImage a("B");
	kaImage b("a");
	kaImage c("a");
	std::vector<sortedImage_t> list = {{&a, 5, 0}, {&b, 5, 2}, {&c, 9, 1}};
	std::qsort(list.data(), list.size(), sizeof(sortedImage_t), R_QsortImageName);
	EXPECT_EQ(list[0].index, 1);
	EXPECT_EQ(list[1].index, 2);
	EXPECT_EQ(list[2].image, &a);
	std::qsort(list.data(), list.size(), sizeof(sortedImage_t), R_QsortImageSizes);
	EXPECT_EQ(list[0].weight, 9);
	EXPECT_EQ(list[1].image, &b);

	imageLoadPhaseTimings_t snapshot = imageLoadPhaseTimings;
	imageLoadPhaseTimings.decode.count += 3;
	imageLoadPhaseTimings.upload.msec += 2.5;
	imageLoadPhaseTimings_t total;
	total.decode.count = 1;
	R_AddPhaseDelta(total, snapshot);
	EXPECT_EQ(total.decode.count, 4);
	EXPECT_DOUBLE_EQ(total.upload.msec, 2.5);
	EXPECT_EQ(total.probe.count, 0);
	imageLoadPhaseTimings = snapshot;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
