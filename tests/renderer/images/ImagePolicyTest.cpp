// The image policy's own rules: the answers of the resource checks in every state, resource
// identities and the mutation epoch, the attempt's error slot, the restart's refusals that need no
// device, and the receipts device operations leave in a hand-driven attempt.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace ip = velmor::imagePolicy;

// An attempt made active for the scope, so that a failed expectation never leaves it running.
class PolicyAttemptScope {
public:
	// The attempt must outlive this object, since nothing but a reference is kept. Tests declare
	// the attempt first and the scope second, so the attempt has ended before its memory goes
	// away. Each test asserts on `began` before relying on the attempt.
	explicit PolicyAttemptScope(ip::Attempt &attempt_) : attempt(attempt_) { began = ip::BeginAttemptForTest(attempt); }
	~PolicyAttemptScope() { ip::EndAttemptForTest(attempt); }
	bool began = false;

private:
	ip::Attempt &attempt;
};

// Joins before it returns, so the work may capture the caller's locals by reference and whatever
// it wrote can be read right after the call.
void OffThread(const std::function<void()> &work) {
	std::thread other(work);
	other.join();
}

// Binds the thread that runs the test as the renderer thread, which makes any work handed to
// OffThread count as coming from a foreign thread. The recovery fields belong to state shared by
// all tests, so they are reset on both sides of each one.
class ImagePolicyStateTest : public LibTest {
protected:
	void SetUp() override {
		// An owner shutdown completes only over an empty registry; earlier tests leave images in the
		// shared one.
		savedImages = globalImages;
		globalImages = &emptyImages;
		ASSERT_TRUE(R_ImagePolicyBindRendererThread());
		ip::State().recoveryInvalidated = false;
		ip::State().recovery.reset();
	}
	void TearDown() override {
		ip::State().recoveryInvalidated = false;
		ip::State().recovery.reset();
		globalImages = savedImages;
	}
	kaImageManager emptyImages;
	kaImageManager *savedImages = nullptr;
	// An attempt asking for the policy the cvars hold now.
	static std::unique_ptr<ip::Attempt> Current() {
		// The request copies the cvars at this moment. A cvar changed afterwards leaves the
		// attempt asking for a policy that no longer holds.
		auto attempt = std::make_unique<ip::Attempt>();
		attempt->request.policy = ip::ReadPolicy();
		return attempt;
	}
	// Only the policy is filled in. The lease and the direction stay zero from the value
	// initialisation, which is a plain restart without a recovery.
	static ::renderImagePolicyRequest_t Request(const ip::renderImagePolicy_t &policy) {
		ip::renderImagePolicyRequest_t request{};
		request.policy = policy;
		return ip::BoundaryCopy<::renderImagePolicyRequest_t>(request);
	}
	// Expects a refusal and returns its sentence for comparison. A refusal that wrote no sentence
	// would come back as "untouched" and fail the caller's comparison. A null request is sent with
	// a null result, so that case lacks both.
	static std::string Restart(const ::renderImagePolicyRequest_t *request) {
		::renderImagePolicyResult_t result{};
		char error[256] = "untouched";
		EXPECT_FALSE(R_TryImagePolicyRestart(request, request != nullptr ? &result : nullptr, error, sizeof(error)));
		return error;
	}
};

