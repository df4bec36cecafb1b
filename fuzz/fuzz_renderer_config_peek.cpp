// The player's "velMorConfig.cfg", read by the renderer module host before the configuration runs:
// any bytes, read through the file system, give either no value or one terminated value of at most
// 63 characters.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "lib/memory/Heap.h"
#include "renderer/host/RendererModuleHost.h"

namespace {

// ReadFile hands out a copy, as the real file system does.
class ConfigFiles : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *) override {
		auto it = files.find(name);
		if (it == files.end()) {
			if (buffer != nullptr) {
				*buffer = nullptr;
			}
			return -1;
		}
		const int length = static_cast<int>(it->second.size());
		if (buffer != nullptr) {
			char *copy = static_cast<char *>(Mem_Alloc(static_cast<size_t>(length) + 1));
			std::memcpy(copy, it->second.data(), static_cast<size_t>(length));
			copy[length] = '\0';
			*buffer = copy;
		}
		return length;
	}
	void FreeFile(void *buffer) override { Mem_Free(buffer); }
};

ConfigFiles configFiles;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	kaLib::common = &fuzzCommon;
	common = &fuzzCommon;
	kaLib::fileSystem = &configFiles;
	fileSystem = &configFiles;
	configFiles.files["velMorConfig.cfg"] = std::string(reinterpret_cast<const char *>(data), size);
	Guarded([&] {
		for (const char *name : {"r_renderApi", "r_renderDevice", "vr_enable"}) {
			char value[64];
			std::memset(value, 0x55, sizeof(value));
			if (RM_PeekConfigRendererSetting(name, value)) {
				Check(std::memchr(value, '\0', sizeof(value)) != nullptr);
			}
		}
	});
	return 0;
}
