// Prepared image recoveries on Mesa's llvmpipe with the device up: over an inventory of DDS file
// images a warm preparation stages both directions, its records decode to the live inventory, the
// target direction runs through the checked restart with every image borrowed from the staged
// pixels, and the receipt releases it; a fresh process prepares the original direction cold from
// its record and restores the original reduction. The demo data, whose registry holds generated
// images, cannot be prepared. Each scenario runs in a child, so its context is its own.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystemLocal.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "platform/RenderWindowServices.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageTestFiles.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/policy/ImageRecoveryRecord.h"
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

// Exercises preparing, capturing, executing and releasing an image recovery through the renderer's
// entry points. The parent tests only spawn ImageRecoveryChild.Run with a scenario name in the
// environment; that child builds a RecoveryScope, brings up a hidden window and runs the matching
// scenario. A lease ties the steps together: Prepare or PrepareCold fills it, Capture reads
// records under it, Execute restarts the display with it, and Release ends it with the receipt
// that Execute returned. The warm child writes its direction 1 record to a path that the cold
// child reads, so warm has to run first.
renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::imagePolicy::BoundaryCopy;
namespace ip = velmor::imagePolicy;
namespace rec = velmor::imageRecovery;

// Doubles as the marker of a child process: with it unset the child test skips, and with it set
// the parent tests skip.
const char recoveryScenarioVariable[] = "VELMOR_IMAGE_RECOVERY_SCENARIO";
// Path of the record file. The warm scenario writes there when it is set, while the cold scenario
// fails without it.
const char recoveryRecordVariable[] = "VELMOR_IMAGE_RECOVERY_RECORD";
// Decode gets this same id when a test reads a record back, so preparation and decoding have to
// agree on it.
const char attemptId[] = "0123456789abcdef0123456789abcdef";

// The materials the render system always parses, declared over DDS images only (in files that
// shadow the demo's of the same name), so that every image and material of the inventory has
// portable content.
std::string MaterialText(std::initializer_list<const char *> names) {
	// One material per name, each with a single additive stage over moss. Since moss is written to
	// disk as DDS, these materials bring in no image that lacks a file.
	std::string text;
	for (const char *name : names) {
		text += std::string(name) + "\n{\n\t{\n\t\tblend add\n\t\tmap textures/recovery/moss\n\t}\n}\n";
	}
	return text;
}

// Outcome of one recovery call. The wrappers fill the detail buffer with "stale" beforehand, so an
// empty detail after a success shows that the callee cleared the buffer and did not merely leave
// it alone.
struct Call {
	bool ok = false;
	std::string detail;
};