// Runs eight states against three checks, 24 passes, each with its own attempt. The passes cannot
// share one: the error slot keeps its first message, so an earlier check's refusal would hide the
// answer of the next.
TEST_F(ImagePolicyStateTest, TheChecksAnswerForEveryStateOfThePolicy) {
	enum setup_t { NONE, PREPARATION, ON_THREAD, OFF_THREAD, MOVED_EPOCH, CHANGED_CVARS, SHUTDOWN, SHUTDOWN_OFF };
	struct row_t {
		const char *name;
		setup_t setup;
		bool content;
		// An exact difference of 0 or 1. With an attempt on its own thread, an allowed mutation
		// leaves the epoch where it is; without an attempt, the same call moves it by 1.
		uint64_t contentEpoch; // how far ContentMutation moved the epoch
		const char *contentError;
		bool allowed;
		const char *operationError;
		bool reloadUnproven; // an image without storage, not proven in the attempt
	} rows[] = {
	    {"no attempt", NONE, true, 1, "", true, "", false},
	    {"preparation", PREPARATION, false, 1, "Resource mutation during read-only recovery preparation", false,
	     "Native resource operation during recovery preparation", true},
	    {"attempt on the thread", ON_THREAD, true, 0, "", true, "", true},
	    {"attempt off the thread", OFF_THREAD, false, 1, "Content mutation crossed the renderer thread", false,
	     "Image policy work crossed the renderer thread", true},
	    {"moved epoch", MOVED_EPOCH, false, 0, "Resource lifecycle changed before content mutation", false,
	     "Resource lifecycle changed before image work", true},
	    {"changed cvars", CHANGED_CVARS, true, 0, "", false, "Image policy changed before backend resource work", true},
	    {"owner shutdown", SHUTDOWN, true, 1, "", false, "", false},
	    {"owner shutdown, another thread", SHUTDOWN_OFF, false, 0, "", false, "", false},
	};
	// Neither image gets storage. They differ in that `proven` has an entry in the attempt's
	// proofs carrying its current identity, while `unproven` has none.
	kaImage unproven("textures/unproven");
	kaImage proven("textures/proven");
	for (const row_t &row : rows) {
		for (int call = 0; call < 3; call++) {
			std::unique_ptr<ip::Attempt> attempt = Current();
			attempt->preparation = row.setup == PREPARATION;
			attempt->proofs[&proven].instance = proven.instanceIdentity;
			const int savedDownSize = cvarSystem->GetCVarInteger("image_downSize");
			std::unique_ptr<PolicyAttemptScope> scope;
			// Held by pointer so that the shutdown spans the checked call and is completed by hand
			// afterwards.
			std::unique_ptr<renderImageOwnerShutdown_t> shutdown;
			if (row.setup == SHUTDOWN || row.setup == SHUTDOWN_OFF) {
				shutdown = std::make_unique<renderImageOwnerShutdown_t>();
				ASSERT_TRUE(shutdown->Owns());
			} else if (row.setup != NONE) {
				scope = std::make_unique<PolicyAttemptScope>(*attempt);
				ASSERT_TRUE(scope->began);
			}
			if (row.setup == MOVED_EPOCH) {
				// Placed after the attempt began, so its starting epoch is now out of date, and
				// before the epoch is sampled below, so this step is not counted in `moved`.
				R_ImagePolicyLifecycleChanged();
			}
			if (row.setup == CHANGED_CVARS) {
				// Picks a value sure to differ from the saved one: 0 becomes 1, and anything else,
				// such as 2, becomes 0. The attempt already holds the old policy.
				cvarSystem->SetCVarInteger("image_downSize", savedDownSize == 0 ? 1 : 0);
			}
			const bool off = row.setup == OFF_THREAD || row.setup == SHUTDOWN_OFF;
			const uint64_t epoch = R_ImagePolicyMutationEpoch();
			bool answer = false;
			const auto work = [&] {
				if (call == 0) {
					answer = R_ImagePolicyContentMutation();
				} else if (call == 1) {
					answer = R_ImagePolicyOperationAllowed();
				} else {
					answer = R_ImagePolicyShouldReload(&unproven);
					// A proof that does not ask for a reload keeps the image as it is.
					if (row.setup != NONE && row.setup != SHUTDOWN && row.setup != SHUTDOWN_OFF) {
						// The rows left out have no running attempt, so the proof stored in the
						// local one plays no part in their answer.
						EXPECT_FALSE(R_ImagePolicyShouldReload(&proven)) << row.name;
					}
				}
			};
			if (off) {
				OffThread(work);
			} else {
				work();
			}
			// Taken before the shutdown completes, because completion moves the epoch by one
			// itself and would spoil the count.
			const uint64_t moved = R_ImagePolicyMutationEpoch() - epoch;
			cvarSystem->SetCVarInteger("image_downSize", savedDownSize);
			if (shutdown) {
				// Completion is part of the cleanup as well: a shutdown that ends without it marks
				// recoveries invalid, and that would carry over into the following passes.
				EXPECT_TRUE(shutdown->Complete()) << row.name;
			}
			if (call == 0) {
				EXPECT_EQ(answer, row.content) << row.name;
				EXPECT_EQ(moved, row.contentEpoch) << row.name;
				// In the rows without a running attempt this local slot must stay empty, as
				// nothing was made active that could receive a message.
				EXPECT_STREQ(attempt->error, row.contentError) << row.name;
			} else if (call == 1) {
				EXPECT_EQ(answer, row.allowed) << row.name;
				EXPECT_EQ(moved, 0u) << row.name;
				EXPECT_STREQ(attempt->error, row.operationError) << row.name;
			} else {
				EXPECT_EQ(answer, row.reloadUnproven) << row.name;
			}
		}
	}
	EXPECT_FALSE(R_ImagePolicyActive());
}

TEST_F(ImagePolicyStateTest, PoliciesAndLeasesCompareByEveryWord) {
	// Every word sits where one more is out of range, so a single increment tests both functions:
	// 32768 becomes 32769, 2 becomes 3, and each of these must be refused as well as unequal.
	const ip::renderImagePolicy_t base{1, 32768, 1, 32768, 1, 32768, 2, 1};
	EXPECT_TRUE(ip::ValidPolicy(base));
	EXPECT_TRUE(ip::SamePolicy(base, base));
	for (int word = 0; word < 8; word++) {
		ip::renderImagePolicy_t over = base;
		// Treats the policy as eight consecutive 32-bit words. A field added to the struct or
		// changed in size needs the loop bound and the base values adjusted with it.
		reinterpret_cast<uint32_t *>(&over)[word]++;
		EXPECT_FALSE(ip::ValidPolicy(over)) << word;
		EXPECT_FALSE(ip::SamePolicy(base, over)) << word;
	}
	const ip::renderImageRecoveryLease_t lease{1, 2, 3};
	EXPECT_TRUE(ip::SameLease(lease, lease));
	EXPECT_FALSE(ip::SameLease(lease, ip::renderImageRecoveryLease_t{1, 2, 4}));
	// A lease with any word at zero is no lease and does not equal even itself: {0, 2, 3}, {1, 0,
	// 3} and {1, 2, 0} all fail against their own copies.
	for (int word = 0; word < 3; word++) {
		ip::renderImageRecoveryLease_t partial = lease;
		reinterpret_cast<uint64_t *>(&partial)[word] = 0;
		EXPECT_FALSE(ip::SameLease(partial, partial)) << word;
	}
}

