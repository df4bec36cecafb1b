// Prepared image recoveries without a device: the entry points' refusals, a preparation that the
// null device cannot complete, a restart naming a preparation it does not own, the teardown's mark,
// and the borrowing of staged content in a hand-driven execution.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "renderer/codecs/BinaryImage.h"
#include "renderer/images/Image.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/memory/RenderHeap.h"
#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace ip = velmor::imagePolicy;
namespace rec = velmor::imageRecovery;

// Thirty-two lower-case hex digits, the form the entry point accepts; the refusal rows below vary
// it by one digit fewer (31), one more (33) and upper case.
const char attemptId[] = "00112233445566778899aabbccddeeff";

// Recovery state behind ip::State() outlives a single test, so it is cleared both before and after
// each one. Prepare and Execute expect the call to fail and return its detail text, which lets a
// test tell one refusal from another; Publish installs a preparation by hand, since none can be
// completed here.
class ImageRecoveryTest : public LibTest {
protected:
	void SetUp() override {
		// The preflight reads the renderer's cvars and counts the materials: register the cvars and
		// give it an empty declaration manager, so that every preparation takes the same path
		// whichever suites ran before in this process.
		if (kaLib::cvarSystem == nullptr) {
			kaLib::cvarSystem = cvarSystem;
		}
		kaCVar::RegisterStaticVars();
		// Saved before the assertion below can fail, because TearDown still runs after a fatal
		// failure in SetUp and must have the right pointer to put back.
		savedDecls = declManager;
		declManager = &decls;
		// Makes the test's own thread the renderer thread. The cases that start a std::thread rely
		// on this to be refused for their thread alone.
		ASSERT_TRUE(R_ImagePolicyBindRendererThread());
		ip::State().recoveryInvalidated = false;
		ip::State().recovery.reset();
		ip::State().preparedRecovery.reset();
	}
	void TearDown() override {
		ip::State().recoveryInvalidated = false;
		ip::State().recovery.reset();
		ip::State().preparedRecovery.reset();
		// decls is a member and dies with the fixture, so leaving declManager on it would give the
		// next suite a dangling pointer.
		declManager = savedDecls;
	}
	NullDeclManager decls;
	kaDeclManager *savedDecls = nullptr;
	// A null target or withLease = false passes a null pointer on to the entry point, which is how
	// the missing-argument rows are produced.
	static std::string Prepare(uint64_t a, uint64_t b, const char *attempt, const ip::renderImagePolicy_t *target,
	                           bool withLease = true) {
		::renderImageRecoveryLease_t lease{};
		// Seeded so that a refusal which writes no message shows up as this text instead of
		// matching by chance.
		char detail[256] = "untouched";
		::renderImagePolicy_t boundary{};
		if (target != nullptr) {
			// The entry points take the global struct types while the tests work with the ip ones,
			// so values are copied across at the call.
			boundary = ip::BoundaryCopy<::renderImagePolicy_t>(*target);
		}
		EXPECT_FALSE(R_PrepareImagePolicyRecovery(a, b, attempt, target != nullptr ? &boundary : nullptr,
		                                          withLease ? &lease : nullptr, detail, sizeof(detail)));
		// The OR is zero only when all three words are zero: a refused preparation must not hand
		// out even part of a lease.
		EXPECT_EQ(lease.words[0] | lease.words[1] | lease.words[2], 0u);
		return detail;
	}
	// A published preparation of the cvars' policy, as the restart and the hooks see one.
	static ip::PreparedRecovery &Publish() {
		auto prepared = std::make_unique<ip::PreparedRecovery>();
		// Tests that write the lease out as {7, 11, 1} depend on these words; {7, 11, 2} is their
		// near miss.
		prepared->lease = {7, 11, 1};
		// Ties the preparation to the present state of the resources. Once the epoch moves on,
		// capture, cancel and restart refuse it until a test stamps it again.
		prepared->mutationEpoch = R_ImagePolicyMutationEpoch();
		prepared->policy = ip::ReadPolicy();
		prepared->baseline = std::make_shared<ip::Baseline>();
		auto data = std::make_shared<rec::Data>();
		// Direction 1 is kept at index 0 of data, staged, prepared and records. Index 1 stays
		// unprepared, which is what the direction 2 cases run into.
		data->direction = 1;
		data->policy = prepared->policy;
		prepared->data[0] = data;
		prepared->staged[0] = std::make_shared<ip::StagedImages>();
		prepared->prepared[0] = true;
		ip::State().preparedRecovery = std::move(prepared);
		// The reference is good only until State().preparedRecovery is reset, replaced or
		// cancelled.
		return *ip::State().preparedRecovery;
	}
	// The request carries the current policy, so the lease and the direction are the only things
	// that vary between calls.
	static std::string Execute(const ip::renderImageRecoveryLease_t &lease, uint32_t direction) {
		ip::renderImagePolicyRequest_t request{};
		request.policy = ip::ReadPolicy();
		request.lease = lease;
		request.direction = direction;
		const ::renderImagePolicyRequest_t boundary = ip::BoundaryCopy<::renderImagePolicyRequest_t>(request);
		::renderImagePolicyResult_t result{};
		char detail[256] = "untouched";
		EXPECT_FALSE(R_TryImagePolicyRestart(&boundary, &result, detail, sizeof(detail)));
		return detail;
	}
};