// Test data and cvars for one scenario. Both are in place before Start(), so the render system
// finds the shadowing material files and the reduction limit when it first loads anything.
class RecoveryScope : public displaytest::RenderSystemScope {
public:
	RecoveryScope(FakeCommon &common, bool fileImagesOnly, const std::string &materials)
	    : RenderSystemScope(common, "image-recovery"), onlyFiles(fileImagesOnly) {
		cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 1);
		cvarSystem->SetCVarInteger("image_downSize", 1);
		// With the limit at 64 the 64x64 rock keeps its size, and a target limit of 32 halves it.
		// Moss is 32x32 and fits both limits, so rock is the image that shows which policy is in
		// force.
		cvarSystem->SetCVarInteger("image_downSizeLimit", 64);
		tmp.Write("save/basevlq/dds/textures/recovery/rock.dds", imagetest::Dxt1Dds(64, 64, 3));
		tmp.Write("save/basevlq/dds/textures/recovery/moss.dds", imagetest::Dxt1Dds(32, 32, 9));
		// The demo scenario skips these files and so keeps the demo's own declarations, which is
		// what makes its preparation fail.
		if (fileImagesOnly) {
			tmp.Write("save/basevlq/dds/gfx/lights/round.dds", imagetest::Dxt1Dds(16, 16, 5));
			tmp.Write("save/basevlq/materials/default.mtr", MaterialText({"_default"}));
			tmp.Write("save/basevlq/materials/lights.mtr",
			          MaterialText({"lights/defaultPointLight", "lights/defaultProjectedLight"}));
			// The caller's extra declarations go at the end of this file; the stub scenario adds
			// its unresolved material this way.
			tmp.Write("save/basevlq/materials/recovery.mtr",
			          MaterialText({"gfx/lights/flashlight", "gfx/wipes/fade", "gfx/wipes/fade_blend"}) + materials);
		}
		// Only the cache scenario loads this one. It has a TGA and no DDS, so its second load can
		// come from the generated image cache, which the next cvar lets the first load write.
		tmp.Write("save/basevlq/textures/recovery/wall.tga", imagetest::Tga(32, 16, imagetest::Pattern(32, 16, 200)));
		cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
		cvarSystem->SetCVarInteger("image_useCompression", 0);
		// A static of the image manager, so it outlives this object unless the destructor resets
		// it. It has to be set before Start().
		kaImageManager::skipIntrinsicImagesForTest = fileImagesOnly;
		// The console's sheet rasterised from the demo's face is a procedural image, which portable
		// recovery does not rebuild: the console keeps its authored sheet here.
		if (fileImagesOnly) {
			cvarSystem->SetCVarBool("r_useTrueTypeFonts", false);
		}
		Start();
	}
	~RecoveryScope() { kaImageManager::skipIntrinsicImagesForTest = false; }

	// Opens the window, then loads what the scenario needs: the demo map between the level load
	// calls, or the two DDS images. It has to run before a preparation, and rock and moss are
	// valid only after the second branch.
	void BringUp() {
		char detail[256] = {};
		renderWindowRequest_s request = HiddenRequest(640, 480, 0);
		ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << fake.Output();
		if (!onlyFiles) {
			tr.BeginLevelLoad();
			world = tr.AllocRenderWorld();
			ASSERT_TRUE(world->InitFromMap("maps/demo")) << fake.Output();
			tr.EndLevelLoad();
			return;
		}
		rock = globalImages->ImageFromFile("textures/recovery/rock", TF_DEFAULT, TR_REPEAT, TD_DIFFUSE);
		moss = globalImages->ImageFromFile("textures/recovery/moss", TF_DEFAULT, TR_REPEAT, TD_DIFFUSE);
		ASSERT_TRUE(rock->IsLoaded() && moss->IsLoaded()) << fake.Output();
	}

	// What the registry and the declarations hold, for a failure's message.
	std::string Inventory() const {
		std::string text;
		for (int i = 0; i < globalImages->NumImages(); i++) {
			const kaImage *image = globalImages->ImageByIndex(i);
			text += std::string("image ") + image->GetName() + (image->IsLoaded() ? " loaded" : "") +
			        (image->generatorFunction != nullptr ? " generated" : "") + (image->defaulted ? " defaulted" : "") +
			        "\n";
		}
		for (int i = 0; i < declManager->GetNumDecls(DECL_MATERIAL); i++) {
			const kaMaterial *material = declManager->MaterialByIndex(i, false);
			text += std::string("material ") + material->GetName() + " state " +
			        std::to_string(static_cast<int>(material->GetState())) + " " + material->GetFileName() + "\n";
		}
		return text;
	}

	// Picks the branch BringUp takes; the constructor always overwrites the default.
	bool onlyFiles = true;
	// Both pointers are borrowed from the image manager and never freed here. They stay null in
	// the demo scenario, so RockWidth and ExpectRecordDescribes must not be used there.
	kaImage *rock = nullptr;
	kaImage *moss = nullptr;
};

// Prepares from the live state towards the target policy and fills the lease. The policy is copied
// into the global struct type first, because the entry point takes that type and not the
// namespaced one. PrepareCold passes the same 7, 11 and attemptId.
Call Prepare(const ip::renderImagePolicy_t &target, ::renderImageRecoveryLease_t &lease) {
	const ::renderImagePolicy_t boundary = BoundaryCopy<::renderImagePolicy_t>(target);
	char detail[256] = "stale";
	Call call;
	call.ok = R_PrepareImagePolicyRecovery(7, 11, attemptId, &boundary, &lease, detail, sizeof(detail));
	call.detail = detail;
	return call;
}