TEST_F(ImagePolicyStateTest, IdentitiesFromEightThreadsAreDistinctAndEndAtZero) {
	std::atomic<uint64_t> &counter = ip::State().resourceIdentityCounter;
	const uint64_t saved = counter.load();
	// Returns everything eight threads drew at once. The outer vector has its full size before the
	// first thread starts and each thread appends to its own inner vector, so the collecting needs
	// no lock. The index is captured by value because the loop goes on changing it.
	const auto draw = [](int perThread) {
		std::vector<std::vector<uint64_t>> drawn(8);
		std::vector<std::thread> threads;
		for (int t = 0; t < 8; t++) {
			threads.emplace_back([&drawn, t, perThread] {
				for (int i = 0; i < perThread; i++) {
					drawn[t].push_back(R_ImagePolicyNewResourceIdentity());
				}
			});
		}
		for (std::thread &thread : threads) {
			thread.join();
		}
		std::vector<uint64_t> all;
		for (const std::vector<uint64_t> &some : drawn) {
			all.insert(all.end(), some.begin(), some.end());
		}
		return all;
	};
	// 8 threads with 2000 draws each make 16000 identities. A set of the same size proves that
	// none was handed out twice.
	const std::vector<uint64_t> many = draw(2000);
	const std::set<uint64_t> distinct(many.begin(), many.end());
	EXPECT_EQ(distinct.size(), many.size());
	EXPECT_EQ(distinct.count(0), 0u);

	// Three identities remain: the draws yield UINT64_MAX - 2, UINT64_MAX - 1 and UINT64_MAX, then
	// zero from there on. Of 8 * 2 = 16 draws, 16 - 3 = 13 are therefore zero, and the counter
	// must stay at zero instead of starting again at 1.
	counter = UINT64_MAX - 3;
	const std::vector<uint64_t> last = draw(2);
	EXPECT_EQ(std::count(last.begin(), last.end(), 0u), 13);
	// With 13 zeros among 16 draws, finding all three other values in the set also shows that each
	// came up exactly once.
	EXPECT_EQ(std::set<uint64_t>(last.begin(), last.end()),
	          (std::set<uint64_t>{0, UINT64_MAX - 2, UINT64_MAX - 1, UINT64_MAX}));
	// Left exhausted, the shared counter would answer every later draw with zero.
	counter = saved;
}

TEST_F(ImagePolicyStateTest, TheEpochMovesOnEveryDestructionAndLifecycleChangeAndStopsAtZero) {
	// Making and deleting a material must move the epoch by one in total, so creation does not
	// count. The last entry repeats this on another thread, where destruction has to be noticed
	// too.
	const std::function<void()> changes[] = {
	    [] { R_ImagePolicyResourceDestroyed(); },
	    [] { R_ImagePolicyLifecycleChanged(); },
	    [] { delete new kaMaterial; },
	    [] { OffThread([] { delete new kaMaterial; }); },
	};
	for (const std::function<void()> &change : changes) {
		const uint64_t before = R_ImagePolicyMutationEpoch();
		change();
		EXPECT_EQ(R_ImagePolicyMutationEpoch(), before + 1);
	}
	// A local counter, so that the shared epoch is not driven to its end. The first step wraps
	// UINT64_MAX to 0, and the second must leave it there: an epoch that went on to 1 would repeat
	// values already used.
	std::atomic<uint64_t> epoch{UINT64_MAX};
	ip::AdvanceEpoch(epoch);
	EXPECT_EQ(epoch.load(), 0u);
	ip::AdvanceEpoch(epoch);
	EXPECT_EQ(epoch.load(), 0u);
}

TEST_F(ImagePolicyStateTest, TheErrorSlotKeepsTheFirstMessageWithItsNativeCodeCutTo255) {
	// A code of 0 adds no suffix. In the last row 250 characters leave room for 5 of " (native
	// -7)", so the text ends in " (nat". The limit covers message and suffix together.
	struct row_t {
		std::string message;
		int code;
		std::string expected;
	} rows[] = {
	    {"Plain failure", 0, "Plain failure"},
	    {"OpenGL resource error", 1282, "OpenGL resource error (native 1282)"},
	    {std::string(300, 'x'), 0, std::string(255, 'x')},
	    {std::string(250, 'y'), -7, std::string(250, 'y') + " (nat"},
	};
	for (const row_t &row : rows) {
		std::unique_ptr<ip::Attempt> attempt = Current();
		PolicyAttemptScope scope(*attempt);
		ASSERT_TRUE(scope.began);
		R_ImagePolicyObserveError(row.message.c_str(), row.code);
		// Must change nothing: the first error is the one kept, since later ones may merely follow
		// from it.
		R_ImagePolicyObserveError("A later error", 0);
		EXPECT_EQ(std::string(attempt->error), row.expected);
		// Check fails once the slot holds a message and copies it out within the caller's size. 8
		// bytes hold 7 characters and the terminator, which is what substr(0, 7) compares with.
		char copy[8];
		EXPECT_FALSE(ip::Check(*attempt, copy, sizeof(copy), false));
		EXPECT_EQ(std::string(copy), row.expected.substr(0, 7));
	}
	// Without an attempt nothing is kept anywhere.
	R_ImagePolicyObserveError("Nobody listens", 0);
	EXPECT_FALSE(R_ImagePolicyActive());
}

