// MakeCurrent of a render texture that is already built and current (the attachment check, the
// bind and the draw buffers), beside the bare glBindFramebuffer of the same framebuffer. Both are
// checked to leave that framebuffer bound before timing. Runs on the program's running device.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"

int DeviceBench_RunningDevice();

namespace {

// A built 256 x 256 RGBA8 target over an image of its own, kept while the device it was built on
// runs.
struct benchTarget_t {
	benchTarget_t() : color("_renderTextureBench"), target(nullptr, nullptr) {
		kaImageOpts opts;
		opts.format = FMT_RGBA8;
		opts.width = 256;
		opts.height = 256;
		opts.numLevels = 1;
		color.AllocImage(opts, TF_NEAREST, TR_CLAMP);
		target.AddRenderImage(&color);
		built = target.MakeCurrent();
		kaRenderTexture::BindNull();
	}
	kaImage color;
	kaRenderTexture target;
	bool built = false;
};

benchTarget_t *BenchTarget(benchmark::State &state) {
	const int generation = DeviceBench_RunningDevice();
	if (!R_ImageStorageUsesGL()) {
		state.SkipWithError("no GL image storage");
		return nullptr;
	}
	static benchTarget_t *bench = nullptr;
	static int builtOn = 0;
	if (bench == nullptr || builtOn != generation) {
		// A target of a device that was shut down went with its context: it is left, not freed
		// into the new one.
		bench = new benchTarget_t;
		builtOn = generation;
	}
	if (!bench->built) {
		state.SkipWithError("the render texture was not built");
		return nullptr;
	}
	return bench;
}

GLint BenchBoundFramebuffer() {
	GLint bound = -1;
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
	return bound;
}

void BM_MakeCurrentOfCurrentTarget_Ours(benchmark::State &state) {
	benchTarget_t *bench = BenchTarget(state);
	if (bench == nullptr) {
		return;
	}
	kaRenderTexture::BindNull();
	if (!bench->target.MakeCurrent() || BenchBoundFramebuffer() != static_cast<GLint>(bench->target.GetDeviceHandle())) {
		state.SkipWithError("MakeCurrent did not bind the target");
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(bench->target.MakeCurrent());
	}
	kaRenderTexture::BindNull();
}
BENCHMARK(BM_MakeCurrentOfCurrentTarget_Ours);

void BM_MakeCurrentOfCurrentTarget_Other(benchmark::State &state) {
	benchTarget_t *bench = BenchTarget(state);
	if (bench == nullptr) {
		return;
	}
	const GLuint name = bench->target.GetDeviceHandle();
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glBindFramebuffer(GL_FRAMEBUFFER, name);
	if (BenchBoundFramebuffer() != static_cast<GLint>(name)) {
		state.SkipWithError("glBindFramebuffer did not bind the target");
		return;
	}
	for (auto _ : state) {
		glBindFramebuffer(GL_FRAMEBUFFER, name);
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
BENCHMARK(BM_MakeCurrentOfCurrentTarget_Other);

} // namespace
