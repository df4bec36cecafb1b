// The vertex cache on the real context (Mesa's llvmpipe): its entries as GL buffer objects with the
// sizes and usages GL reports, the bind filter counted at the entry point it calls, the agreement
// of its tracked bindings with the GL state cache's, and a second start on the same context.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/VertexCacheTestAccess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char vertexCacheScenario[] = "VELMOR_VERTEX_CACHE_SCENARIO";

// The binds and deletes that reach GL, counted on their way to the driver.
PFNGLBINDBUFFERPROC vcRealBind = nullptr;
PFNGLDELETEBUFFERSPROC vcRealDelete = nullptr;
int vcBinds = 0;
int vcDeletes = 0;
void GLAPIENTRY VcCountBind(GLenum target, GLuint buffer) {
	vcBinds++;
	vcRealBind(target, buffer);
}
void GLAPIENTRY VcCountDelete(GLsizei n, const GLuint *names) {
	vcDeletes += n;
	vcRealDelete(n, names);
}

GLint BufferParameter(uint32_t buffer, GLenum name) {
	GLint value = -1;
	glBindBuffer(GL_COPY_READ_BUFFER, buffer);
	glGetBufferParameteriv(GL_COPY_READ_BUFFER, name, &value);
	return value;
}

std::vector<uint8_t> BufferBytes(uint32_t buffer, int offset, int size) {
	std::vector<uint8_t> out(static_cast<size_t>(size));
	glBindBuffer(GL_COPY_READ_BUFFER, buffer);
	glGetBufferSubData(GL_COPY_READ_BUFFER, offset, size, out.data());
	return out;
}

GLint Binding(GLenum name) {
	GLint value = -1;
	glGetIntegerv(name, &value);
	return value;
}

// The three header counts of "listVertexCache".
struct headers_t {
	int active = -1, freeStatic = -1, freeDynamic = -1;
};
headers_t ListedHeaders(FakeCommon &fake) {
	fake.Clear();
	vertexCache.List();
	headers_t h;
	std::istringstream in(fake.Output());
	for (std::string line; std::getline(in, line);) {
		int n = -1;
		char rest[64] = {};
		if (std::sscanf(line.c_str(), "%d %63[^\n]", &n, rest) != 2) {
			continue;
		}
		const std::string what = rest;
		if (what == "active static headers") {
			h.active = n;
		} else if (what == "free static headers") {
			h.freeStatic = n;
		} else if (what == "free dynamic headers") {
			h.freeDynamic = n;
		}
	}
	return h;
}

