// The image registry against an independent Python model, and its edge cases, over a registry of
// its own with images recording their textures under a pretended running context.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "lib/strings/Str.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/RecordingImageStorage.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives a kaImageManager owned by the fixture and judges its answers by what comes out of the
// substitutes around it: text sent to the declaration manager, resources recorded by the file
// system, and textures counted by the recording storage. The fixture puts these substitutes into
// the process-wide pointers before a test and restores the old ones afterwards. One test replays a
// long list of requests from a Python script and compares an answer string per request, while the
// others pin single rules of lookup, loading, naming and hashing. A load or reload is recognised
// by a change in an image's storageGeneration, so tests note that number before the request they
// examine.
class MediaDeclManager : public NullDeclManager {
public:
	// Appends to what is already there, so a test that compares the whole text has to clear
	// printed just before the requests it examines. The buffer bounds one message to 1024 bytes
	// with its terminator.
	void MediaPrint(const char *fmt, ...) override {
		char text[1024];
		va_list args;
		va_start(args, fmt);
		kaStr::vsnPrintf(text, sizeof(text), fmt, args);
		va_end(args);
		printed += text;
	}
	std::string printed;
};

// Holds the arguments of one recorded call. The two strings are copies, so they stay valid after
// the caller's buffers are gone, and type is a plain int so that a test can compare it with a
// number.
struct levelLoadRecord_t {
	int type;
	std::string name;
	std::string key;
	unsigned int c;
	unsigned int d;
};

class RecordingFileSystem : public FakeFileSystem {
public:
	// Keeps the calls in order and forwards nothing. Both strings have to be non-null, because a
	// std::string is built from each.
	void RecordLevelLoadResource(levelLoadResourceType_t type, const char *a, const char *b, unsigned int c,
	                             unsigned int d) override {
		records.push_back({static_cast<int>(type), a, b, c, d});
	}
	std::vector<levelLoadRecord_t> records;
};

class ImageRegistryTest : public LibTest {
protected:
	void SetUp() override {
		savedDecls = declManager;
		declManager = &decls;
		savedFiles = fileSystem;
		fileSystem = &files;
		savedConfig = glConfig;
		// Cleared as a whole before the one flag is set, so settings that an earlier test left in
		// glConfig cannot change how images load here.
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		// A failed presentation an earlier test left would leave level loads to a renderer restart.
		savedPresentation = R_DisplayPresentationRecordForTest();
		R_DisplayPresentationRecordForTest() = renderDisplayPresentation_t{};
	}
	// The order matters: images are purged and the registry is shut down while the substitutes and
	// the pretended context are still in place. With the globals restored first, that work would
	// run against the saved configuration, file system and declaration manager.
	void TearDown() override {
		registry.PurgeAllImages();
		registry.Shutdown();
		R_DisplayPresentationRecordForTest() = savedPresentation;
		glConfig = savedConfig;
		fileSystem = savedFiles;
		declManager = savedDecls;
	}
	// Gives the message of a kaException thrown by body, or an empty string when nothing was
	// thrown. Comparing the result with the expected text therefore fails both for a wrong message
	// and for a missing error.
	static std::string Error(const std::function<void()> &body) {
		try {
			body();
		} catch (const kaException &error) {
			return error.GetError();
		}
		return "";
	}

	MediaDeclManager decls;
	// An empty file system of the test's own: once the renderer's cvars are registered (any earlier
	// test may have), a level load reads ahead through it.
	FakeFileSystem files;
	kaFileSystem *savedFiles = nullptr;
	kaDeclManager *savedDecls = nullptr;
	glDeviceConfig_s savedConfig;
	renderDisplayPresentation_t savedPresentation{};
	// Declared before the registry, so it is destroyed after it: members go in reverse order, and
	// the registry still has its storage while it is being destroyed.
	ScopedRecordingImageStorage storage;
	kaImageManager registry;
};

// Turns pairs of hex digits into bytes, so "5f66" becomes "_f". A single digit left at the end is
// dropped, because the loop needs two characters for each step.
std::string Unhex(const std::string &hex) {
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return out;
}