TEST_F(ImagePolicyStateTest, CheckFindsAnotherThreadsDestructionAndChangedDependencies) {
	{
		std::unique_ptr<ip::Attempt> attempt = Current();
		PolicyAttemptScope scope(*attempt);
		ASSERT_TRUE(scope.began);
		char error[128] = "";
		EXPECT_TRUE(ip::Check(*attempt, error, sizeof(error), false));
		// The destruction moves the shared epoch from a thread that does not belong to the
		// attempt. Nothing has written to the error slot at that point, so Check must find the
		// change by comparing epochs.
		OffThread([] { delete new kaMaterial; });
		EXPECT_FALSE(ip::Check(*attempt, error, sizeof(error), false));
		EXPECT_STREQ(error, "Resource lifecycle or unowned content changed during checked work");
	}
	{
		if (cvarSystem->Find("image_anisotropy") == nullptr) {
			cvarSystem->SetCVarString("image_anisotropy", "1");
		}
		std::unique_ptr<ip::Attempt> attempt = Current();
		// Has Check compare every retained cvar with the text kept for it. The loop below fills
		// the two parallel arrays by hand, with a null pointer for a name that is not registered.
		attempt->retainsDependencies = true;
		for (int i = 0; i < ip::DEPENDENCY_COUNT; i++) {
			attempt->dependencyCvars[i] = cvarSystem->Find(ip::dependencyNames[i]);
			attempt->dependencyValues[i] =
			    attempt->dependencyCvars[i] != nullptr ? attempt->dependencyCvars[i]->GetString() : "";
		}
		// The altered value has to belong to a registered cvar; a null entry would give the
		// comparison no live value to differ from.
		const auto registered = std::find_if(std::begin(attempt->dependencyCvars), std::end(attempt->dependencyCvars),
		                                     [](const kaCVar *cvar) { return cvar != nullptr; });
		ASSERT_NE(registered, std::end(attempt->dependencyCvars));
		PolicyAttemptScope scope(*attempt);
		ASSERT_TRUE(scope.began);
		char error[128] = "";
		EXPECT_TRUE(ip::Check(*attempt, error, sizeof(error), false));
		// Alters the retained copy instead of the live cvar, so there is no setting to put back.
		// The distance from the start of the pointer array is the index into the values.
		attempt->dependencyValues[registered - std::begin(attempt->dependencyCvars)] = "not the retained value";
		EXPECT_FALSE(ip::Check(*attempt, error, sizeof(error), false));
		EXPECT_STREQ(error, "An inherited image-loader dependency changed during restart");
	}
	{
		// After the reload the presentation must still be the new lifetime the attempt recorded.
		std::unique_ptr<ip::Attempt> attempt = Current();
		PolicyAttemptScope scope(*attempt);
		ASSERT_TRUE(scope.began);
		char error[128] = "";
		// The last argument adds the comparison with the recorded new lifetime. This attempt never
		// recorded one, so the otherwise untouched state is refused.
		EXPECT_FALSE(ip::Check(*attempt, error, sizeof(error), true));
		EXPECT_STREQ(error, "Renderer lifetime or outcome changed during image policy work");
	}
}

