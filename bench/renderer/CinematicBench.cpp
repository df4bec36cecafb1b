// RoQ decoding: the 25 frames of a 640 x 480 clip (ffmpeg's "testsrc2", encoded by its roqvideo
// encoder when the benchmark first runs) through kaCinematic::ImageForTime, beside libavcodec's
// roqvideo decoder on the same bytes, fed the packets ffmpeg's demuxer would make (a codebook chunk
// with the frame after it). Before timing, every frame of ours must equal libavcodec's YCbCr
// converted with the decoder's own colour tables.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "BenchFixture.h"
#include "QuietCommon.h"
#include "renderer/grid/Cinematic.h"

namespace {

// Width, height and rate are written out again in the ffmpeg command below, and the clip's 25
// frames are one second at this rate, so change them together.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kRate = 25.0;

// Gives the time in milliseconds at which a frame is due: frame 1 at 40, frame 25 at 1000.
// Rounding up matters for a rate that does not divide 1000, where truncation would ask just before
// the frame is due.
int TimeOf(int frame) {
	return static_cast<int>(std::ceil(frame * 1000.0 / kRate));
}

// The decoder's colour conversion of one sample, as its tables give it.
void ToRgb0(int Y, int cb, int cr, uint8_t *out) {
	// Each table entry is truncated to int on its own before the sums below. Folding the two green
	// terms into one expression could change the low bit and break the byte-exact comparison.
	const auto tab = [](int i, double k, int add) {
		return static_cast<int>(static_cast<double>(static_cast<float>(2 * i - 255)) * k + add);
	};
	// Luma gets six fraction bits, with its top bits repeated below: 255 becomes 16383. With cr at
	// 128 the red term is 77, and (16383 + 77) >> 6 is 257, hence the clamp. The 32 is half a unit
	// for rounding, so green adds it in only one of its two terms.
	const int y = (Y << 6) | (Y >> 2);
	const auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
	out[0] = clamp((y + tab(cr, 45.364, 32)) >> 6);
	out[1] = clamp((y + tab(cb, -11.51248, 0) + tab(cr, -23.35248, 32)) >> 6);
	out[2] = clamp((y + tab(cb, 57.204, 32)) >> 6);
	// SameFrames compares all four bytes of a pixel, so this must match the fourth byte our
	// decoder writes.
	out[3] = 0;
}

struct RoqFixture {
	QuietCommon quiet;
	MemoryFileSystem files;
	std::string bytes;
	std::vector<std::string> packets;
	bool ready = false;
	std::string error;

	RoqFixture() {
		kaLib::common = &quiet;
		common = &quiet;
		fileSystem = &files;
		kaLib::fileSystem = &files;
		// mkdtemp writes the chosen name into this buffer, so it must be a writable array and not
		// a pointer to a literal.
		char dir[] = "/tmp/velmor-roq-bench-XXXXXX";
		if (mkdtemp(dir) == nullptr) {
			error = "no temporary folder";
			return;
		}
		const std::string path = std::string(dir) + "/clip.roq";
		const std::string command = "ffmpeg -nostdin -v quiet -y -f lavfi -i testsrc2=size=640x480:rate=25 -t 1 "
		                            "-c:v roqvideo -f roq '" + path + "'";
		if (std::system(command.c_str()) != 0) {
			error = "ffmpeg could not encode the clip";
			return;
		}
		FILE *f = std::fopen(path.c_str(), "rb");
		if (f != nullptr) {
			char buffer[65536];
			size_t n;
			while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
				bytes.append(buffer, n);
			}
			std::fclose(f);
		}
		std::remove(path.c_str());
		rmdir(dir);
		// Stored under video/, while DecodeOurs opens it as plain "bench.roq".
		files.files["video/bench.roq"] = bytes;
		// A codebook and the frame after it make one packet; a frame alone is a packet of its own.
		size_t at = 8;
		std::string pending;
		while (at + 8 <= bytes.size()) {
			// Chunk headers are little-endian: 02 10 00 0A 00 gives id 0x1002 and size 2560, and
			// the walk then moves on 2568 bytes. Chunks with other ids are stepped over.
			const unsigned id = static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
			const size_t size = static_cast<uint8_t>(bytes[at + 2]) | (static_cast<uint8_t>(bytes[at + 3]) << 8) |
			                    (static_cast<uint8_t>(bytes[at + 4]) << 16);
			// A chunk cut off by the end of the data ends the walk, which keeps substr from
			// returning a short packet.
			if (at + 8 + size > bytes.size()) {
				break;
			}
			const std::string chunk = bytes.substr(at, 8 + size);
			if (id == 0x1002) {
				pending = chunk;
			} else if (id == 0x1011) {
				packets.push_back(pending + chunk);
				pending.clear();
			}
			at += 8 + size;
		}
		kaCinematic::InitCinematic();
		ready = packets.size() == 25;
		if (!ready) {
			error = "the clip does not hold 25 frames";
		}
	}
	~RoqFixture() { kaCinematic::ShutdownCinematic(); }
};

RoqFixture &Fixture() {
	return BenchTakeFixture<RoqFixture, BenchSavedServices>();
}