// Prepares from a record's bytes in place of a target policy, and for one direction only. The
// record travels as pointer and length, since it is binary and may hold zero bytes.
Call PrepareCold(uint32_t direction, const std::string &record, ::renderImageRecoveryLease_t &lease) {
	char detail[256] = "stale";
	Call call;
	call.ok = R_PrepareColdImagePolicyRecovery(7, 11, attemptId, direction, record.data(),
	                                           static_cast<uint32_t>(record.size()), &lease, detail, sizeof(detail));
	call.detail = detail;
	return call;
}

// Captures one direction's record into a buffer of the given capacity. The buffer has one byte
// more than the callee is told about, so its pointer is valid even for a capacity of 0. On failure
// the reported length is ignored and out ends up empty.
Call Capture(const ::renderImageRecoveryLease_t &lease, uint32_t direction, uint32_t capacity, std::string &out) {
	std::vector<char> buffer(capacity + 1, '\0');
	uint32_t length = 0;
	char detail[256] = "stale";
	Call call;
	call.ok = R_CaptureImagePolicyRecovery(&lease, direction, buffer.data(), capacity, &length, detail, sizeof(detail));
	call.detail = detail;
	out.assign(buffer.data(), call.ok ? length : 0);
	return call;
}

// Gives up a preparation that has not been executed. It succeeds in the cache scenario, where the
// cvars have not moved since the preparation, and is refused in the warm one once they have.
Call Cancel(const ::renderImageRecoveryLease_t &lease) {
	char detail[256] = "stale";
	Call call;
	call.ok = R_CancelPreparedImagePolicyRecovery(&lease, detail, sizeof(detail));
	call.detail = detail;
	return call;
}

// Hands back the receipt that Execute produced. The caller supplies it so that a test can also
// offer an altered copy.
Call Release(const ::renderImageRecoveryLease_t &lease, uint32_t direction, const ip::renderImagePolicyResult_t &receipt) {
	const ::renderImagePolicyResult_t boundary = BoundaryCopy<::renderImagePolicyResult_t>(receipt);
	char detail[256] = "stale";
	Call call;
	call.ok = R_ReleaseCompletedImagePolicyRecovery(&lease, direction, &boundary, detail, sizeof(detail));
	call.detail = detail;
	return call;
}

// Runs the checked restart for one direction of the lease. The receipt is overwritten on failure
// too, so only the one from a successful call is worth releasing with.
Call Execute(const ::renderImageRecoveryLease_t &lease, uint32_t direction, ip::renderImagePolicyResult_t &receipt) {
	ip::renderImagePolicyRequest_t request{};
	request.display = HiddenRequest(640, 480, 0);
	// The request carries the policy the cvars hold now, not the one that was prepared. A scenario
	// therefore calls SetPolicy with the direction's policy before it executes.
	request.policy = ip::ReadPolicy();
	request.lease = BoundaryCopy<ip::renderImageRecoveryLease_t>(lease);
	request.direction = direction;
	const ::renderImagePolicyRequest_t boundary = BoundaryCopy<::renderImagePolicyRequest_t>(request);
	::renderImagePolicyResult_t result{};
	char detail[256] = "stale";
	Call call;
	call.ok = R_TryImagePolicyRestart(&boundary, &result, detail, sizeof(detail));
	call.detail = detail;
	receipt = BoundaryCopy<ip::renderImagePolicyResult_t>(result);
	return call;
}

// Writes back three of the policy's fields, the ones RecoveryScope sets. The specular, bump and
// high quality fields are left alone, so a scenario that changes those has to extend this.
void SetPolicy(const ip::renderImagePolicy_t &policy) {
	cvarSystem->SetCVarInteger("image_downSize", static_cast<int>(policy.downSize));
	cvarSystem->SetCVarInteger("image_downSizeLimit", static_cast<int>(policy.downSizeLimit));
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", static_cast<int>(policy.usePrecompressedTextures));
}