TEST_F(ImagePolicyStateTest, TheRestartRefusesWhatNeedsNoDevice) {
	const ip::renderImagePolicy_t cvars = ip::ReadPolicy();
	const uint64_t epoch = R_ImagePolicyMutationEpoch();
	// The generation and the epoch taken here are compared at the end of the test, to show that no
	// refusal tore down the device or moved the epoch.
	renderDisplayPresentation_t before{};
	R_GetDisplayPresentation(&before);

	EXPECT_EQ(Restart(nullptr), "An image-policy request and output are required");
	{
		const ::renderImagePolicyRequest_t request = Request(cvars);
		char error[64] = "untouched";
		EXPECT_FALSE(R_TryImagePolicyRestart(&request, nullptr, error, sizeof(error)));
		EXPECT_STREQ(error, "An image-policy request and output are required");
		// A null buffer or a size of 0 only suppresses the sentence.
		EXPECT_FALSE(R_TryImagePolicyRestart(&request, nullptr, nullptr, 0));
		EXPECT_FALSE(R_TryImagePolicyRestart(&request, nullptr, error, 0));
		EXPECT_STREQ(error, "An image-policy request and output are required");
	}

	ip::renderImagePolicy_t other = cvars;
	// Flipping the lowest bit gives a different value whatever the cvar holds: 0 becomes 1 and 1
	// becomes 0. The caller gets the same sentence for a policy that differs and for one that is
	// not valid.
	other.downSize ^= 1;
	ip::renderImagePolicy_t invalid = cvars;
	invalid.usePrecompressedTextures = 3;
	for (const ip::renderImagePolicy_t &policy : {other, invalid}) {
		const ::renderImagePolicyRequest_t request = Request(policy);
		EXPECT_EQ(Restart(&request), "Image policy request does not match the current supported CVar policy");
	}

	// The policy matches in every row, so the refusal comes from the lease and the direction: two
	// partial leases, a whole lease with direction 1, and direction 2 with no lease. Even the
	// whole lease fails, because SetUp left no recovery stored for it to name.
	struct leaseRow_t {
		ip::renderImageRecoveryLease_t lease;
		uint32_t direction;
	} leases[] = {{{1, 0, 0}, 0}, {{0, 0, 1}, 0}, {{1, 2, 3}, 1}, {{0, 0, 0}, 2}};
	for (const leaseRow_t &row : leases) {
		ip::renderImagePolicyRequest_t request{};
		request.policy = cvars;
		request.lease = row.lease;
		request.direction = row.direction;
		const ::renderImagePolicyRequest_t boundary = ip::BoundaryCopy<::renderImagePolicyRequest_t>(request);
		EXPECT_EQ(Restart(&boundary), "Prepared image recovery lease is absent");
	}

	// From here on the request itself is acceptable, so each refusal below stems from the thread,
	// the attempt counter, a running attempt or a shutdown.
	const ::renderImagePolicyRequest_t request = Request(cvars);
	std::string offThread;
	OffThread([&] { offThread = Restart(&request); });
	EXPECT_EQ(offThread, "Image-policy restart requires its renderer thread and a fresh attempt identity");
	const uint64_t savedAttempt = ip::State().nextAttempt;
	// At UINT64_MAX no fresh attempt identity is left. The call is made on the renderer thread, so
	// the shared sentence must come from the identity half of the condition.
	ip::State().nextAttempt = UINT64_MAX;
	EXPECT_EQ(Restart(&request), "Image-policy restart requires its renderer thread and a fresh attempt identity");
	ip::State().nextAttempt = savedAttempt;

	{
		std::unique_ptr<ip::Attempt> first = Current();
		PolicyAttemptScope scope(*first);
		ASSERT_TRUE(scope.began);
		EXPECT_EQ(Restart(&request), "A resource restart is already in progress");
		// The inner call also leaves its mark on the running attempt, which can then no longer
		// pass its own checks. The two parties get different sentences.
		EXPECT_STREQ(first->error, "Reentrant image-policy request");
	}
	{
		renderImageOwnerShutdown_t shutdown;
		ASSERT_TRUE(shutdown.Owns());
		EXPECT_EQ(Restart(&request), "The renderer owner is shutting down");
		// Without completion the shutdown would set recoveryInvalidated when it ends, and the
		// check of that flag below would fail.
		EXPECT_TRUE(shutdown.Complete());
	}

	// Nothing was torn down or stored.
	EXPECT_FALSE(R_ImagePolicyActive());
	EXPECT_EQ(ip::State().recovery, nullptr);
	EXPECT_FALSE(ip::State().recoveryInvalidated.load());
	EXPECT_EQ(R_ImagePolicyMutationEpoch(), epoch + 1); // the completed owner shutdown
	renderDisplayPresentation_t after{};
	R_GetDisplayPresentation(&after);
	EXPECT_EQ(after.generation, before.generation);
}

TEST_F(ImagePolicyStateTest, AStoredBaselineEndsRestartsUntilACompletedOwnerShutdown) {
	const ip::renderImagePolicy_t cvars = ip::ReadPolicy();
	ip::renderImagePolicy_t other = cvars;
	other.downSize ^= 1;
	// A request the policy refuses later than the lifetime check, to show that check passed.
	const ::renderImagePolicyRequest_t passes = Request(other);
	const std::string mustEnd =
	    "Image-policy recovery was invalidated by intervening resource work; renderer lifetime must end";

	// Of this epoch or of another, a stored baseline blocks; only the other epoch invalidates.
	for (const uint64_t delta : {0, 1}) {
		ip::State().recovery = std::make_shared<ip::Baseline>();
		ip::State().recoveryEpoch = R_ImagePolicyMutationEpoch() - delta;
		EXPECT_EQ(Restart(&passes), mustEnd);
		// Asked a second time because the first refusal may have set the invalidated flag; the
		// answer must not depend on that.
		EXPECT_EQ(Restart(&passes), mustEnd);
		EXPECT_EQ(ip::State().recoveryInvalidated.load(), delta == 1);
		{
			renderImageOwnerShutdown_t shutdown;
			// Completion drops the baseline and clears the flag. The same request then gets as far
			// as the policy comparison, which shows the block is gone.
			ASSERT_TRUE(shutdown.Complete());
		}
		EXPECT_EQ(ip::State().recovery, nullptr);
		EXPECT_FALSE(ip::State().recoveryInvalidated.load());
		EXPECT_EQ(Restart(&passes), "Image policy request does not match the current supported CVar policy");
	}

	// An owner shutdown that did not complete leaves recoveries invalid; a second owner is refused.
	{
		renderImageOwnerShutdown_t shutdown;
		ASSERT_TRUE(shutdown.Owns());
		// The second owner is refused while the first still holds the shutdown, and its failed
		// Complete does not complete the first. The block then ends with neither completed, which
		// is what sets the flag checked below.
		renderImageOwnerShutdown_t nested;
		EXPECT_FALSE(nested.Owns());
		EXPECT_FALSE(nested.Complete());
	}
	EXPECT_TRUE(ip::State().recoveryInvalidated.load());
	EXPECT_EQ(Restart(&passes), mustEnd);
	// Starts as true so that only the answer from the other thread can make it false.
	bool offOwner = true;
	OffThread([&] {
		renderImageOwnerShutdown_t elsewhere;
		offOwner = elsewhere.Owns();
	});
	EXPECT_FALSE(offOwner);
	{
		renderImageOwnerShutdown_t shutdown;
		EXPECT_TRUE(shutdown.Complete());
		EXPECT_FALSE(shutdown.Complete()); // once
	}
	EXPECT_EQ(Restart(&passes), "Image policy request does not match the current supported CVar policy");

	// A shutdown during an attempt is recorded there and owns nothing.
	std::unique_ptr<ip::Attempt> attempt = Current();
	PolicyAttemptScope scope(*attempt);
	ASSERT_TRUE(scope.began);
	renderImageOwnerShutdown_t interrupting;
	// Merely constructing the shutdown puts the interruption into the attempt's error slot, so the
	// attempt fails even though the shutdown gained nothing.
	EXPECT_FALSE(interrupting.Owns());
	EXPECT_STREQ(attempt->error, "Full renderer shutdown interrupted checked image work");
}