void VertexCacheScenario(FakeCommon &fake) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	EXPECT_NE(fake.Output().find("using ARB_vertex_buffer_object memory\n"), std::string::npos) << fake.Output();
	EXPECT_EQ(fake.Output().find("virtual memory"), std::string::npos) << fake.Output();
	ASSERT_TRUE(vertexCache.IsFast());

	std::vector<uint8_t> data(1000);
	for (size_t i = 0; i < data.size(); i++) {
		data[i] = uint8_t(i * 7 + 1);
	}
	vertCache_s *vertexes = nullptr;
	vertCache_s *indexes = nullptr;
	vertexCache.Alloc(data.data(), 1000, &vertexes);
	vertexCache.Alloc(data.data(), 400, &indexes, true);
	ASSERT_NE(vertexes, nullptr);
	ASSERT_NE(indexes, nullptr);
	EXPECT_EQ(vertexes->clientMemory, nullptr);
	EXPECT_EQ(Binding(GL_ELEMENT_ARRAY_BUFFER_BINDING), GLint(indexes->bufferName));
	EXPECT_EQ(BufferParameter(vertexes->bufferName, GL_BUFFER_SIZE), 1000);
	EXPECT_EQ(BufferParameter(vertexes->bufferName, GL_BUFFER_USAGE), GL_STATIC_DRAW);
	EXPECT_EQ(BufferParameter(indexes->bufferName, GL_BUFFER_SIZE), 400);
	EXPECT_EQ(BufferParameter(indexes->bufferName, GL_BUFFER_USAGE), GL_STATIC_DRAW);
	EXPECT_EQ(BufferBytes(vertexes->bufferName, 0, 1000), data);
	for (int slot = 0; slot < 2; slot++) {
		const vertCache_s *frame = VertexCacheTestAccess::FrameBuffer(slot);
		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(BufferParameter(frame->bufferName, GL_BUFFER_SIZE), 2097152) << slot;
		EXPECT_EQ(BufferParameter(frame->bufferName, GL_BUFFER_USAGE), GL_STREAM_DRAW) << slot;
	}
	// A temporary lands in the upload manager's frame stream at its offset, not in the cache's own
	// frame buffer.
	ASSERT_TRUE(R_RendererUpload_DynamicFrameBridgeAvailable());
	vertexCache.AllocFrameTemp(data.data(), 8);
	const vertCache_s *temp = vertexCache.AllocFrameTemp(data.data(), 100);
	EXPECT_NE(temp->bufferName, 0u);
	EXPECT_NE(temp->bufferName, VertexCacheTestAccess::FrameBuffer(VertexCacheTestAccess::FrameSlot())->bufferName);
	EXPECT_EQ(temp->offset, 16);
	EXPECT_EQ(BufferBytes(temp->bufferName, 16, 100), std::vector<uint8_t>(data.begin(), data.begin() + 100));
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	// Position binds its entry's target and returns the offset inside the buffer.
	EXPECT_EQ(vertexCache.Position(temp), reinterpret_cast<const void *>(uintptr_t(16)));
	EXPECT_EQ(Binding(GL_ARRAY_BUFFER_BINDING), GLint(temp->bufferName));
	fake.Clear();
	{
		ScopedCVar show(kaVertexCache::r_showVertexCache, "2");
		vertexCache.Position(vertexes);
		vertexCache.Position(temp);
	}
	EXPECT_EQ(fake.Output(), "GL_ARRAY_BUFFER_ARB = " + std::to_string(vertexes->bufferName) +
	                             " (1000 bytes)\nGL_ARRAY_BUFFER_ARB = " + std::to_string(temp->bufferName) +
	                             " + 16 (100 bytes)\n");

	// The filter, counted where it calls GL.
	vcRealBind = __glewBindBuffer;
	__glewBindBuffer = VcCountBind;
	for (const char *filtering : {"1", "0"}) {
		ScopedCVar filter(r_useRedundantStateFiltering, filtering);
		vertexCache.InvalidateBufferBindings();
		vcBinds = 0;
		for (int i = 0; i < 100; i++) {
			vertexCache.Position(vertexes);
		}
		EXPECT_EQ(vcBinds, filtering[0] == '1' ? 1 : 100) << filtering;
	}
	vcBinds = 0;
	vertexCache.InvalidateBufferBindings();
	vertexCache.BindArrayBuffer(vertexes->bufferName);
	EXPECT_EQ(vcBinds, 1);
	// Binds the GL state cache makes are ones the vertex cache did not see, and the other way round.
	kaGLStateCache &state = R_GLStateCache();
	vertexCache.BindIndexBuffer(indexes->bufferName);
	EXPECT_TRUE(state.BindBuffer(GL_ARRAY_BUFFER, indexes->bufferName));
	vcBinds = 0;
	vertexCache.BindArrayBuffer(vertexes->bufferName);
	EXPECT_EQ(vcBinds, 1);
	EXPECT_EQ(Binding(GL_ARRAY_BUFFER_BINDING), GLint(vertexes->bufferName));
	EXPECT_TRUE(state.BindBuffer(GL_ARRAY_BUFFER, indexes->bufferName));
	EXPECT_EQ(Binding(GL_ARRAY_BUFFER_BINDING), GLint(indexes->bufferName));
	__glewBindBuffer = vcRealBind;

	// A second start on the same context keeps every record, makes new frame buffers and deletes
	// nothing: the names it forgets belong to the context a full restart replaces.
	vertexCache.EndFrame();
	vertexCache.EndFrame();
	const headers_t before = ListedHeaders(fake);
	const uint32_t oldFrameBuffer = VertexCacheTestAccess::FrameBuffer(0)->bufferName;
	vcRealDelete = __glewDeleteBuffers;
	__glewDeleteBuffers = VcCountDelete;
	vcDeletes = 0;
	vertexCache.Init();
	__glewDeleteBuffers = vcRealDelete;
	EXPECT_EQ(vcDeletes, 0);
	EXPECT_EQ(vertexes, nullptr);
	EXPECT_EQ(indexes, nullptr);
	const headers_t after = ListedHeaders(fake);
	EXPECT_EQ(after.active, 0);
	EXPECT_EQ(after.active + after.freeStatic, before.active + before.freeStatic);
	EXPECT_EQ(after.freeDynamic, before.freeDynamic);
	EXPECT_NE(VertexCacheTestAccess::FrameBuffer(0)->bufferName, oldFrameBuffer);
	EXPECT_EQ(BufferParameter(VertexCacheTestAccess::FrameBuffer(0)->bufferName, GL_BUFFER_SIZE), 2097152);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	vertexCache.Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(VertexCacheDisplayChild, Run) {
	if (std::getenv(vertexCacheScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the vertex cache display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	VertexCacheScenario(common.fake);
}

TEST(DeviceBringUp, TheVertexCacheKeepsItsEntriesInBufferObjectsAndFiltersRedundantBinds) {
	displaytest::RunChildTest(vertexCacheScenario, "1", "VertexCacheDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
