// Base64 text from configuration and network peers through the decoder. The destination is exactly
// DecodeLength() bytes on the heap, so a decoder that writes more is caught.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "lib/strings/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	Guarded([&] {
		const std::string input(reinterpret_cast<const char *>(data), size);
		kaBase64 text(kaStr{input.c_str()});

		const int length = text.DecodeLength();
		if (length < 0 || length > text.Length()) {
			__builtin_trap();
		}
		std::vector<unsigned char> bytes(static_cast<size_t>(length));
		const int written = text.Decode(length > 0 ? bytes.data() : nullptr);
		if (written != (length > 0 ? length : 0)) {
			__builtin_trap();
		}

		// whatever was decoded encodes and decodes back to itself
		kaBase64 again;
		again.Encode(bytes.data(), written);
		std::vector<unsigned char> back(static_cast<size_t>(again.DecodeLength()));
		if (again.Decode(back.empty() ? nullptr : back.data()) != written ||
			(written > 0 && memcmp(back.data(), bytes.data(), static_cast<size_t>(written)) != 0)) {
			__builtin_trap();
		}

		kaStr asText;
		text.Decode(asText);
	});
	return 0;
}
