// The save-game preview's readback over the recording GL layer, with the fence, the wait, the
// mapping and the allocated size answered by the test.
#include "backend/BackEndFixture.h"

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

#include "renderer/classic/SavePreview.h"
#include "renderer/system/RenderCVars.h"

namespace VELMOR_FILE_SCOPE {

namespace {

GLsync const spFence = reinterpret_cast<GLsync>(static_cast<uintptr_t>(0x51));
bool spFenceFails = false;
GLenum spWaitResult = GL_ALREADY_SIGNALED;
bool spMapFails = false;
int spAllocatedShortBy = 0; // GL_BUFFER_SIZE answers the requested size less this
std::vector<uint8_t> spMapped(16, 0);

GLsync SpFenceSync(GLenum condition, GLbitfield flags) {
	recGL::Append("glFenceSync", {condition, flags});
	return spFenceFails ? nullptr : spFence;
}

GLenum SpClientWaitSync(GLsync sync, GLbitfield flags, GLuint64 timeout) {
	recGL::Append("glClientWaitSync", {static_cast<const void *>(sync), flags, static_cast<int64_t>(timeout)});
	return spWaitResult;
}

void SpDeleteSync(GLsync sync) {
	recGL::Append("glDeleteSync", {static_cast<const void *>(sync)});
}

void *SpMapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
	recGL::Append("glMapBufferRange", {target, offset, length, access});
	return spMapFails ? nullptr : spMapped.data();
}

void SpGetBufferParameteriv(GLenum target, GLenum pname, GLint *params) {
	recGL::Append("glGetBufferParameterivARB", {target, pname});
	const recGLCalls allocations = recGL::Named("glBufferDataARB");
	if (pname == GL_BUFFER_SIZE && !allocations.empty()) {
		*params = static_cast<GLint>(allocations.back().Int(1) - spAllocatedShortBy);
	}
}

class SavePreviewTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		Fresh();
	}
	void TearDown() override {
		RB_ReleaseSavePreview();
		tr.takingScreenshot = false;
		cvarSystem->SetCVarBool("r_frontBuffer", false);
		BackEndTest::TearDown();
	}

	// Idle, the fakes answering success, the context up and the state table filled: each case of a
	// table starts here.
	void Fresh() {
		RB_ReleaseSavePreview();
		glConfig.isInitialized = true;
		cvarSystem->SetCVarBool("r_frontBuffer", false);
		spFenceFails = false;
		spWaitResult = GL_ALREADY_SIGNALED;
		spMapFails = false;
		spAllocatedShortBy = 0;
		glFenceSync = SpFenceSync;
		glClientWaitSync = SpClientWaitSync;
		glDeleteSync = SpDeleteSync;
		glMapBufferRange = SpMapBufferRange;
		glGetBufferParameterivARB = SpGetBufferParameteriv;
		tr.takingScreenshot = false;
		RB_ReleaseSavePreview();
		recGL::Reset();
		recGL::State().values[GL_PIXEL_PACK_BUFFER_BINDING] = {9};
		recGL::State().values[GL_READ_FRAMEBUFFER_BINDING] = {4};
		recGL::State().values[GL_READ_BUFFER] = {GL_FRONT};
		recGL::State().values[GL_PACK_ALIGNMENT] = {8};
		recGL::State().values[GL_PACK_ROW_LENGTH] = {3};
		recGL::State().values[GL_PACK_SKIP_PIXELS] = {2};
		recGL::State().values[GL_PACK_SKIP_ROWS] = {1};
	}

	// A request read at the window's size, as the swap does.
	void RequestAndRead() {
		ASSERT_TRUE(RB_RequestSavePreview());
		RB_QueueSavePreview();
		ASSERT_EQ(RB_SavePreviewState(), 2);
	}

	int Poll() {
		pixels = nullptr;
		width = height = -7;
		flipRows = swapRedBlue = true;
		return RB_PollSavePreview(pixels, width, height, flipRows, swapRedBlue);
	}

	const uint8_t *pixels = nullptr;
	int width = 0, height = 0;
	bool flipRows = false, swapRedBlue = false;
};

