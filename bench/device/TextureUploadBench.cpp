// One whole 2048 by 2048 RGBA8 level uploaded through the image's storage, beside the bare
// glTexSubImage2D of the same bytes into a texture of the same storage, and the same upload
// inside a restart's attempt whose device reload began, where every upload writes a receipt,
// beside the plain one. Each upload is finished (glFinish), so all measure the copy the driver
// makes. Runs on the program's running device; each checks its texture's bytes before timing.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/system/display/DisplayPresentation.h"

int DeviceBench_RunningDevice();

namespace {

constexpr int side = 2048;

const std::vector<uint8_t> &Level() {
	static const std::vector<uint8_t> bytes = [] {
		std::vector<uint8_t> b(static_cast<size_t>(side) * side * 4);
		uint32_t seed = 7;
		for (uint8_t &v : b) {
			seed = seed * 1664525u + 1013904223u;
			v = static_cast<uint8_t>(seed >> 24);
		}
		return b;
	}();
	return bytes;
}

// The texture's level 0 holds exactly the uploaded bytes.
bool HoldsLevel(GLuint texture) {
	std::vector<uint8_t> back(Level().size());
	glBindTexture(GL_TEXTURE_2D, texture);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
	return glGetError() == GL_NO_ERROR && back == Level();
}

bool AllocUploadImage(kaImage &image) {
	kaImageOpts opts;
	opts.format = FMT_RGBA8;
	opts.width = side;
	opts.height = side;
	opts.numLevels = 1;
	image.AllocImage(opts, TF_LINEAR, TR_CLAMP);
	return image.IsLoaded();
}

// The timed part of both image benchmarks.
void TimeUploads(benchmark::State &state, kaImage &image) {
	const std::vector<uint8_t> &bytes = Level();
	for (auto _ : state) {
		if (!image.SubImageUpload(0, 0, 0, 0, side, side, bytes.data())) {
			state.SkipWithError("upload refused");
			break;
		}
		glFinish();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_SubImageUpload2048_Ours(benchmark::State &state) {
	DeviceBench_RunningDevice();
	if (!R_ImageStorageUsesGL()) {
		state.SkipWithError("no GL image storage");
		return;
	}
	kaImage image("_uploadBench");
	const std::vector<uint8_t> &bytes = Level();
	if (!AllocUploadImage(image) || !image.SubImageUpload(0, 0, 0, 0, side, side, bytes.data()) ||
	    !HoldsLevel(static_cast<GLuint>(image.texnum))) {
		state.SkipWithError("the upload does not read back");
		return;
	}
	TimeUploads(state, image);
	image.PurgeImage();
}
BENCHMARK(BM_SubImageUpload2048_Ours)->Unit(benchmark::kMillisecond);

// Inside an attempt whose device reload began: each upload finds the image's proof and counts.
void BM_SubImageUpload2048_OursReceipts(benchmark::State &state) {
	DeviceBench_RunningDevice();
	if (!R_ImageStorageUsesGL()) {
		state.SkipWithError("no GL image storage");
		return;
	}
	namespace ip = velmor::imagePolicy;
	ip::Attempt attempt;
	attempt.request.policy = ip::ReadPolicy();
	R_GetDisplayPresentation(&attempt.startPresentation);
	attempt.startPresentation.generation =
	    attempt.startPresentation.generation > 0 ? attempt.startPresentation.generation - 1 : 0;
	attempt.deviceReloadBegun = true;
	if (!ip::BeginAttemptForTest(attempt)) {
		state.SkipWithError("another attempt is active");
		return;
	}
	kaImage image("_uploadReceiptBench");
	const std::vector<uint8_t> &bytes = Level();
	const bool first = AllocUploadImage(image) && image.SubImageUpload(0, 0, 0, 0, side, side, bytes.data()) &&
	                   HoldsLevel(static_cast<GLuint>(image.texnum));
	const auto proof = attempt.proofs.find(&image);
	if (!first || attempt.Failed() || attempt.receipt.allocationReceipts != 1 || attempt.receipt.uploadReceipts != 1 ||
	    proof == attempt.proofs.end() || proof->second.uploadMasks[0] != 1) {
		ip::EndAttemptForTest(attempt);
		state.SkipWithError(attempt.Failed() ? attempt.error : "the upload wrote no receipt");
		return;
	}
	TimeUploads(state, image);
	if (attempt.receipt.uploadReceipts != state.iterations() + 1) {
		state.SkipWithError("an upload wrote no receipt");
	}
	image.PurgeImage();
	ip::EndAttemptForTest(attempt);
}
BENCHMARK(BM_SubImageUpload2048_OursReceipts)->Unit(benchmark::kMillisecond);

void BM_SubImageUpload2048_Other(benchmark::State &state) {
	DeviceBench_RunningDevice();
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	const std::vector<uint8_t> &bytes = Level();
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
	if (!HoldsLevel(texture)) {
		state.SkipWithError("the upload does not read back");
		glDeleteTextures(1, &texture);
		return;
	}
	glBindTexture(GL_TEXTURE_2D, texture);
	for (auto _ : state) {
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
		glFinish();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
	glDeleteTextures(1, &texture);
}
BENCHMARK(BM_SubImageUpload2048_Other)->Unit(benchmark::kMillisecond);

} // namespace
