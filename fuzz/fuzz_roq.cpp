// Arbitrary bytes as a RoQ video, video/fuzz.roq, played looping and not: 40 increasing times and one
// earlier one. Every frame handed out is read whole, so the sanitizer sees a frame that points
// outside the decoder's buffer; no read may leave the chunk buffer either.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "renderer/grid/Cinematic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static MemoryFileSystem fs;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaCinematic::InitCinematic();
		started = true;
	}
	if (size > (1 << 20)) {
		return 0;
	}
	fileSystem = &fs;
	fs.files.clear();
	fs.files["video/fuzz.roq"] = std::string(reinterpret_cast<const char *>(data), size);
	unsigned sum = 0;
	for (bool looping : {false, true}) {
		kaCinematic *c = kaCinematic::Alloc();
		c->InitFromFile("fuzz.roq", looping);
		c->ResetTime(0);
		int t = 0;
		for (int i = 0; i <= 40; i++) {
			// Steps of 7 to 70 ms from the input, then one call back in time.
			t = i < 40 ? t + 7 + (size != 0 ? data[i % size] % 64 : 0) : t / 3;
			const cinematicFrame_t f = c->ImageForTime(t);
			Check(f.image == nullptr || (f.imageWidth > 0 && f.imageHeight > 0));
			if (f.image != nullptr) {
				const size_t bytes = static_cast<size_t>(f.imageWidth) * static_cast<size_t>(f.imageHeight) * 4;
				for (size_t b = 0; b < bytes; b += 61) {
					sum += f.image[b];
				}
				sum += f.image[bytes - 1];
			}
		}
		c->Close();
		delete c;
	}
	fs.files.clear();
	return static_cast<int>(sum & 0);
}