// Finds an image by exact name, or returns null. The result points into data, so the decoded
// record must stay alive while it is used.
const rec::Image *Entry(const rec::Data &data, const char *name) {
	for (const rec::Image &image : data.images) {
		if (image.name == name) {
			return &image;
		}
	}
	return nullptr;
}

// The record decodes (here and, when present, by the Python oracle) to the live inventory.
void ExpectRecordDescribes(RecoveryScope &scope, const std::string &record, uint32_t direction,
                           const ip::renderImagePolicy_t &policy) {
	rec::Record decoded;
	std::string error;
	ASSERT_TRUE(rec::Decode(record, direction, attemptId, decoded, error)) << error;
	const rec::Data &data = *decoded.Get();
	EXPECT_TRUE(ip::SamePolicy(data.policy, policy));
	// Equal counts show that the record covers the whole registry and every declared material, not
	// just the two images looked up below.
	ASSERT_EQ(data.images.size(), static_cast<size_t>(globalImages->NumImages()));
	ASSERT_EQ(data.materials.size(), static_cast<size_t>(declManager->GetNumDecls(DECL_MATERIAL)));
	for (const kaImage *image : {scope.rock, scope.moss}) {
		const rec::Image *entry = Entry(data, image->GetName());
		ASSERT_NE(entry, nullptr) << image->GetName();
		EXPECT_TRUE(entry->loaded);
		// An image read from its DDS file is recorded with source 1; the cache scenario finds 2
		// for one that came from the generated cache.
		EXPECT_EQ(entry->content.source, 1u);
		EXPECT_STREQ(entry->content.file.path, (std::string("dds/") + image->GetName() + ".dds").c_str());
	}
	const std::string oracle = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/images/recovery_record.py";
	if (!std::filesystem::exists(oracle)) {
		return;
	}
	std::string hex;
	// Iterating as unsigned char keeps the shift from going negative for bytes above 127: 0xB7
	// gives 11 and 7, written as "b7".
	for (const unsigned char c : record) {
		static const char digits[] = "0123456789abcdef";
		hex += digits[c >> 4];
		hex += digits[c & 15];
	}
	const std::string path = scope.tmp.Path() + "/record-" + std::to_string(direction);
	// The temporary stream is closed at the end of this statement, so the file is complete before
	// the oracle opens it. The direction in its name keeps the two records of one scenario apart.
	std::ofstream(path) << direction << " " << attemptId << " " << hex << "\n";
	const CommandResult run =
	    RunCommand("/usr/bin/python3 " + ShellQuote(oracle) + " decode " + ShellQuote(path) + " 2>&1");
	EXPECT_EQ(run.status, 0) << run.out;
	const std::string expectedPolicy = "policy " + std::to_string(policy.downSize) + " " +
	                                   std::to_string(policy.downSizeLimit) + " " +
	                                   std::to_string(policy.downSizeSpecular) + " " +
	                                   std::to_string(policy.downSizeSpecularLimit) + " " +
	                                   std::to_string(policy.downSizeBump) + " " +
	                                   std::to_string(policy.downSizeBumpLimit) + " " +
	                                   std::to_string(policy.usePrecompressedTextures) + " " +
	                                   std::to_string(policy.ignoreHighQuality) + "\n";
	EXPECT_NE(run.out.find(expectedPolicy), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("error"), std::string::npos) << run.out;
	size_t images = 0;
	// The leading newline restricts the count to lines that start with "image ", and searching on
	// from at + 1 moves past each hit.
	for (size_t at = run.out.find("\nimage "); at != std::string::npos; at = run.out.find("\nimage ", at + 1)) {
		images++;
	}
	EXPECT_EQ(images, data.images.size()) << run.out;
	for (const kaImage *image : {scope.rock, scope.moss}) {
		std::string nameHex;
		for (const unsigned char c : std::string(image->GetName())) {
			static const char digits[] = "0123456789abcdef";
			nameHex += digits[c >> 4];
			nameHex += digits[c & 15];
		}
		// The oracle prints names in hex. The space after the digits stops a longer name that
		// merely begins with this one from matching.
		EXPECT_NE(run.out.find("image " + nameHex + " "), std::string::npos) << image->GetName() << "\n" << run.out;
	}
}