TEST_F(SavePreviewTest, ARequestStartsOnlyFromIdleWithAContextAndTheEntryPoints) {
	struct refusal_t {
		const char *why;
		void (*arrange)();
	} refusals[] = {
	    {"in flight, not read yet", [] { ASSERT_TRUE(RB_RequestSavePreview()); }},
	    {"in flight, read queued",
	     [] {
		     ASSERT_TRUE(RB_RequestSavePreview());
		     RB_QueueSavePreview();
	     }},
	    {"failed, not released",
	     [] {
		     ASSERT_TRUE(RB_RequestSavePreview());
		     RB_QueueSavePreviewFromFramebuffer(7, 0, 480);
	     }},
	    {"front buffer", [] { cvarSystem->SetCVarBool("r_frontBuffer", true); }},
	    {"no context", [] { glConfig.isInitialized = false; }},
	    {"no fences", [] { glFenceSync = nullptr; }},
	    {"no mapping", [] { glMapBufferRange = nullptr; }},
	    {"no buffer size query", [] { glGetBufferParameterivARB = nullptr; }},
	};
	for (const refusal_t &refusal : refusals) {
		Fresh();
		refusal.arrange();
		const int before = RB_SavePreviewState();
		EXPECT_FALSE(RB_RequestSavePreview()) << refusal.why;
		EXPECT_EQ(RB_SavePreviewState(), before) << refusal.why;
	}
	Fresh();
	EXPECT_TRUE(RB_RequestSavePreview());
	EXPECT_EQ(RB_SavePreviewState(), 1);
}

TEST_F(SavePreviewTest, TheReadCopiesTheBackBufferIntoAFencedPackBufferAndRestoresTheState) {
	ASSERT_TRUE(RB_RequestSavePreview());
	RB_QueueSavePreview();
	EXPECT_EQ(RB_SavePreviewState(), 2);
	const recGLCalls expected = {
	    {"glBindBufferARB", {GL_PIXEL_PACK_BUFFER, 1}},
	    {"glBufferDataARB", {GL_PIXEL_PACK_BUFFER, 640 * 480 * 4, nullptr, GL_STREAM_READ}},
	    {"glPixelStorei", {GL_PACK_ALIGNMENT, 1}},
	    {"glPixelStorei", {GL_PACK_ROW_LENGTH, 0}},
	    {"glPixelStorei", {GL_PACK_SKIP_PIXELS, 0}},
	    {"glPixelStorei", {GL_PACK_SKIP_ROWS, 0}},
	    {"glReadBuffer", {GL_BACK}},
	    {"glReadPixels", {0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, nullptr}},
	    {"glFenceSync", {GL_SYNC_GPU_COMMANDS_COMPLETE, 0}},
	    {"glReadBuffer", {GL_FRONT}},
	    {"glBindBufferARB", {GL_PIXEL_PACK_BUFFER, 9}},
	    {"glPixelStorei", {GL_PACK_ALIGNMENT, 8}},
	    {"glPixelStorei", {GL_PACK_ROW_LENGTH, 3}},
	    {"glPixelStorei", {GL_PACK_SKIP_PIXELS, 2}},
	    {"glPixelStorei", {GL_PACK_SKIP_ROWS, 1}},
	};
	EXPECT_EQ(recGL::Named({"glBindBufferARB", "glBufferDataARB", "glPixelStorei", "glReadBuffer", "glReadPixels",
	                        "glFenceSync", "glBindFramebuffer"}),
	          expected);
}

TEST_F(SavePreviewTest, AFramebufferIsReadFromItsFirstColourAttachmentAndItsBindingRestored) {
	ASSERT_TRUE(RB_RequestSavePreview());
	RB_QueueSavePreviewFromFramebuffer(0, 64, 32);
	EXPECT_EQ(RB_SavePreviewState(), 1); // framebuffer 0 does nothing
	EXPECT_EQ(recGL::Count("glGenBuffersARB"), 0);
	RB_QueueSavePreviewFromFramebuffer(7, 64, 32);
	EXPECT_EQ(RB_SavePreviewState(), 2);
	EXPECT_EQ(recGL::Named({"glBindFramebuffer", "glReadBuffer", "glReadPixels"}),
	          (recGLCalls{{"glBindFramebuffer", {GL_READ_FRAMEBUFFER, 7}},
	                      {"glReadBuffer", {GL_COLOR_ATTACHMENT0}},
	                      {"glReadPixels", {0, 0, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE, nullptr}},
	                      {"glReadBuffer", {GL_FRONT}},
	                      {"glBindFramebuffer", {GL_READ_FRAMEBUFFER, 4}}}));
}

