// The light-grid bake's ring of pixel-buffer readbacks over the recording GL layer: a drained face
// is its slot's rows turned top first and finishes its job with its last face; a face whose buffer
// cannot be mapped, or whose mapping the driver reports lost, is zeroed with its warning and the
// ring goes on.
#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "renderer/grid/lightgrid/LightGridBake.h"

namespace VELMOR_FILE_SCOPE {

namespace {

bool unmapLost = false;

GLboolean LostUnmap(GLenum target) {
	recGL::Append("glUnmapBufferARB", {target});
	return unmapLost ? GL_FALSE : GL_TRUE;
}

class LightGridBakeReadbackTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		unmapLost = false;
		__glewUnmapBufferARB = LostUnmap;
	}
	// What the GPU "read" into the buffer the last issue bound: bottom row first, each byte its row
	// and column.
	static void FillIssuedStore(int size) {
		uint32_t buffer = 0;
		for (const recGLCall_t &call : recGL::Named("glBindBufferARB")) {
			buffer = call.Int(1) != 0 ? uint32_t(call.Int(1)) : buffer;
		}
		ASSERT_NE(buffer, 0u);
		std::vector<uint8_t> &store = recGL::State().bufferStores[buffer];
		ASSERT_EQ(store.size(), size_t(size) * size * 3);
		for (int row = 0; row < size; row++) {
			for (int i = 0; i < size * 3; i++) {
				store[size_t(row) * size * 3 + i] = uint8_t(16 * row + i);
			}
		}
	}
};

TEST_F(LightGridBakeReadbackTest, DrainedFacesAreTopFirstOrZeroedWhenTheBufferFails) {
	const int size = 4;
	LightGridBakeReadbackPool ring(3, size, 3 * size * size);
	ASSERT_EQ(ring.SlotCount(), 3);
	lightGridBakeJob_s job(16, 2, size, 1);
	std::fill(job.faces, job.faces + 6 * job.faceBytes, uint8_t(0xEE));
	job.pendingFaces = 1; // held by the caller over the issue of its faces, as the bake does

	struct drainCase_t {
		bool mapFails, unmapLost;
		const char *warning; // null: the face is the slot's rows turned
	} cases[] = {
	    {false, false, nullptr},
	    {true, false, "LightGridBakeReadbackPool: failed to map async readback buffer; zeroing capture face"},
	    {false, true, "LightGridBakeReadbackPool: async readback map became invalid; zeroing capture face"},
	};
	kaList<lightGridBakeJob_s *> completed;
	for (int face = 0; face < 3; face++) {
		const int slot = ring.AcquireSlot(completed);
		ASSERT_EQ(slot, face);
		ring.Issue(slot, &job, face);
		FillIssuedStore(size);
	}
	EXPECT_EQ(ring.InFlight(), 3);
	EXPECT_EQ(job.pendingFaces, 4);
	for (int face = 0; face < 3; face++) {
		const drainCase_t &c = cases[face];
		recGL::State().mapFails = c.mapFails;
		unmapLost = c.unmapLost;
		const size_t warningsBefore = Common().WarningLines().size();
		lightGridBakeJob_s *done = reinterpret_cast<lightGridBakeJob_s *>(1);
		ASSERT_TRUE(ring.DrainOne(&done)) << face;
		EXPECT_EQ(done, nullptr) << "the caller still holds the job";
		const uint8_t *got = job.Face(face);
		for (int row = 0; row < size; row++) {
			for (int i = 0; i < size * 3; i++) {
				const int expected = c.warning != nullptr ? 0 : uint8_t(16 * (size - 1 - row) + i);
				ASSERT_EQ(int(got[row * size * 3 + i]), expected) << face << " " << row << " " << i;
			}
		}
		const std::string warnings = Common().WarningLines().substr(warningsBefore);
		if (c.warning != nullptr) {
			EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
		} else {
			EXPECT_EQ(warnings, "");
		}
	}
	EXPECT_EQ(ring.InFlight(), 0);
	EXPECT_EQ(ring.Drains(), 3);
	EXPECT_EQ(job.pendingFaces, 1);
	EXPECT_EQ(job.Face(3)[0], 0xEE) << "faces not in flight are left alone";
	EXPECT_FALSE(ring.DrainOne(nullptr)) << "nothing left in flight";

	// The last pending face hands the job back.
	recGL::State().mapFails = false;
	unmapLost = false;
	job.pendingFaces = 0;
	ring.Issue(ring.AcquireSlot(completed), &job, 5);
	lightGridBakeJob_s *done = nullptr;
	ASSERT_TRUE(ring.DrainOne(&done));
	EXPECT_EQ(done, &job);
	EXPECT_EQ(completed.Num(), 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
