// Add-on definitions ("addon.conf") from archives of any origin: the bytes are read exactly as
// long as given, and what parses holds a path for every map it declares.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "engine/files/Pack.h"
#include "lib/dict/Dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	kaLib::common = &fuzzCommon;
	Guarded([&] {
		std::unique_ptr<addonDefinition_t> def(
			ParseAddonDef(reinterpret_cast<const char *>(data), static_cast<int>(size)));
		if (def == nullptr) {
			return;
		}
		for (int i = 0; i < def->mapDecls.Num(); i++) {
			Check(def->mapDecls[i] != nullptr && def->mapDecls[i]->FindKey("path") != nullptr);
		}
	});
	return 0;
}
