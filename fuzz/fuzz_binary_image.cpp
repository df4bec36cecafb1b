// Arbitrary payloads as generated-cache records: the reader refuses them or gives levels whose
// sizes agree with the format and dimensions, all inside the payload, each byte seen by the
// sanitizer; a record read is written back byte for byte.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size > (1 << 20)) {
		return 0;
	}
	kaBinaryImage image;
	size_t consumed = 0;
	if (!image.LoadFromMemory(data, size, &consumed)) {
		Check(image.levelRecords.empty());
		return 0;
	}
	Check(consumed <= size);
	Check(image.width >= 1 && image.width <= 32768 && image.height >= 1 && image.height <= 32768);
	Check(image.numLevels >= 1);
	uint64_t total = 0;
	unsigned sum = 0;
	for (const binaryImageLevel_t &level : image.levelRecords) {
		Check(level.data != nullptr && level.dataSize > 0);
		for (int i = 0; i < level.dataSize; i++) {
			sum += level.data[i];
		}
		total += static_cast<uint64_t>(level.dataSize);
	}
	Check(total <= consumed);
	std::string again;
	Check(image.WriteToMemory(image.sourceTime, again));
	Check(again.size() == consumed && again.compare(0, consumed, reinterpret_cast<const char *>(data), consumed) == 0);
	static volatile unsigned sink;
	sink = sum;
	return 0;
}