// Lets image calls run without a graphics device: the recording storage stands in for it and a
// blank configuration is marked as initialized. The presentation record is edited by the tests
// directly to act out a change of device.
class ImagePolicyReceiptTest : public ImagePolicyStateTest {
protected:
	void SetUp() override {
		ImagePolicyStateTest::SetUp();
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		// A full copy, since tests write through the returned reference. Tests that loop over rows
		// also restore from it between rows.
		savedPresentation = R_DisplayPresentationRecordForTest();
	}
	void TearDown() override {
		R_DisplayPresentationRecordForTest() = savedPresentation;
		R_SelectImageStorage(nullptr);
		R_RecordingImageStorage().Clear();
		glConfig = savedConfig;
		ImagePolicyStateTest::TearDown();
	}
	// An attempt whose device reload began; with newDevice the presentation moved on.
	std::unique_ptr<ip::Attempt> Reloading(bool newDevice) {
		std::unique_ptr<ip::Attempt> attempt = Current();
		R_GetDisplayPresentation(&attempt->startPresentation);
		attempt->deviceReloadBegun = true;
		if (newDevice) {
			// A generation one above the attempt's start is what makes later receipts count for
			// the new device. Without this step they are refused as work on the old lifetime.
			R_DisplayPresentationRecordForTest().generation = attempt->startPresentation.generation + 1;
		}
		return attempt;
	}
	static kaImageOpts Opts() {
		kaImageOpts opts;
		// 4 by 4 gives three levels, of sizes 4, 2 and 1, so the mask of a fully uploaded side is
		// 1 + 2 + 4 = 7.
		opts.width = opts.height = 4;
		return opts;
	}
	static bool Upload(kaImage &image, int level, int size, int x = 0) {
		// 64 bytes, enough for the largest upload used here, 4 by 4 texels of 4 bytes. The
		// remaining position arguments stay 0, so the uploads can set bits in the first mask
		// alone.
		static const uint8_t texels[4 * 4 * 4] = {};
		return image.SubImageUpload(level, x, 0, 0, size, size, texels);
	}
	glDeviceConfig_s savedConfig;
	renderDisplayPresentation_t savedPresentation{};
};

TEST_F(ImagePolicyReceiptTest, AllocationsAndWholeLevelUploadsLeaveProofsOfTheNewLifetime) {
	kaImage image("textures/proof");
	std::unique_ptr<ip::Attempt> attempt = Reloading(true);
	PolicyAttemptScope scope(*attempt);
	ASSERT_TRUE(scope.began);
	image.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
	ASSERT_TRUE(image.IsLoaded());
	ASSERT_EQ(image.opts.numLevels, 3);
	ASSERT_EQ(attempt->proofs.count(&image), 1u);
	// The reference is read again after further uploads and after a second allocation, so those
	// must update this entry in place and not replace it.
	const ip::ImageProof &proof = attempt->proofs[&image];
	EXPECT_TRUE(proof.allocated);
	EXPECT_EQ(proof.instance, image.instanceIdentity);
	EXPECT_EQ(proof.lifetime, attempt->startPresentation.generation + 1);
	EXPECT_EQ(proof.allocationGeneration, image.storageGeneration);

	EXPECT_TRUE(Upload(image, 0, 4));
	EXPECT_TRUE(Upload(image, 1, 2));
	Upload(image, 0, 2);    // a rectangle of level 0 is not the level
	Upload(image, 2, 1, 1); // nor one away from the corner
	// Level 0 sets bit 1 and level 1 sets bit 2, together 3. The two partial uploads must add
	// nothing: counting the second of them would set bit 4 too early.
	EXPECT_EQ(proof.uploadMasks[0], 3u);
	EXPECT_TRUE(Upload(image, 2, 1));
	// Level 3 would be bit 8, which must not appear, so the mask stays at 7.
	Upload(image, 3, 1); // beyond the level count
	EXPECT_EQ(proof.uploadMasks[0], 7u);
	for (int side = 1; side < 6; side++) {
		EXPECT_EQ(proof.uploadMasks[side], 0u);
	}
	EXPECT_EQ(attempt->receipt.allocationReceipts, 1u);
	// Three uploads covered a whole level, so a count of at least 4 means that an upload which
	// sets no mask bit can still leave a receipt.
	EXPECT_GE(attempt->receipt.uploadReceipts, 4u);
	EXPECT_STREQ(attempt->error, "");

	// A new allocation starts the masks again under its own generation.
	image.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
	EXPECT_EQ(proof.uploadMasks[0], 0u);
	EXPECT_EQ(proof.allocationGeneration, image.storageGeneration);
	EXPECT_EQ(attempt->receipt.allocationReceipts, 2u);
	EXPECT_STREQ(attempt->error, "");
}