// Shows which limit the live texture was loaded under: 64 for the original policy, 32 for the
// target.
int RockWidth(const RecoveryScope &scope) {
	return scope.rock->opts.width;
}

// Walks one lease through its whole life and checks the refusals on the way. Direction 1 stands
// for the policy in force at preparation, direction 2 for the target. The refusals come before the
// calls that succeed on the same lease, which shows that a refused call does not use the lease up.
void WarmScenario(RecoveryScope &scope) {
	scope.BringUp();
	const ip::renderImagePolicy_t original = ip::ReadPolicy();
	ASSERT_EQ(RockWidth(scope), 64);
	ip::renderImagePolicy_t target = original;
	// Only the size limit differs, so the same source files serve both directions.
	target.downSizeLimit = 32;

	// A target that changes the source selection is refused and leaves no preparation.
	ip::renderImagePolicy_t sources = original;
	sources.usePrecompressedTextures = 2;
	::renderImageRecoveryLease_t lease{};
	Call call = Prepare(sources, lease);
	EXPECT_FALSE(call.ok);
	EXPECT_EQ(call.detail, "Portable preparation cannot yet change material quality or source-selection policy");

	call = Prepare(target, lease);
	ASSERT_TRUE(call.ok) << call.detail << "\n" << scope.Inventory() << scope.fake.Output();
	EXPECT_EQ(call.detail, "");
	EXPECT_NE(lease.words[2], 0u);
	::renderImageRecoveryLease_t second{};
	// The first preparation is still held, so a second one is refused, even for the same target.
	call = Prepare(target, second);
	EXPECT_EQ(call.detail, "Image recovery preparation requires an idle fresh owner lifetime");

	// Capture: the exact room, one byte short (the preparation stays usable), both directions.
	std::string records[2];
	ASSERT_TRUE(Capture(lease, 1, 2000000, records[0]).ok);
	std::string shortOut;
	call = Capture(lease, 1, static_cast<uint32_t>(records[0].size() - 1), shortOut);
	EXPECT_EQ(call.detail, "Image capture buffer is too small");
	std::string again;
	ASSERT_TRUE(Capture(lease, 1, static_cast<uint32_t>(records[0].size()), again).ok);
	// Capturing twice gives identical bytes, so a capture neither consumes nor alters what was
	// staged.
	EXPECT_EQ(again, records[0]);
	ASSERT_TRUE(Capture(lease, 2, 2000000, records[1]).ok);
	ExpectRecordDescribes(scope, records[0], 1, original);
	ExpectRecordDescribes(scope, records[1], 2, target);
	{
		rec::Record decoded;
		std::string error;
		ASSERT_TRUE(rec::Decode(records[1], 2, attemptId, decoded, error));
		const rec::Image *rock = Entry(*decoded.Get(), scope.rock->GetName());
		ASSERT_NE(rock, nullptr);
		EXPECT_EQ(rock->content.reduction.width, 32); // restaged at the target's reduction
		EXPECT_EQ(rock->content.reductionPolicy.limit, 32u);
		const rec::Image *moss = Entry(*decoded.Get(), scope.moss->GetName());
		ASSERT_NE(moss, nullptr);
		EXPECT_EQ(moss->content.reduction.width, 32);
	}
	const std::string recordPath = std::getenv(recoveryRecordVariable) != nullptr ? std::getenv(recoveryRecordVariable) : "";
	if (!recordPath.empty()) {
		// Written before the cvars change and the restart runs, as a process that died in the
		// middle of the restart would have left it for its successor.
		std::ofstream(recordPath, std::ios::binary) << records[0];
	}

	// The cvars at the target: the preparation can no longer be cancelled, only executed.
	SetPolicy(target);
	call = Cancel(lease);
	EXPECT_EQ(call.detail, "Image cancellation lease changed");
	ip::renderImagePolicyResult_t receipt{};
	// A direction the lease does not name, or another lease, is refused before anything is torn down.
	::renderImageRecoveryLease_t other = lease;
	// Changing a single word is enough to make this a different lease. The original is untouched
	// and still executes below.
	other.words[2]++;
	call = Execute(other, 2, receipt);
	EXPECT_EQ(call.detail, "Prepared image recovery ownership or direction changed");
	call = Execute(lease, 2, receipt);
	ASSERT_TRUE(call.ok) << call.detail << "\n" << scope.fake.Output();
	EXPECT_EQ(RockWidth(scope), 32);
	EXPECT_EQ(scope.moss->opts.width, 32);
	imagePortableContent_t content;
	// Asks the live image and not the record, so this proves that the restart really put the
	// reduced pixels in place.
	ASSERT_TRUE(scope.rock->GetPortableContent(content));
	EXPECT_EQ(content.reduction.width, 32);
	EXPECT_EQ(scope.rock->loadedSourceName, "dds/textures/recovery/rock.dds");

	// Only the receipt as given releases it; the captures end with the execution.
	std::string afterRun;
	EXPECT_EQ(Capture(lease, 1, 2000000, afterRun).detail, "Image capture lease is stale");
	EXPECT_EQ(Cancel(lease).detail, "Image cancellation lease changed");
	ip::renderImagePolicyResult_t changed = receipt;
	// Flips one bit of the copy at byte 20. The unmodified receipt is kept for the release that
	// has to succeed.
	reinterpret_cast<uint8_t *>(&changed)[20] ^= 1;
	EXPECT_EQ(Release(lease, 2, changed).detail, "Completed image release receipt is stale");
	EXPECT_EQ(Release(lease, 1, receipt).detail, "Completed image release ownership changed");
	call = Release(lease, 2, receipt);
	ASSERT_TRUE(call.ok) << call.detail;
	EXPECT_EQ(Release(lease, 2, receipt).detail, "Completed image release ownership changed");

	// Resource work between preparation and capture ends the lease.
	call = Prepare(original, lease);
	ASSERT_TRUE(call.ok) << call.detail;
	scope.moss->PurgeImage();
	EXPECT_EQ(Capture(lease, 1, 2000000, afterRun).detail, "Image capture lease is stale");
	EXPECT_EQ(Cancel(lease).detail, "Image cancellation lease changed");
}