TEST_F(SavePreviewTest, SizesOutsideTheLimitAndFailedAllocationsFailTheRequest) {
	struct spSize_t {
		int width, height;
		int shortBy;
		bool noFence;
		int state; // after the read
		bool allocated;
	} cases[] = {
	    {8192, 4096, 0, false, 2, true},
	    {8192, 4097, 0, false, -1, false},
	    {0, 480, 0, false, -1, false},
	    {640, 0, 0, false, -1, false},
	    {-640, -480, 0, false, -1, false}, // the product is positive
	    {0x10000, 0x10000, 0, false, -1, false},
	    {640, 480, 4, false, -1, true},
	    {640, 480, 0, true, -1, true},
	};
	for (const spSize_t &c : cases) {
		Fresh();
		spAllocatedShortBy = c.shortBy;
		spFenceFails = c.noFence;
		ASSERT_TRUE(RB_RequestSavePreview());
		RB_QueueSavePreviewFromFramebuffer(7, c.width, c.height);
		const std::string which = std::to_string(c.width) + " x " + std::to_string(c.height);
		EXPECT_EQ(RB_SavePreviewState(), c.state) << which;
		EXPECT_EQ(Poll(), c.state == 2 ? 1 : -1) << which;
		const recGLCalls allocations = recGL::Named("glBufferDataARB");
		ASSERT_EQ(allocations.size(), c.allocated ? 1u : 0u) << which;
		if (c.allocated) {
			EXPECT_EQ(allocations[0].Int(1), int64_t(c.width) * c.height * 4) << which;
			// Whatever stopped the read, the previous pack buffer is bound again.
			EXPECT_EQ(recGL::Named("glBindBufferARB").back(), recGLCall_t("glBindBufferARB", {GL_PIXEL_PACK_BUFFER, 9}))
			    << which;
		}
		if (c.shortBy != 0) {
			EXPECT_EQ(recGL::Count("glReadPixels"), 0) << which;
		}
		// The release frees what the failed read created and allows a new request.
		recGL::Clear();
		RB_ReleaseSavePreview();
		EXPECT_EQ(recGL::Count("glDeleteBuffersARB"), c.allocated ? 1 : 0) << which;
		EXPECT_EQ(recGL::Count("glDeleteSync"), c.state == 2 ? 1 : 0) << which;
		EXPECT_EQ(RB_SavePreviewState(), 0) << which;
		EXPECT_TRUE(RB_RequestSavePreview()) << which;
	}
}