// The requests build on each other, since one registry serves the whole list. A wrong answer can
// thus cause more wrong answers later, and the first mismatch reported is the one to look at.
TEST_F(ImageRegistryTest, TenThousandRandomRequestsAgreeWithThePythonModel) {
	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images/registry_oracle.py";
	const CommandResult model = RunPythonFile(script, {"1021", "10000"});
	ASSERT_EQ(model.status, 0);
	std::istringstream lines(model.out);
	std::string line;
	// Maps an image to its index in registry.images, which is the number the answers give after
	// "r=".
	std::unordered_map<const kaImage *, int> numbers;
	int checked = 0;
	int mismatches = 0;
	// Stops after five mismatches to keep the output readable. The count at the end then falls
	// short of 10000 as well, unless the fifth came on the last request.
	while (std::getline(lines, line) && mismatches < 5) {
		const size_t arrow = line.find(" => ");
		ASSERT_NE(arrow, std::string::npos) << line;
		std::istringstream request(line.substr(0, arrow));
		std::string op, hexName;
		int filter, repeat, usage, cube, allow, flags, type, width, height;
		request >> op >> hexName >> filter >> repeat >> usage >> cube >> allow >> flags >> type >> width >> height;
		// Reading with >> cannot yield an empty field, so the script writes "-" for a null name
		// and "=" for an empty one. The bytes stay in nameBytes because name points into them for
		// the rest of the iteration.
		const std::string nameBytes = hexName == "-" ? "" : hexName == "=" ? "" : Unhex(hexName);
		const char *name = hexName == "-" ? nullptr : nameBytes.c_str();
		const textureFilter_t tf = static_cast<textureFilter_t>(filter);
		const textureRepeat_t tr = static_cast<textureRepeat_t>(repeat);
		const textureUsage_t td = static_cast<textureUsage_t>(usage);
		const cubeFiles_t cf = static_cast<cubeFiles_t>(cube);

		// Taken before the request, one entry per image already registered. An index beyond the
		// end of this list later on means that the request itself created the image.
		std::vector<uint64_t> generations;
		for (const kaImage *image : registry.images) {
			generations.push_back(image->storageGeneration);
		}
		decls.printed.clear();
		std::string answer;
		kaImage *result = nullptr;
		bool returns = true;
		try {
			if (op == "B") {
				registry.BeginLevelLoad();
				answer = "ok";
				returns = false;
			} else if (op == "E") {
				registry.EndLevelLoad();
				int loads = 0;
				// Counts the images that ending the level load gave new storage. It goes over
				// those known before the call, so several waiting images add up: three loaded
				// gives "loads=3".
				for (size_t i = 0; i < generations.size(); i++) {
					loads += registry.images[static_cast<int>(i)]->storageGeneration != generations[i] ? 1 : 0;
				}
				answer = "loads=" + std::to_string(loads);
				returns = false;
			} else if (op == "F") {
				result = registry.ImageFromFile(name, tf, tr, td, cf, allow != 0, flags);
			} else if (op == "D") {
				result = registry.ImageHandleDeferred(name, tf, tr, td, cf, allow != 0, flags);
			} else if (op == "P") {
				result = registry.GetImageWithParameters(name, tf, tr, td, cf, allow != 0, flags);
			} else if (op == "G") {
				result = registry.GetImage(name);
			} else {
				kaImageOpts opts;
				opts.textureType = type;
				opts.format = FMT_RGBA8;
				opts.width = width;
				opts.height = height;
				opts.numLevels = 1;
				result = registry.ScratchImage(name, &opts, tf, tr, td);
			}
		} catch (const kaException &error) {
			// The conflict over cube maps is the one kaException accepted here. Any other message
			// fails this check, even though the answer still becomes "err" and the replay goes on.
			EXPECT_EQ(std::string(error.GetError()),
			          "Image '" + nameBytes + "' has been referenced with conflicting cube map states");
			answer = "err";
			returns = false;
		}
		// Numbers the images that the request added, after errors too. Images are appended and
		// none are removed during the replay, so with 7 known and 8 registered the loop runs once,
		// for index 7. It has to come before the lookup below, where at() throws for an image
		// without a number.
		for (int i = static_cast<int>(numbers.size()); i < registry.images.Num(); i++) {
			numbers[registry.images[i]] = i;
		}
		if (returns) {
			// Checked before the null case, so a request for a default name answers "def" whatever
			// the default slot holds at the time.
			if (decls.printed.find("DEFAULTED\n") != std::string::npos) {
				answer = "def";
			} else if (result == nullptr) {
				answer = "null";
			} else {
				const int number = numbers.at(result);
				// An image created by this request has no earlier generation and is compared with
				// 0. It counts as loaded (ld=1) once its generation has left 0, and as waiting
				// (ld=0) otherwise.
				const uint64_t before =
				    number < static_cast<int>(generations.size()) ? generations[static_cast<size_t>(number)] : 0;
				answer = "r=" + std::to_string(number) + " ld=" + (result->storageGeneration != before ? "1" : "0") +
				         " out=" + (result->referencedOutsideLevelLoad ? "1" : "0") +
				         " lvl=" + (result->levelLoadReferenced ? "1" : "0") + " rl=" +
				         (decls.printed.find("(reload for mixed referneces)") != std::string::npos ? "1" : "0");
			}
		}
		// Skips the four characters of " => ". In "request => null" the expected answer is "null".
		const std::string expected = line.substr(arrow + 4);
		if (answer != expected) {
			ADD_FAILURE() << "request " << checked << ": " << line << "\n  registry answered " << answer;
			mismatches++;
		}
		checked++;
	}
	// Catches a script that wrote too few lines, which the comparisons inside the loop would not
	// notice.
	EXPECT_EQ(checked, 10000);
}