// Ours: every frame, the last one with status idle.
size_t DecodeOurs(std::vector<std::string> *frames) {
	std::unique_ptr<kaCinematic> c(kaCinematic::Alloc());
	if (!c->InitFromFile("bench.roq", false)) {
		return 0;
	}
	c->ResetTime(0);
	size_t sum = 0;
	uint32_t serial = 0;
	// One request more than the clip has frames, so the loop can reach the end of playback; a
	// missing image or any status but play stops it sooner.
	for (int i = 1; i <= 26; i++) {
		const cinematicFrame_t f = c->ImageForTime(TimeOf(i));
		if (f.image == nullptr) {
			break;
		}
		sum += f.image[(i * 4099) % (kWidth * kHeight * 4)];
		// The serial tells a new picture from a repeated one, so a frame returned twice is stored
		// once. Storing comes before the status check because the last frame arrives with the
		// status already changed.
		if (frames != nullptr && f.frameSerial != serial) {
			frames->emplace_back(reinterpret_cast<const char *>(f.image), static_cast<size_t>(kWidth) * kHeight * 4);
		}
		serial = f.frameSerial;
		if (f.status != CINEMATIC_PLAY) {
			break;
		}
	}
	return sum + 1;
}

// libavcodec's frames, converted with the decoder's tables when asked for.
size_t DecodeTheirs(const RoqFixture &fx, std::vector<std::string> *frames) {
	const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_ROQ);
	if (codec == nullptr) {
		return 0;
	}
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	// The packets hold just codebook and frame chunks, so the decoder learns the picture size only
	// from here, and it must be set before the codec is opened.
	ctx->width = kWidth;
	ctx->height = kHeight;
	if (avcodec_open2(ctx, codec, nullptr) < 0) {
		avcodec_free_context(&ctx);
		return 0;
	}
	AVPacket *packet = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	size_t sum = 1;
	for (const std::string &p : fx.packets) {
		// av_new_packet adds the zeroed padding that libavcodec requires after the data, which the
		// string's own buffer does not promise.
		av_new_packet(packet, static_cast<int>(p.size()));
		std::memcpy(packet->data, p.data(), p.size());
		if (avcodec_send_packet(ctx, packet) < 0) {
			sum = 0;
		}
		av_packet_unref(packet);
		while (avcodec_receive_frame(ctx, frame) == 0) {
			sum += frame->data[0][sum % static_cast<size_t>(kWidth)];
			if (frames != nullptr) {
				std::string rgb(static_cast<size_t>(kWidth) * kHeight * 4, '\0');
				for (int y = 0; y < kHeight; y++) {
					for (int x = 0; x < kWidth; x++) {
						// Rows are stepped by linesize, which may be wider than the picture.
						// Chroma is indexed like luma, one sample per pixel, which holds for 4:4:4
						// output only.
						ToRgb0(frame->data[0][y * frame->linesize[0] + x], frame->data[1][y * frame->linesize[1] + x],
						       frame->data[2][y * frame->linesize[2] + x],
						       reinterpret_cast<uint8_t *>(&rgb[(static_cast<size_t>(y) * kWidth + x) * 4]));
					}
				}
				frames->push_back(std::move(rgb));
			}
			av_frame_unref(frame);
		}
	}
	av_frame_free(&frame);
	av_packet_free(&packet);
	avcodec_free_context(&ctx);
	return sum;
}

bool SameFrames(const RoqFixture &fx) {
	std::vector<std::string> ours, theirs;
	DecodeOurs(&ours);
	DecodeTheirs(fx, &theirs);
	// The counts come first: two empty lists would otherwise compare equal, and the loop indexes
	// both lists by the length of ours.
	if (ours.size() != 25 || theirs.size() != 25) {
		return false;
	}
	for (size_t i = 0; i < ours.size(); i++) {
		if (ours[i] != theirs[i]) {
			return false;
		}
	}
	return true;
}

bool Checked(benchmark::State &state, RoqFixture &fx) {
	// Shared by both benchmarks, so the full comparison runs once: -1 is not yet compared, 0
	// differs, 1 equal. An unready fixture returns before it is set.
	static int answer = -1;
	if (!BenchRequire(state, fx.ready, fx.error.c_str())) {
		return false;
	}
	if (answer < 0) {
		answer = SameFrames(fx) ? 1 : 0;
	}
	return BenchRequire(state, answer == 1, "our frames differ from libavcodec's");
}

void BM_RoQDecode640x480_Ours(benchmark::State &state) {
	RoqFixture &fx = Fixture();
	if (!Checked(state, fx)) {
		return;
	}
	for (auto _ : state) {
		// Without a frame list nothing is copied out, but each pass still includes opening the
		// clip and producing RGB.
		benchmark::DoNotOptimize(DecodeOurs(nullptr));
	}
	state.SetItemsProcessed(state.iterations() * 25);
}
BENCHMARK(BM_RoQDecode640x480_Ours)->Unit(benchmark::kMillisecond);

void BM_RoQDecode640x480_Other(benchmark::State &state) {
	RoqFixture &fx = Fixture();
	if (!Checked(state, fx)) {
		return;
	}
	for (auto _ : state) {
		// Each pass opens a new codec context and stops at YCbCr, since the conversion to RGB runs
		// only when frames are collected.
		benchmark::DoNotOptimize(DecodeTheirs(fx, nullptr));
	}
	state.SetItemsProcessed(state.iterations() * 25);
}
BENCHMARK(BM_RoQDecode640x480_Other)->Unit(benchmark::kMillisecond);

} // namespace