TEST_F(ImagePolicyReceiptTest, ReceiptsThatProveNothingFailTheAttempt) {
	struct row_t {
		const char *name;
		const char *expected;
		std::function<void(kaImage &, ip::Attempt &)> work;
	} rows[] = {
	    {"old lifetime", "Image operation used the old device lifetime",
	     [](kaImage &image, ip::Attempt &) { image.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT); }},
	    {"upload without allocation", "Image upload has no matching allocation",
	     [](kaImage &image, ip::Attempt &) { Upload(image, 0, 4); }},
	    {"instance change", "Image instance changed during resource operation",
	     [](kaImage &image, ip::Attempt &) {
		     // The allocation first writes a proof under the old identity. The upload then arrives
		     // under another one and must not be credited to that proof.
		     image.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
		     image.instanceIdentity++;
		     Upload(image, 0, 4);
	     }},
	    {"no instance", "Image instance changed during resource operation",
	     [](kaImage &image, ip::Attempt &) {
		     // Zero means no identity, so even a first allocation cannot create a proof for this
		     // image.
		     image.instanceIdentity = 0;
		     image.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
	     }},
	    {"allocation receipt overflow", "Image allocation receipt overflow",
	     [](kaImage &image, ip::Attempt &attempt) {
		     // The next receipt would wrap the count to 0, so the allocation has to fail the
		     // attempt instead.
		     attempt.receipt.allocationReceipts = UINT32_MAX;
		     image.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
	     }},
	};
	for (const row_t &row : rows) {
		kaImage image("textures/receipt");
		const bool oldLifetime = std::strcmp(row.name, "old lifetime") == 0;
		// The upload rows need storage made before the attempt.
		image.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
		std::unique_ptr<ip::Attempt> attempt = Reloading(!oldLifetime);
		{
			// The attempt ends before its error is read and before the row's image is destroyed,
			// so the destruction does not run inside it.
			PolicyAttemptScope scope(*attempt);
			ASSERT_TRUE(scope.began);
			row.work(image, *attempt);
		}
		EXPECT_STREQ(attempt->error, row.expected) << row.name;
		// Derived from the sentence: the two rows about a changed or missing instance contain the
		// word, and they alone must also invalidate the recovery.
		const bool instance = std::strstr(row.expected, "instance") != nullptr;
		EXPECT_EQ(ip::State().recoveryInvalidated.load(), instance) << row.name;
		ip::State().recoveryInvalidated = false;
		// Undoes the generation step made by Reloading, so that every row starts from the same
		// presentation.
		R_DisplayPresentationRecordForTest() = savedPresentation;
	}
}

TEST_F(ImagePolicyReceiptTest, ARefusedOperationLeavesTheTextureAndWritesNoReceipt) {
	kaImage image("textures/refused");
	image.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
	ASSERT_TRUE(image.IsLoaded());
	const int texnum = image.texnum;
	const uint64_t generation = image.storageGeneration;
	std::unique_ptr<ip::Attempt> attempt = Reloading(true);
	PolicyAttemptScope scope(*attempt);
	ASSERT_TRUE(scope.began);
	// Moves the epoch behind the attempt's back, so both operations below are refused by the check
	// made before any image work.
	R_ImagePolicyLifecycleChanged();
	image.AllocImage();
	Upload(image, 0, 4);
	// An unchanged texture handle and storage generation show that the refusal came before the old
	// storage was released.
	EXPECT_EQ(image.texnum, texnum);
	EXPECT_EQ(image.storageGeneration, generation);
	EXPECT_EQ(attempt->proofs.count(&image), 0u);
	EXPECT_EQ(attempt->receipt.allocationReceipts, 0u);
	EXPECT_EQ(attempt->receipt.uploadReceipts, 0u);
	EXPECT_STREQ(attempt->error, "Resource lifecycle changed before image work");
}

TEST_F(ImagePolicyReceiptTest, Allows32768ProofsAndRefusesTheNext) {
	std::unique_ptr<ip::Attempt> attempt = Reloading(true);
	// One short of the budget. The vector keeps all these images alive, which gives each proof a
	// distinct address as its key; freed images could hand the same address out again.
	std::vector<std::unique_ptr<kaImage>> stand(ip::MAX_CHECKED_IMAGES - 1);
	for (std::unique_ptr<kaImage> &image : stand) {
		image = std::make_unique<kaImage>("textures/budget");
		attempt->proofs[image.get()].instance = image->instanceIdentity;
	}
	PolicyAttemptScope scope(*attempt);
	ASSERT_TRUE(scope.began);
	kaImage last("textures/last");
	// This allocation writes the last proof that fits. The one for `beyond` would be one too many
	// and must fail the attempt.
	last.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
	EXPECT_STREQ(attempt->error, "");
	EXPECT_EQ(attempt->proofs.size(), static_cast<size_t>(ip::MAX_CHECKED_IMAGES));
	kaImage beyond("textures/beyond");
	beyond.AllocImage(Opts(), TF_DEFAULT, TR_REPEAT);
	EXPECT_STREQ(attempt->error, "Image policy inventory exceeded its budget during reload");
}

} // namespace