TEST_F(SavePreviewTest, APollAnswersPendingUntilTheFenceHasSignalled) {
	ASSERT_TRUE(RB_RequestSavePreview());
	EXPECT_EQ(Poll(), 0); // the frame of the request: nothing read yet
	EXPECT_EQ(RB_SavePreviewState(), 1);
	EXPECT_EQ(recGL::Count("glClientWaitSync"), 0);

	RB_QueueSavePreview();
	spWaitResult = GL_TIMEOUT_EXPIRED;
	EXPECT_EQ(Poll(), 0);
	EXPECT_EQ(Poll(), 0);
	EXPECT_EQ(RB_SavePreviewState(), 2);
	EXPECT_EQ(recGL::Count("glMapBufferRange"), 0);
	// Never a wait: a zero timeout every time.
	for (const recGLCall_t &wait : recGL::Named("glClientWaitSync")) {
		EXPECT_EQ(wait, recGLCall_t("glClientWaitSync", {static_cast<const void *>(spFence), 0, 0}));
	}

	spWaitResult = GL_ALREADY_SIGNALED;
	recGL::Clear();
	EXPECT_EQ(Poll(), 1);
	EXPECT_EQ(RB_SavePreviewState(), 3);
	EXPECT_EQ(pixels, spMapped.data());
	EXPECT_EQ(width, 640);
	EXPECT_EQ(height, 480);
	EXPECT_FALSE(flipRows);
	EXPECT_FALSE(swapRedBlue);
	EXPECT_EQ(recGL::Named({"glBindBufferARB", "glMapBufferRange"}),
	          (recGLCalls{{"glBindBufferARB", {GL_PIXEL_PACK_BUFFER, 1}},
	                      {"glMapBufferRange", {GL_PIXEL_PACK_BUFFER, 0, 640 * 480 * 4, GL_MAP_READ_BIT}},
	                      {"glBindBufferARB", {GL_PIXEL_PACK_BUFFER, 9}}}));

	// Mapped: later polls hand the same pixels without waiting or mapping again.
	recGL::Clear();
	EXPECT_EQ(Poll(), 1);
	EXPECT_EQ(pixels, spMapped.data());
	EXPECT_TRUE(recGL::Calls().empty());

	recGL::Clear();
	RB_ReleaseSavePreview();
	EXPECT_EQ(recGL::Named({"glBindBufferARB", "glUnmapBufferARB"}),
	          (recGLCalls{{"glBindBufferARB", {GL_PIXEL_PACK_BUFFER, 1}},
	                      {"glUnmapBufferARB", {GL_PIXEL_PACK_BUFFER}},
	                      {"glBindBufferARB", {GL_PIXEL_PACK_BUFFER, 9}}}));
	EXPECT_EQ(recGL::Count("glDeleteBuffersARB"), 1);
	EXPECT_EQ(recGL::Named("glDeleteSync"), (recGLCalls{{"glDeleteSync", {static_cast<const void *>(spFence)}}}));
	EXPECT_EQ(RB_SavePreviewState(), 0);
	EXPECT_EQ(Poll(), -1);
}

TEST_F(SavePreviewTest, TheWaitsAnswersAndAFailedMappingDecideThePoll) {
	struct wait_t {
		GLenum result;
		bool mapFails;
		int poll;
		int state;
	} cases[] = {
	    {GL_TIMEOUT_EXPIRED, false, 0, 2},
	    {GL_ALREADY_SIGNALED, false, 1, 3},
	    {GL_CONDITION_SATISFIED, false, 1, 3},
	    {GL_WAIT_FAILED, false, -1, -1},
	    {GL_ALREADY_SIGNALED, true, -1, -1},
	};
	for (const wait_t &c : cases) {
		Fresh();
		spWaitResult = c.result;
		spMapFails = c.mapFails;
		RequestAndRead();
		EXPECT_EQ(Poll(), c.poll) << std::hex << c.result << " " << c.mapFails;
		EXPECT_EQ(RB_SavePreviewState(), c.state) << std::hex << c.result << " " << c.mapFails;
		if (c.state == -1) {
			EXPECT_EQ(Poll(), -1); // stays failed until released
			recGL::Clear();
			RB_ReleaseSavePreview();
			// Nothing was mapped: the buffer and the fence go without binding or unmapping.
			EXPECT_EQ(recGL::Names(), (std::vector<std::string>{"glDeleteBuffersARB", "glDeleteSync"}));
		}
	}
}

TEST_F(SavePreviewTest, ARequestMadeWhileARenderIsCapturedToAFileIsReadAtTheFirstPresentAfter) {
	tr.takingScreenshot = true;
	ASSERT_TRUE(RB_RequestSavePreview());
	RB_SwapBuffers(nullptr);
	RB_QueueSavePreviewFromFramebuffer(7, 64, 32);
	EXPECT_EQ(RB_SavePreviewState(), 1);
	EXPECT_EQ(recGL::Count("glGenBuffersARB"), 0);
	EXPECT_EQ(recGL::Count("GLimp_SwapBuffers"), 0); // the capture presents nothing
	EXPECT_EQ(Poll(), 0);

	tr.takingScreenshot = false;
	RB_SwapBuffers(nullptr);
	EXPECT_EQ(RB_SavePreviewState(), 2);
	ASSERT_EQ(recGL::Count("glReadPixels"), 1);
	EXPECT_LT(recGL::Find("glReadPixels"), recGL::Find("GLimp_SwapBuffers"));
	EXPECT_EQ(Poll(), 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