// Plays the process that starts after a crash: it has only the record file and the target's cvars,
// and has to get back to the original policy.
void ColdScenario(RecoveryScope &scope) {
	const char *path = std::getenv(recoveryRecordVariable);
	ASSERT_NE(path, nullptr);
	std::ifstream in(path, std::ios::binary);
	// The extra parentheses around the first iterator keep this from being parsed as a function
	// declaration.
	const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GT(record.size(), 144u);
	// The process after the crash runs under the target; the record names the original.
	const ip::renderImagePolicy_t original = ip::ReadPolicy();
	ip::renderImagePolicy_t target = original;
	target.downSizeLimit = 32;
	// Set before BringUp, so rock is loaded at 32 from the start. The original policy was read
	// just above, while the scope's limit of 64 still stood.
	SetPolicy(target);
	scope.BringUp();
	ASSERT_EQ(RockWidth(scope), 32);

	::renderImageRecoveryLease_t lease{};
	std::string damaged = record;
	damaged.back() ^= 0x40;
	EXPECT_EQ(PrepareCold(1, damaged, lease).detail, "Invalid cold image recovery record");
	// The record was captured for direction 1, so intact bytes offered as direction 2 are refused
	// just like damaged ones.
	EXPECT_EQ(PrepareCold(2, record, lease).detail, "Invalid cold image recovery record");
	// A source that grew past 64 MiB since its record was written is refused before it is read.
	const std::string moss = "save/basevlq/dds/textures/recovery/moss.dds";
	scope.tmp.Write(moss, imagetest::Dxt1Dds(32, 32, 9) + std::string(64u << 20, '\0'));
	EXPECT_EQ(PrepareCold(1, record, lease).detail, "Prepared image CPU storage exceeds its bound");
	// Puts back the file as RecoveryScope wrote it, so that the record describes it again. The
	// preparation that follows also shows that the three refusals left nothing held.
	scope.tmp.Write(moss, imagetest::Dxt1Dds(32, 32, 9));
	Call call = PrepareCold(1, record, lease);
	ASSERT_TRUE(call.ok) << call.detail << "\n" << scope.Inventory() << scope.fake.Output();
	std::string captured;
	ASSERT_TRUE(Capture(lease, 1, 2000000, captured).ok);
	// The fresh process arrives at the same bytes the warm one wrote. The warm scenario prepared
	// two directions, but a cold preparation holds only the one it was asked for.
	EXPECT_EQ(captured, record);
	EXPECT_EQ(Capture(lease, 2, 2000000, captured).detail, "Image capture lease is stale");

	// Execute sends the live policy, which therefore has to be the original before direction 1 can
	// run.
	SetPolicy(original);
	ip::renderImagePolicyResult_t receipt{};
	call = Execute(lease, 2, receipt);
	EXPECT_EQ(call.detail, "Prepared image recovery ownership or direction changed");
	call = Execute(lease, 1, receipt);
	ASSERT_TRUE(call.ok) << call.detail << "\n" << scope.fake.Output();
	EXPECT_EQ(RockWidth(scope), 64);
	call = Release(lease, 1, receipt);
	EXPECT_TRUE(call.ok) << call.detail;
}