TEST_F(ImageRecoveryTest, PreparationRefusesIncompleteOwnersAttemptsAndTargets) {
	const ip::renderImagePolicy_t cvars = ip::ReadPolicy();
	ip::renderImagePolicy_t invalid = cvars;
	// The one field that differs from the valid policy, so the refusal in the last row can only
	// come from it.
	invalid.downSizeLimit = 32769;
	const std::string owner = "Complete recovery owner and output are required";
	const std::string attempt = "Invalid durable recovery attempt";
	// Each row spoils one input of an otherwise good call. A null attempt gets the owner message,
	// while a malformed one gets the attempt message.
	struct row_t {
		uint64_t a, b;
		const char *attempt;
		const ip::renderImagePolicy_t *target;
		bool lease;
		std::string expected;
	} rows[] = {
	    {0, 2, attemptId, &cvars, true, owner},
	    {1, 0, attemptId, &cvars, true, owner},
	    {1, 2, nullptr, &cvars, true, owner},
	    {1, 2, attemptId, &cvars, false, owner},
	    {1, 2, "00112233445566778899aabbccddeef", &cvars, true, attempt},
	    {1, 2, "00112233445566778899aabbccddeeff0", &cvars, true, attempt},
	    {1, 2, "00112233445566778899AABBCCDDEEFF", &cvars, true, attempt},
	    {1, 2, "00000000000000000000000000000000", &cvars, true, attempt},
	    {1, 2, attemptId, nullptr, true, "Image target policy is required"},
	    {1, 2, attemptId, &invalid, true, "Invalid target image policy"},
	};
	for (const row_t &row : rows) {
		EXPECT_EQ(Prepare(row.a, row.b, row.attempt, row.target, row.lease), row.expected)
		    << (row.attempt != nullptr ? row.attempt : "null");
	}

	::renderImageRecoveryLease_t lease{};
	char detail[256] = "";
	const std::string garbage(200, 'x');
	// Direction 1 is one that a preparation can hold, so there it is the bytes that get refused;
	// the same text comes back for all three values.
	for (const uint32_t direction : {0u, 1u, 3u}) {
		EXPECT_FALSE(R_PrepareColdImagePolicyRecovery(1, 2, attemptId, direction, garbage.data(),
		                                              static_cast<uint32_t>(garbage.size()), &lease, detail,
		                                              sizeof(detail)));
		EXPECT_STREQ(detail, "Invalid cold image recovery record");
	}
	EXPECT_FALSE(R_PrepareColdImagePolicyRecovery(1, 2, attemptId, 1, nullptr, 0, &lease, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Invalid cold image recovery record");
	// The owner is checked before the record: the single garbage byte would be refused too, yet
	// the owner message is the one returned.
	EXPECT_FALSE(R_PrepareColdImagePolicyRecovery(0, 2, attemptId, 1, garbage.data(), 1, &lease, detail, sizeof(detail)));
	EXPECT_STREQ(detail, owner.c_str());
}

// Without a device nothing completes its uploads: the preparation fails before it captures, and
// leaves nothing prepared and no attempt running.
TEST_F(ImageRecoveryTest, WithoutADeviceEveryPreparationFailsBeforeCapturing) {
	const ip::renderImagePolicy_t cvars = ip::ReadPolicy();
	// Checked by itself first, to show that uploads cannot complete in this setting before the
	// preparation is tried with valid arguments.
	EXPECT_FALSE(R_CompleteConsumedImageUploads());
	EXPECT_EQ(Prepare(1, 2, attemptId, &cvars), "Image recovery preflight or completion failed");
	EXPECT_EQ(ip::State().preparedRecovery, nullptr);
	EXPECT_FALSE(R_ImagePolicyActive());
	// Nothing was prepared, so the next one meets the same refusal rather than a busy owner.
	EXPECT_EQ(Prepare(1, 2, attemptId, &cvars), "Image recovery preflight or completion failed");
}

// Each state that makes the owner busy is set alone and cleared before the next, so no refusal can
// be owed to an earlier case. A stored baseline, the invalidated flag, a published preparation and
// a foreign thread all give the same text.
TEST_F(ImageRecoveryTest, OnlyAnIdleFreshOwnerLifetimePrepares) {
	const ip::renderImagePolicy_t cvars = ip::ReadPolicy();
	const std::string idle = "Image recovery preparation requires an idle fresh owner lifetime";
	ip::State().recovery = std::make_shared<ip::Baseline>();
	EXPECT_EQ(Prepare(1, 2, attemptId, &cvars), idle);
	ip::State().recovery.reset();
	ip::State().recoveryInvalidated = true;
	EXPECT_EQ(Prepare(1, 2, attemptId, &cvars), idle);
	ip::State().recoveryInvalidated = false;
	Publish();
	EXPECT_EQ(Prepare(1, 2, attemptId, &cvars), idle);
	ip::State().preparedRecovery.reset();
	std::string offThread;
	// Joined within the same statement, so offThread is fully written before it is compared.
	std::thread([&] { offThread = Prepare(1, 2, attemptId, &cvars); }).join();
	EXPECT_EQ(offThread, idle);

	// A preparation asked for inside a running attempt fails that attempt too.
	ip::Attempt attempt;
	attempt.request.policy = cvars;
	ASSERT_TRUE(ip::BeginAttemptForTest(attempt));
	// The failure is reported twice with different words: the caller gets this text, and the
	// running attempt gets its own error, read after it has ended.
	EXPECT_EQ(Prepare(1, 2, attemptId, &cvars), "Image recovery work is already active");
	ip::EndAttemptForTest(attempt);
	EXPECT_STREQ(attempt.error, "Reentrant image preparation");
}

TEST_F(ImageRecoveryTest, CaptureCancelAndReleaseNeedTheirInputsAndTheLease) {
	char detail[256] = "";
	char out[8] = {};
	uint32_t length = 0;
	::renderImageRecoveryLease_t lease = {{7, 11, 1}};
	// Nothing is published yet, so these refusals show that missing arguments are caught before
	// the lease is looked up.
	EXPECT_FALSE(R_CaptureImagePolicyRecovery(nullptr, 1, out, sizeof(out), &length, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture output is required");
	EXPECT_FALSE(R_CaptureImagePolicyRecovery(&lease, 1, out, sizeof(out), nullptr, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture output is required");
	EXPECT_FALSE(R_CancelPreparedImagePolicyRecovery(nullptr, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image cancellation lease is required");
	EXPECT_FALSE(R_ReleaseCompletedImagePolicyRecovery(&lease, 1, nullptr, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "A completed image recovery receipt is required");

	// No preparation, then one under another lease, a direction never prepared, or resource work.
	const ::renderImagePolicyResult_t receipt{};
	EXPECT_FALSE(R_CaptureImagePolicyRecovery(&lease, 1, out, sizeof(out), &length, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture lease is stale");
	ip::PreparedRecovery &prepared = Publish();
	// Six characters, the size that the two buffer cases below are built around.
	prepared.records[0] = "record";
	::renderImageRecoveryLease_t other = {{7, 11, 2}};
	EXPECT_FALSE(R_CaptureImagePolicyRecovery(&other, 1, out, sizeof(out), &length, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture lease is stale");
	EXPECT_FALSE(R_CaptureImagePolicyRecovery(&lease, 2, out, sizeof(out), &length, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture lease is stale");
	// Five bytes cannot hold the six of the record. Exactly six are enough in the next call, so no
	// terminator is written and the text has to be rebuilt from length.
	EXPECT_FALSE(R_CaptureImagePolicyRecovery(&lease, 1, out, 5, &length, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture buffer is too small");
	ASSERT_TRUE(R_CaptureImagePolicyRecovery(&lease, 1, out, 6, &length, detail, sizeof(detail))) << detail;
	EXPECT_EQ(std::string(out, length), "record");
	EXPECT_FALSE(R_CancelPreparedImagePolicyRecovery(&other, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image cancellation lease changed");
	// The lease is the right one, but nothing has been executed under it, so there is nothing to
	// release.
	EXPECT_FALSE(R_ReleaseCompletedImagePolicyRecovery(&lease, 1, &receipt, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Completed image release ownership changed");
	// The same arguments as the call above, from another thread, bring a different message: the
	// thread is checked before the ownership.
	std::thread([&] {
		EXPECT_FALSE(R_ReleaseCompletedImagePolicyRecovery(&lease, 1, &receipt, detail, sizeof(detail)));
	}).join();
	EXPECT_STREQ(detail, "Completed image release requires its available renderer owner");

	// Only the mutation epoch moves here; the lease and the preparation are unchanged. That is
	// enough to make both capture and cancellation refuse.
	R_ImagePolicyResourceDestroyed();
	EXPECT_FALSE(R_CaptureImagePolicyRecovery(&lease, 1, out, sizeof(out), &length, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image capture lease is stale");
	EXPECT_FALSE(R_CancelPreparedImagePolicyRecovery(&lease, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Image cancellation lease changed");
	// Stamping the current epoch is the only change before the cancellation succeeds, which shows
	// that the epoch was what blocked it. The cancellation destroys the preparation, so the
	// prepared reference must not be used after it.
	prepared.mutationEpoch = R_ImagePolicyMutationEpoch();
	ASSERT_TRUE(R_CancelPreparedImagePolicyRecovery(&lease, detail, sizeof(detail))) << detail;
	EXPECT_EQ(ip::State().preparedRecovery, nullptr);
}

TEST_F(ImageRecoveryTest, ARestartExecutesOnlyTheLeaseAndDirectionPrepared) {
	ip::PreparedRecovery &prepared = Publish();
	const std::string changed = "Prepared image recovery ownership or direction changed";
	EXPECT_EQ(Execute({7, 11, 2}, 1), changed);
	// While a preparation is published, a request that names no lease and no direction is refused
	// as well.
	EXPECT_EQ(Execute({0, 0, 0}, 0), changed);
	EXPECT_EQ(Execute(prepared.lease, 2), changed);
	EXPECT_EQ(Execute(prepared.lease, 3), changed);
	prepared.executedDirection = 1; // a published execution is only released
	EXPECT_EQ(Execute(prepared.lease, 1), changed);
	// Cleared again so that the next refusal comes from the moved epoch and not from the executed
	// direction.
	prepared.executedDirection = 0;
	R_ImagePolicyResourceDestroyed();
	EXPECT_EQ(Execute(prepared.lease, 1), changed);
	prepared.mutationEpoch = R_ImagePolicyMutationEpoch();

	// A stored baseline is resumed only by the preparation it belongs to.
	const std::string mustEnd =
	    "Image-policy recovery was invalidated by intervening resource work; renderer lifetime must end";
	// Both baselines are default-built, so what tells this one from prepared.baseline is which
	// object it is, not what it holds.
	ip::State().recovery = std::make_shared<ip::Baseline>();
	// Kept current, so that the refusal is owed to the foreign baseline and not to an outdated
	// epoch.
	ip::State().recoveryEpoch = R_ImagePolicyMutationEpoch();
	EXPECT_EQ(Execute(prepared.lease, 1), mustEnd);
	ip::State().recovery = prepared.baseline;
	// Past the stored baseline: without a device the preflight refuses.
	EXPECT_NE(Execute(prepared.lease, 1), mustEnd);
	// Neither the foreign baseline nor the failed preflight may set the flag, since a set flag
	// would also bar later preparations.
	EXPECT_FALSE(ip::State().recoveryInvalidated.load());
}

TEST_F(ImageRecoveryTest, TheTeardownMarksTheExecutedPreparationCompleted) {
	ip::PreparedRecovery &prepared = Publish();
	// Starts from nonzero values, here and in the receipt, so that the zeros checked at the end
	// prove that the teardown cleared them.
	prepared.executedDirection = 1;
	prepared.receipt.attempt = 9;
	ip::Attempt attempt;
	attempt.request.policy = ip::ReadPolicy();
	// The attempt names the published lease and is flagged as executing it, which links the
	// teardown to this preparation.
	attempt.request.lease = prepared.lease;
	attempt.executesPrepared = true;
	ASSERT_TRUE(ip::BeginAttemptForTest(attempt));
	char detail[256] = "";
	// Has to run between the begin and end calls, while the attempt is active.
	EXPECT_TRUE(R_ImagePolicyBeforeTeardown(detail, sizeof(detail))) << detail;
	ip::EndAttemptForTest(attempt);
	// The preparation is marked and kept, not dropped: the reference is still read here.
	EXPECT_TRUE(prepared.completed);
	EXPECT_EQ(prepared.executedDirection, 0u);
	EXPECT_EQ(prepared.receipt.attempt, 0u);
}

// One staged image of one level.
std::shared_ptr<kaBinaryImage> StagedPixels() {
	// Two by two pixels in 16 bytes, that is 4 bytes for each pixel.
	auto staged = std::make_shared<kaBinaryImage>("textures/staged");
	staged->textureType = BIMAGE_TYPE_2D;
	staged->width = staged->height = 2;
	staged->numLevels = 1;
	binaryImageLevel_t level;
	level.width = level.height = 2;
	level.dataSize = 16;
	level.data = static_cast<uint8_t *>(R_StaticAlloc(16));
	level.owned = true;
	for (int i = 0; i < 16; i++) {
		// Gives 0, 3, 6 up to 45, all different, so a shifted or partial copy would fail the
		// memcmp in the test below.
		level.data[i] = static_cast<uint8_t>(i * 3);
	}
	staged->levelRecords.push_back(level);
	return staged;
}

TEST_F(ImageRecoveryTest, AStagedImageIsBorrowedOnceWithItsCapturedContent) {
	kaImage staged("textures/staged");
	kaImage unstaged("textures/unstaged");
	kaBinaryImage data;
	imagePortableContent_t content;
	// No attempt is running, so the answer is 0: no prepared content applies. The cases below give
	// 1 for a loan and -1 for a failure.
	EXPECT_EQ(R_ImagePolicyBorrowPreparedContent(&staged, &data, &content), 0);

	auto images = std::make_shared<ip::StagedImages>();
	// Repeats the image's own name, filter, repeat, usage, cube and downsize values. The loan
	// compares captured metadata with the live image, so a mismatch here would be refused.
	rec::Image entry;
	entry.name = "textures/staged";
	entry.filter = staged.filter;
	entry.repeat = staged.repeat;
	entry.usage = staged.usage;
	entry.cube = staged.cubeFiles;
	entry.downsize = staged.allowDownSize;
	entry.loaded = true;
	entry.content.source = 1;
	entry.content.pixels.bytes = 16;
	(*images)[&staged] = ip::StagedImage{StagedPixels(), entry};

	// Runs each case in a fresh attempt, because an image may be borrowed once per attempt. The
	// second loan is tried only if the first succeeded; otherwise its result repeats the first, so
	// a plain refusal reads as (-1, -1).
	const auto borrow = [&](kaImage *image, const char *error) {
		ip::Attempt attempt;
		attempt.request.policy = ip::ReadPolicy();
		attempt.executesPrepared = true;
		// Shared, not copied, so changes made to an entry between calls are seen by the next
		// attempt.
		attempt.preparedImages = images;
		EXPECT_TRUE(ip::BeginAttemptForTest(attempt));
		int first = R_ImagePolicyBorrowPreparedContent(image, &data, &content);
		int second = first == 1 ? R_ImagePolicyBorrowPreparedContent(image, &data, &content) : first;
		ip::EndAttemptForTest(attempt);
		EXPECT_STREQ(attempt.error, error);
		return std::make_pair(first, second);
	};
	EXPECT_EQ(borrow(&unstaged, "An image has no prepared CPU candidate"), std::make_pair(-1, -1));
	EXPECT_EQ(borrow(nullptr, ""), std::make_pair(-1, -1));
	// The second loan fails, but data and content still hold what the first one delivered, and the
	// checks below read that.
	EXPECT_EQ(borrow(&staged, "A prepared image was loaded twice in one attempt"), std::make_pair(1, -1));
	ASSERT_EQ(data.levelRecords.size(), 1u);
	// A different address with equal bytes: the loan copies the pixels, and the staged original
	// stays in place for later attempts.
	EXPECT_NE(data.levelRecords[0].data, (*images)[&staged].data->levelRecords[0].data);
	EXPECT_EQ(std::memcmp(data.levelRecords[0].data, (*images)[&staged].data->levelRecords[0].data, 16), 0);
	EXPECT_EQ(content.source, 1u);
	EXPECT_EQ(content.pixels.bytes, 16u);

	// The key changed since capture, or the captured entry was not loaded.
	staged.allowDownSize = !staged.allowDownSize;
	EXPECT_EQ(borrow(&staged, "Prepared image metadata changed before upload").first, -1);
	// Flipped back so that the last case differs from a good one only in its loaded flag.
	staged.allowDownSize = !staged.allowDownSize;
	(*images)[&staged].entry.loaded = false;
	EXPECT_EQ(borrow(&staged, "Prepared image metadata changed before upload").first, -1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