TEST_F(ImageRegistryTest, EdgeCases) {
	// Name variants of one image.
	kaImage *plain = registry.ImageFromFile("textures/foo", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	// These show that case, the direction of slashes and ".tga" do not matter. The last one has
	// ".tga" in the middle of the name, so it is cut there as well and not just at the end.
	for (const char *variant : {"textures/foo.tga", "textures\\foo", "TEXTURES/Foo.tga", "tex.tgatures/foo"}) {
		EXPECT_EQ(registry.ImageFromFile(variant, TF_DEFAULT, TR_REPEAT, TD_DEFAULT), plain) << variant;
	}
	// "#__" is cut only from internal names.
	kaImage *internal = registry.ImageFromFile("_fog", TF_LINEAR, TR_CLAMP, TD_DEFAULT);
	// The filter, repeat and usage all differ from the first request, yet the same image answers.
	// Names starting with an underscore are matched without their parameters, unlike
	// "textures/bar" below.
	EXPECT_EQ(registry.ImageFromFile("_fog#__0200", TF_DEFAULT, TR_REPEAT, TD_BUMP), internal);
	kaImage *kept = registry.ImageFromFile("textures/foo#__0200", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	EXPECT_NE(kept, plain);
	EXPECT_STREQ(kept->GetName(), "textures/foo#__0200");

	// Two filters, two images; the first answers again.
	kaImage *linear = registry.ImageFromFile("textures/bar", TF_LINEAR, TR_REPEAT, TD_DEFAULT);
	kaImage *nearest = registry.ImageFromFile("textures/bar", TF_NEAREST, TR_REPEAT, TD_DEFAULT);
	EXPECT_NE(linear, nearest);
	EXPECT_EQ(registry.ImageFromFile("textures/bar", TF_LINEAR, TR_REPEAT, TD_DEFAULT), linear);
	// The name is registered, but with neither image having this filter. The lookup answers null
	// and does not create a third image.
	EXPECT_EQ(registry.GetImageWithParameters("textures/bar", TF_DEFAULT, TR_REPEAT, TD_DEFAULT), nullptr);

	// A cube conflict names the name as passed, even when other parameters differ too.
	EXPECT_EQ(Error([&] { registry.ImageFromFile("Textures\\Bar.tga", TF_DEFAULT, TR_CLAMP, TD_BUMP, CF_CAMERA); }),
	          "Image 'Textures\\Bar.tga' has been referenced with conflicting cube map states");

	// Inside a level load a new image waits; outside it loads at once.
	registry.BeginLevelLoad();
	kaImage *waiting = registry.ImageFromFile("textures/later", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	// A texnum of -1 marks an image without a texture. The registry entry and its pointer exist
	// already, and ending the level load fills in the texture behind the same pointer.
	EXPECT_EQ(waiting->texnum, -1);
	EXPECT_TRUE(waiting->levelLoadReferenced);
	EXPECT_FALSE(waiting->referencedOutsideLevelLoad);
	registry.EndLevelLoad();
	EXPECT_NE(waiting->texnum, -1);
	kaImage *now = registry.ImageFromFile("textures/now", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	EXPECT_NE(now->texnum, -1);
	EXPECT_TRUE(now->referencedOutsideLevelLoad);
	EXPECT_TRUE(now->defaulted); // no source is read yet: the 8 by 8 placeholder

	// Forbidding downsizing reloads with its line.
	decls.printed.clear();
	const uint64_t generation = now->storageGeneration;
	EXPECT_EQ(registry.ImageFromFile("textures/now", TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, false), now);
	EXPECT_FALSE(now->allowDownSize);
	// Exactly one more, so the change of the flag reloads the image once. The earlier clearing of
	// printed lets the next check compare the whole output with a single line.
	EXPECT_EQ(now->storageGeneration, generation + 1);
	EXPECT_EQ(decls.printed, "8x8 textures/now (reload for mixed referneces)\n");

	// Names of 255 characters register; 256 is an error that leaves the lock free.
	const std::string longest(255, 'n');
	EXPECT_STREQ(registry.AllocImage(longest.c_str())->GetName(), longest.c_str());
	const std::string tooLong(256, 'n');
	EXPECT_EQ(Error([&] { registry.AllocImage(tooLong.c_str()); }),
	          "kaImageManager::AllocImage: \"" + tooLong + "\" is too long\n");
	EXPECT_NE(registry.AllocImage("after"), nullptr);

	// A new cube scratch image is clamped whatever was asked.
	kaImageOpts cube;
	cube.textureType = TT_CUBIC;
	cube.width = cube.height = 4;
	kaImage *cubeScratch = registry.ScratchImage("_cubeTarget", &cube, TF_LINEAR, TR_REPEAT, TD_DEFAULT);
	EXPECT_EQ(cubeScratch->repeat, TR_CLAMP);
	EXPECT_TRUE(cubeScratch->isScratch);
	EXPECT_NE(cubeScratch->texnum, -1);

	// Scratch requests without a name or options end the program.
	for (const char *name : {static_cast<const char *>(nullptr), ""}) {
		// Each of these calls has one thing wrong: the options are valid here, and the name is
		// valid in the call after the loop. The list of fatal errors below can therefore tell
		// which check ended the call.
		EXPECT_THROW(registry.ScratchImage(name, &cube, TF_LINEAR, TR_CLAMP, TD_DEFAULT), kaFatalErrorForTest);
	}
	EXPECT_THROW(registry.ScratchImage("_x", nullptr, TF_LINEAR, TR_CLAMP, TD_DEFAULT), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors, (std::vector<std::string>{"kaImageManager::ScratchImage called with empty name",
	                                                           "kaImageManager::ScratchImage called with empty name",
	                                                           "kaImageManager::ScratchImage called with NULL imgOpts"}));
}

TEST_F(ImageRegistryTest, OnlyImageFromFileRecordsTheLevelLoadResource) {
	// Hides the fixture's member of the same name, so the records are those of this test alone.
	RecordingFileSystem files;
	kaFileSystem *saved = fileSystem;
	fileSystem = &files;
	registry.ImageFromFile("textures/x.tga", TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, true, 0);
	// The image exists by now, so this call and the ones after it ask for a name that is already
	// registered. They leave no record either way.
	registry.ImageHandleDeferred("textures/x.tga", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	registry.GetImageWithParameters("textures/x.tga", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	registry.GetImage("textures/x.tga");
	kaImageOpts opts;
	opts.width = opts.height = 2;
	registry.ScratchImage("textures/x.tga", &opts, TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	// Put back before the ASSERT, which can leave the function early. Otherwise fileSystem would
	// point at a destroyed local while TearDown purges the registry.
	fileSystem = saved;
	ASSERT_EQ(files.records.size(), 1u);
	EXPECT_EQ(files.records[0].type, 2);
	EXPECT_EQ(files.records[0].name, "textures/x.tga");
	// The enums go into the key as their numbers, with TF_DEFAULT as 2 and TR_REPEAT as 0.
	// Renumbering an enum changes the keys. The recorded name keeps its ".tga", as it was passed.
	EXPECT_EQ(files.records[0].key, "filter=2;repeat=0;usage=2;cube=0;downsize=1;flags=0");
	EXPECT_EQ(files.records[0].c, 0u);
	EXPECT_EQ(files.records[0].d, 1u);
}

// The key is written without a formatted print; it must read as the print would have written it,
// many-digit flags included. Inside a level load nothing is loaded.
TEST_F(ImageRegistryTest, TheLevelLoadKeyReadsAsItsFormat) {
	struct keyCase_t {
		int filter, repeat, usage, cube;
		bool downSize;
		uint32_t flags;
	};
	// The third row has the largest 32-bit flags, which would read as -1 if treated as signed. The
	// fourth has zeros inside a ten-digit number, which a digit writer must not lose.
	const keyCase_t cases[] = {
	    {0, 0, 0, 0, true, 0}, {1, 5, 3, 1, false, 2}, {2, 4, 9, 2, true, 4294967295u}, {2, 2, 12, 0, false, 1000000007u},
	};
	RecordingFileSystem files;
	kaFileSystem *saved = fileSystem;
	fileSystem = &files;
	// Set directly, without BeginLevelLoad and EndLevelLoad, so nothing loads the waiting images
	// when the flag is cleared again.
	registry.insideLevelLoad = true;
	for (size_t i = 0; i < std::size(cases); i++) {
		const keyCase_t &c = cases[i];
		// Every row gets its own name. Under one shared name the second row, with cube 1 after
		// cube 0, would end in the cube map conflict error instead of a record.
		registry.ImageFromFile(("textures/key" + std::to_string(i)).c_str(), static_cast<textureFilter_t>(c.filter),
		                       static_cast<textureRepeat_t>(c.repeat), static_cast<textureUsage_t>(c.usage),
		                       static_cast<cubeFiles_t>(c.cube), c.downSize, c.flags);
	}
	registry.insideLevelLoad = false;
	fileSystem = saved;
	ASSERT_EQ(files.records.size(), std::size(cases));
	for (size_t i = 0; i < std::size(cases); i++) {
		char expected[128];
		std::snprintf(expected, sizeof(expected), "filter=%d;repeat=%d;usage=%d;cube=%d;downsize=%d;flags=%u",
		              cases[i].filter, cases[i].repeat, cases[i].usage, cases[i].cube, cases[i].downSize ? 1 : 0,
		              cases[i].flags);
		EXPECT_EQ(files.records[i].key, expected);
	}
}

void FirstGenerator(kaImage *image) {
	image->defaulted = false;
}
// What counts here is that its address differs from FirstGenerator's, since the warning is about a
// name asked for with two different generators.
void SecondGenerator(kaImage *) {}

TEST_F(ImageRegistryTest, AFunctionImageIsReusedAndAnotherGeneratorWarns) {
	Common().developer = true;
	kaImage *image = registry.ImageFromFunction("_generated#__x", FirstGenerator);
	EXPECT_STREQ(image->GetName(), "_generated");
	EXPECT_TRUE(image->referencedOutsideLevelLoad);
	// Drops what creating the image printed, so the empty output below speaks for the reuse alone.
	Common().Clear();
	EXPECT_EQ(registry.ImageFromFunction("_generated", FirstGenerator), image);
	EXPECT_EQ(Common().Output(), "");
	EXPECT_EQ(registry.ImageFromFunction("_generated", SecondGenerator), image);
	EXPECT_EQ(Common().Output(), "WARNING: reused image _generated with mixed generators\n");
	// The mixed request warns and returns the image but does not replace its generator: the first
	// one registered stays.
	EXPECT_EQ(image->generatorFunction, FirstGenerator);
}

TEST_F(ImageRegistryTest, DefaultNamesPrintDefaultedAndReturnTheDefaultSlot) {
	kaImage slot("_default");
	// Set to an image outside the registry, so the answers can be told apart from a registered
	// one, and the count of images below stays 0.
	registry.defaultImage = &slot;
	const char *names[] = {nullptr, "", "default", "_DEFAULT"};
	for (const char *name : names) {
		decls.printed.clear();
		EXPECT_EQ(registry.ImageFromFile(name, TF_DEFAULT, TR_REPEAT, TD_DEFAULT), &slot);
		EXPECT_EQ(registry.ImageHandleDeferred(name, TF_DEFAULT, TR_REPEAT, TD_DEFAULT), &slot);
		EXPECT_EQ(registry.GetImageWithParameters(name, TF_DEFAULT, TR_REPEAT, TD_DEFAULT), &slot);
		EXPECT_EQ(registry.GetImage(name), &slot);
		EXPECT_EQ(decls.printed, "DEFAULTED\nDEFAULTED\nDEFAULTED\nDEFAULTED\n") << (name ? name : "null");
	}
	EXPECT_EQ(registry.NumImages(), 0);
	// The slot is a local, and TearDown still works with the registry after it is gone, so the
	// pointer must not outlive this function.
	registry.defaultImage = nullptr;
}

// A prefix changes the usage only when TD_DEFAULT was asked for: "NewFonts/a" with TD_BUMP stays
// TD_BUMP. Downsizing depends on the name alone, so that same row still forbids it. "FONTS"
// matches without a slash, whereas "lights" needs one.
TEST(ImageNamesTest, UsageAndDownsizeByPrefix) {
	struct Case {
		const char *name;
		textureUsage_t usage;
		textureUsage_t wantUsage;
		bool wantDownSize;
	} cases[] = {
	    {"fonts/english/big", TD_DEFAULT, TD_FONT, false},  {"FONTS", TD_DEFAULT, TD_FONT, false},
	    {"newfonts/a", TD_DEFAULT, TD_FONT, false},         {"NewFonts/a", TD_BUMP, TD_BUMP, false},
	    {"lights/round", TD_DEFAULT, TD_LIGHT, true},       {"GFX/Lights/x", TD_DEFAULT, TD_LIGHT, true},
	    {"gfx/lightsx", TD_DEFAULT, TD_DEFAULT, true},      {"lights", TD_DEFAULT, TD_DEFAULT, true},
	    {"gfx/guis/white", TD_DEFAULT, TD_DEFAULT, false},  {"GFX/GUIS/a", TD_DIFFUSE, TD_DIFFUSE, false},
	    {"gfx/gui/a", TD_DEFAULT, TD_DEFAULT, true},        {"textures/fonts", TD_DEFAULT, TD_DEFAULT, true},
	    {"lights/round", TD_SPECULAR, TD_SPECULAR, true},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(R_ImageUsageForName(c.name, c.usage), c.wantUsage) << c.name;
		EXPECT_EQ(R_AllowImageDownSizeForName(c.name), c.wantDownSize) << c.name;
	}
	EXPECT_TRUE(R_AllowImageDownSizeForName(nullptr));
}

TEST(ImageNamesTest, MutableRenderImageNames) {
	const char *mutableNames[] = {
	    "_cinematic",        "_scratch",       "_accum",       "_reflectionRender",  "_refractionRender",
	    "_mirrorRender",     "_currentRender", "_originalCurrentRender", "_currentDepth", "_forwardRenderResolved",
	    "_postProcessAlbedo", "_scenePreserveDepth", "_hdrScene", "_ssao",       "_cel",
	    "_motionVector",     "_bloom",         "_hdrLum",      "_underwaterDepth",   "_shadowMap",
	    "_pointShadowMap",   "_translucentShadowMap", "_pointTranslucentShadowMap", "BlurTexture1", "DepthTexture",
	};
	for (const char *name : mutableNames) {
		EXPECT_TRUE(R_IsMutableRenderImageName(name)) << name;
		// The same names in capitals have to match too, because the comparison ignores case.
		std::string upper = name;
		for (char &c : upper) {
			c = kaStr::ToUpper(c);
		}
		EXPECT_TRUE(R_IsMutableRenderImageName(upper.c_str())) << upper;
	}
	// Prefixes hold, whole names do not extend; near misses and no name are not render images.
	EXPECT_TRUE(R_IsMutableRenderImageName("_scratchDepth"));
	for (const char *name : {"BlurTexture12", "_scratc", "scratch", "DepthTextur", "", static_cast<const char *>(nullptr)}) {
		EXPECT_FALSE(R_IsMutableRenderImageName(name)) << (name ? name : "null");
	}
	kaImage plain("textures/x");
	EXPECT_FALSE(R_IsMutableRenderImage(&plain));
	// The flag is enough by itself: the name "textures/x" did not qualify a moment earlier.
	plain.isScratch = true;
	EXPECT_TRUE(R_IsMutableRenderImage(&plain));
	EXPECT_FALSE(R_IsMutableRenderImage(nullptr));
}

// Kept outside the test because the observer is a plain function pointer and cannot carry a
// capture. It has to be cleared before each use.
std::vector<int> selections;
void RecordSelection(int unit) {
	selections.push_back(unit);
}

TEST_F(ImageRegistryTest, TrackedUnitsBindNullAndUnbindAll) {
	backEnd = rbBackEndState_t{};
	glConfig.isInitialized = false; // nothing reaches GL
	// One past the last unit that UnbindAll visits below. BindNull has to warn and leave the
	// tracked state alone, which the mark set in unit 0 shows.
	backEnd.currentTextureUnit = 8;
	backEnd.textureUnits[0].enabledTarget = 1;
	registry.BindNull();
	EXPECT_TRUE(Common().Warned("kaImageManager::BindNull: invalid tracked texture unit 8"));
	EXPECT_EQ(backEnd.textureUnits[0].enabledTarget, 1);

	backEnd.currentTextureUnit = 3;
	for (trackedTextureUnit &unit : backEnd.textureUnits) {
		unit.enabledTarget = 2;
	}
	selections.clear();
	glSelectTextureNoClientObserver = RecordSelection;
	registry.UnbindAll();
	glSelectTextureNoClientObserver = nullptr;
	// Units 1 to 7 are selected in rising order, including 3, which was current at the start. The
	// list ends at 7 although unit 3 is current again afterwards, so that return does not pass
	// through the observer.
	EXPECT_EQ(selections, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
	EXPECT_EQ(backEnd.currentTextureUnit, 3);
	// Unit 0 is left out of the unbinding and keeps its target of 2.
	EXPECT_EQ(backEnd.textureUnits[0].enabledTarget, 2);
	for (int unit = 1; unit < MAX_TRACKED_TEXTURE_UNITS; unit++) {
		EXPECT_EQ(backEnd.textureUnits[unit].enabledTarget, 0) << unit;
	}
	// The fixture does not save backEnd, so the test resets it itself to keep these units from
	// reaching later tests.
	backEnd = rbBackEndState_t{};
}

TEST_F(ImageRegistryTest, AllocAndGetFromTwoThreads) {
	std::thread writer([&] {
		for (int i = 0; i < 2000; i++) {
			registry.AllocImage(("textures/t" + std::to_string(i)).c_str());
		}
	});
	// Once an image is found it stays findable while the table grows under it.
	bool lost = false;
	// Misses before the first find are expected, as the writer may not have started. A miss after
	// it is the failure, which is why lost is worked out before seen is updated.
	bool seen = false;
	for (int i = 0; i < 4000; i++) {
		const bool found = registry.GetImage("textures/t0") != nullptr;
		lost = lost || (seen && !found);
		seen = seen || found;
	}
	// Joined before the counts are read, so all 2000 images are in, and before any check can leave
	// the function with the thread still running.
	writer.join();
	EXPECT_FALSE(lost);
	EXPECT_EQ(registry.NumImages(), 2000);
	EXPECT_NE(registry.GetImage("textures/t1999"), nullptr);
}

TEST_F(ImageRegistryTest, ChainsStayShortAsImagesGrow) {
	// Names alike but for a number, as a level's textures are; a 10-bit hash over 1024 heads gave
	// each chain ten of them or more.
	const int n = 10000;
	std::vector<kaImage *> made;
	for (int i = 0; i < n; i++) {
		made.push_back(registry.AllocImage(("textures/base/wall_" + std::to_string(i)).c_str()));
		if (i == 5) {
			// Two images of one name (other parameters): the later one answers, before and after the
			// heads grow.
			made.push_back(registry.AllocImage("textures/base/wall_5"));
		}
	}
	ASSERT_EQ(registry.NumImages(), n + 1);
	// With 10001 images this asks for at least 5000 heads, or about two images per chain on
	// average. The limit on the longest chain below leaves room for uneven hashing.
	EXPECT_GE(registry.imageHash.GetHashSize(), n / 2);
	int longest = 0;
	for (int b = 0; b < registry.imageHash.GetHashSize(); b++) {
		int length = 0;
		for (int i = registry.imageHash.FirstInBucket(b); i != -1; i = registry.imageHash.NextInChain(i)) {
			length++;
		}
		longest = std::max(longest, length);
	}
	EXPECT_LE(longest, 12);
	// The listing keeps creation order; every name is found in any of its spellings.
	for (int i = 0; i < registry.NumImages(); i++) {
		ASSERT_EQ(registry.ImageByIndex(i), made[static_cast<size_t>(i)]) << i;
	}
	// The first "wall_5" is made[5] and the second made[6]; the lookup by name gives the later
	// one.
	EXPECT_EQ(registry.GetImage("textures/base/wall_5"), made[6]);
	for (int i : {0, 1, 2047, 2048, 4097, 9999}) {
		// The extra "wall_5" moves every later image up by one, so "wall_2047" is made[2048],
		// while 0 and 1 keep their places.
		const kaImage *expected = made[static_cast<size_t>(i > 5 ? i + 1 : i)];
		const std::string number = std::to_string(i);
		EXPECT_EQ(registry.GetImage(("textures/base/wall_" + number).c_str()), expected) << i;
		EXPECT_EQ(registry.GetImage(("Textures\\Base\\WALL_" + number + ".tga").c_str()), expected) << i;
	}
	EXPECT_EQ(registry.GetImage("textures/base/wall_10000"), nullptr);
}

TEST_F(ImageRegistryTest, ShutdownDeletesImagesAndPurgeKeepsThem) {
	// The recording storage is the process's: textures of other registries may be in it.
	const int othersLive = R_RecordingImageStorage().LiveTextures();
	kaImage *image = registry.ImageFromFile("textures/kept", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	ASSERT_NE(image->texnum, -1);
	registry.PurgeAllImages();
	EXPECT_EQ(image->texnum, -1);
	// Purging releases the texture but keeps the entry, so pointers held elsewhere stay good and
	// the name still finds the same image.
	EXPECT_EQ(registry.GetImage("textures/kept"), image);
	EXPECT_EQ(R_RecordingImageStorage().LiveTextures(), othersLive);
	// The pointer in image is not used past this point, because the registry no longer holds what
	// it refers to.
	registry.Shutdown();
	EXPECT_TRUE(registry.IsEmpty());
	EXPECT_EQ(registry.GetImage("textures/kept"), nullptr);
	// Usable again after a shutdown, as a restarted renderer does.
	EXPECT_NE(registry.ImageFromFile("textures/kept", TF_DEFAULT, TR_REPEAT, TD_DEFAULT), nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