namespace {

// The completion holds every resident image of a prepared baseline to the registry: gone from it,
// or the same record with a new identity, fails the attempt; a non-resident one may go.
TEST_F(ImagePolicyReceiptTest, TheCompletionRefusesABaselinesResidentImageGoneOrRenewed) {
	const struct {
		const char *name;
		bool registered; // the baseline's image is the registry's, or a record the registry never held
		bool resident;
		bool renewed; // its identity changes after the baseline was taken
		const char *expected;
	} rows[] = {
	    {"unchanged", true, true, false, ""},
	    {"removed", false, true, false, "An original resident image disappeared during reload"},
	    {"identity renewed", true, true, true, "An original resident image disappeared during reload"},
	    {"not resident, removed", false, false, false, ""},
	};
	kaDeclManager *savedDecls = declManager;
	declManager = nullptr;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		kaImage *registered = emptyImages.AllocImage("textures/baseline");
		// Carries the same name as the registry's image, so the "removed" row passes only if the
		// completion looks for the record itself and not for its name.
		kaImage unregistered("textures/baseline");
		kaImage *image = row.registered ? registered : &unregistered;
		auto baseline = std::make_shared<ip::Baseline>();
		// Stores the record's address, its identity at this moment and whether it was resident. A
		// renewal after this line leaves the old identity in the baseline.
		baseline->images.push_back({image, image->instanceIdentity, row.resident});
		if (row.renewed) {
			image->instanceIdentity++;
		}
		std::unique_ptr<ip::Attempt> attempt = Reloading(true);
		attempt->baseline = baseline;
		R_DisplayPresentationRecordForTest().available = 1;
		// Fills in by hand what the hook after a device reload would record, the handle coming
		// from the `failures` field. Without it the completion would stop at the lifetime
		// comparison before reaching the images.
		attempt->newLifetimeGeneration = R_DisplayPresentationRecordForTest().generation;
		attempt->newLifetimeHandle = R_DisplayPresentationRecordForTest().failures;
		char error[256] = "untouched";
		bool finished = false;
		{
			PolicyAttemptScope scope(*attempt);
			ASSERT_TRUE(scope.began);
			finished = R_ImagePolicyFinish(error, sizeof(error));
		}
		EXPECT_EQ(finished, row.expected[0] == '\0');
		EXPECT_EQ(attempt->completed, finished);
		EXPECT_STREQ(attempt->error, row.expected);
		R_DisplayPresentationRecordForTest() = savedPresentation;
	}
	declManager = savedDecls;
}

TEST_F(ImagePolicyReceiptTest, TheDeviceHooksPassWithoutAnAttemptAndRecordTheNewLifetime) {
	char error[128] = "";
	EXPECT_TRUE(R_ImagePolicyBeforeTeardown(error, sizeof(error)));
	EXPECT_TRUE(R_ImagePolicyAfterDeviceReload(error, sizeof(error)));

	{
		std::unique_ptr<ip::Attempt> attempt = Reloading(false);
		// The helper sets this flag already; clearing it lets the test see BeginDeviceReload set
		// it.
		attempt->deviceReloadBegun = false;
		PolicyAttemptScope scope(*attempt);
		ASSERT_TRUE(scope.began);
		EXPECT_TRUE(R_ImagePolicyBeforeTeardown(error, sizeof(error)));
		EXPECT_TRUE(attempt->teardownBegun);
		R_ImagePolicyBeginDeviceReload();
		EXPECT_TRUE(attempt->deviceReloadBegun);
		// The generation still equals the one at the start, so the reload brought no new device
		// even though every hook was called in order.
		EXPECT_FALSE(R_ImagePolicyAfterDeviceReload(error, sizeof(error)));
		EXPECT_STREQ(error, "Image policy restart produced no new device lifetime");
	}
	{
		std::unique_ptr<ip::Attempt> attempt = Reloading(true);
		R_DisplayPresentationRecordForTest().available = 1;
		R_DisplayPresentationRecordForTest().failures = 5;
		PolicyAttemptScope scope(*attempt);
		ASSERT_TRUE(scope.began);
		EXPECT_TRUE(R_ImagePolicyAfterDeviceReload(error, sizeof(error))) << error;
		EXPECT_EQ(attempt->newLifetimeGeneration, attempt->startPresentation.generation + 1);
		// The recorded handle is the value of `failures`, 5 here. Changing that field to 6 below
		// therefore counts as a different lifetime although the generation stays the same.
		EXPECT_EQ(attempt->newLifetimeHandle, 5u);
		// A later change of the device's life fails the next check.
		R_DisplayPresentationRecordForTest().failures = 6;
		EXPECT_FALSE(ip::Check(*attempt, error, sizeof(error), true));
		EXPECT_STREQ(error, "Renderer lifetime or outcome changed during image policy work");
	}
	{
		std::unique_ptr<ip::Attempt> attempt = Reloading(true);
		PolicyAttemptScope scope(*attempt);
		ASSERT_TRUE(scope.began);
		bool answer = true;
		OffThread([&] { answer = R_ImagePolicyBeforeTeardown(error, sizeof(error)); });
		EXPECT_FALSE(answer);
		EXPECT_STREQ(error, "Image policy work crossed the renderer thread");
		// A refused call must not mark the teardown as begun, because nothing was torn down.
		EXPECT_FALSE(attempt->teardownBegun);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