// An image from the warm generated image cache: its exact pixels stand only for the policy they
// were made under.
void CacheScenario(RecoveryScope &scope) {
	scope.BringUp();
	kaImage *wall = globalImages->ImageFromFile("textures/recovery/wall", TF_DEFAULT, TR_REPEAT, TD_DIFFUSE);
	ASSERT_TRUE(wall->IsLoaded());
	// The first load came from the TGA and wrote the generated file; purging and loading again is
	// what makes the pixels come from the cache.
	wall->PurgeImage();
	wall->ActuallyLoadImage();
	ASSERT_TRUE(wall->loadedFromGeneratedCache) << scope.fake.Output();
	const ip::renderImagePolicy_t original = ip::ReadPolicy();
	ip::renderImagePolicy_t target = original;
	target.downSizeLimit = 32;
	::renderImageRecoveryLease_t lease{};
	EXPECT_EQ(Prepare(target, lease).detail, "Cache pixels cannot authorize a different source policy");
	// With the target equal to the live policy nothing has to be reduced again, so the cached
	// pixels can stand for both directions.
	const Call call = Prepare(original, lease);
	ASSERT_TRUE(call.ok) << call.detail << "\n" << scope.Inventory();
	rec::Record decoded;
	std::string record;
	std::string error;
	ASSERT_TRUE(Capture(lease, 2, 2000000, record).ok);
	ASSERT_TRUE(rec::Decode(record, 2, attemptId, decoded, error)) << error;
	const rec::Image *entry = Entry(*decoded.Get(), wall->GetName());
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(entry->content.source, 2u);
	EXPECT_TRUE(Cancel(lease).ok);
}

// A stub the declarations could not resolve fails the preparation's preflight.
void StubScenario(RecoveryScope &scope) {
	scope.BringUp();
	// The scope declared this name with a stub body. Looking it up puts the unresolved material in
	// front of the preflight.
	declManager->FindMaterial("textures/recovery/stubbed");
	::renderImageRecoveryLease_t lease{};
	const Call call = Prepare(ip::ReadPolicy(), lease);
	EXPECT_EQ(call.detail, "Image recovery preflight or completion failed") << scope.Inventory();
}

// The demo's registry always holds generated and scratch images and defaulted materials.
void DemoScenario(RecoveryScope &scope) {
	scope.BringUp();
	::renderImageRecoveryLease_t lease{};
	// The second round has to fail with the same message. If the first had left a preparation
	// behind, the refusal would be the one about an idle owner.
	for (int i = 0; i < 2; i++) {
		const Call call = Prepare(ip::ReadPolicy(), lease);
		EXPECT_FALSE(call.ok);
		EXPECT_EQ(call.detail,
		          "Portable image recovery does not yet reconstruct default, procedural, scratch or persistent cohorts");
	}
	std::string out;
	EXPECT_EQ(Capture(lease, 1, 2000000, out).detail, "Image capture lease is stale");
}

} // namespace

// Entry point of the child process. Engine errors arrive as exceptions and are turned into test
// failures with the captured log, so the parent can show why a scenario died.
TEST(ImageRecoveryChild, Run) {
	const char *scenario = std::getenv(recoveryScenarioVariable);
	if (scenario == nullptr) {
		GTEST_SKIP() << "runs only as the child of the image recovery tests";
	}
	const std::string name = scenario;
	ScopedFakeCommon common;
	try {
		// All scenarios but the demo run on DDS images alone, and only the stub scenario gets an
		// extra material.
		RecoveryScope scope(common.fake, name != "demo",
		                    name == "stub" ? "textures/recovery/stubbed\n{ stub: 10 20 }\n" : "");
		if (name == "warm") {
			WarmScenario(scope);
		} else if (name == "cold") {
			ColdScenario(scope);
		} else if (name == "stub") {
			StubScenario(scope);
		} else if (name == "cache") {
			CacheScenario(scope);
		} else if (name == "demo") {
			DemoScenario(scope);
		} else {
			// A mistyped name has to fail, or the parent would take a child that checked nothing
			// for a success.
			FAIL() << "unknown scenario " << name;
		}
	} catch (const kaException &error) {
		FAIL() << "error: " << error.GetError() << "\n" << common.fake.Output();
	} catch (const kaFatalErrorForTest &) {
		FAIL() << "fatal error: " << (common.fake.fatalErrors.empty() ? "" : common.fake.fatalErrors.back()) << "\n"
		       << common.fake.Output();
	}
}

TEST(ImageRecovery, AWarmPreparationStagesCapturesExecutesAndReleasesAndAColdOneRestoresTheOriginal) {
	if (std::getenv(recoveryScenarioVariable) != nullptr) {
		GTEST_SKIP();
	}
	// Declared in the parent so that the directory outlives both children; the record in it is
	// their only link.
	ScopedTempDir tmp("image-recovery-record");
	const std::string path = tmp.Path() + "/direction-1.rec";
	const std::string environment = std::string(recoveryRecordVariable) + "=" + ShellQuote(path);
	displaytest::RunChildTest(recoveryScenarioVariable, "warm", "ImageRecoveryChild.Run", environment);
	// Stops here if the warm child left no record, since the cold child would then fail for a
	// reason that hides the real one.
	ASSERT_TRUE(std::filesystem::exists(path));
	displaytest::RunChildTest(recoveryScenarioVariable, "cold", "ImageRecoveryChild.Run", environment);
}

TEST(ImageRecovery, CachedPixelsArePreparedOnlyUnderTheirOwnPolicy) {
	if (std::getenv(recoveryScenarioVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(recoveryScenarioVariable, "cache", "ImageRecoveryChild.Run");
}

TEST(ImageRecovery, AStubMaterialFailsThePreparationsPreflight) {
	if (std::getenv(recoveryScenarioVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(recoveryScenarioVariable, "stub", "ImageRecoveryChild.Run");
}

TEST(ImageRecovery, TheDemoDataCannotBePreparedAsItIs) {
	if (std::getenv(recoveryScenarioVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(recoveryScenarioVariable, "demo", "ImageRecoveryChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
