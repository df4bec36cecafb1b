// Presentation value texts come from the host, settings journals and the console. The first byte
// picks the type, the rest is the text. A parsed value is valid and its text form parses back to the same value, bit for bit
// (a string byte for byte); a refusal leaves the output untouched with one message.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ui/retained/state/Presentation.h"

namespace {

using velmor::ui::PresentationType;
using velmor::ui::PresentationValue;

bool SameBits(const PresentationValue &a, const PresentationValue &b) {
	return a.type == b.type && a.text == b.text && std::memcmp(a.components, b.components, sizeof a.components) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	if (size == 0) {
		return 0;
	}
	Guarded([&] {
		// Seven types: the six and one outside the enumeration.
		const auto type = static_cast<PresentationType>(data[0] % 7);
		const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
		PresentationValue value;
		value.components[0] = 42.0;
		const PresentationValue untouched = value;
		std::string error;
		if (!velmor::ui::ParsePresentationValue(type, text, value, error)) {
			if (error.empty() || !SameBits(value, untouched)) {
				__builtin_trap();
			}
			return;
		}
		if (!error.empty() || !velmor::ui::ValidPresentationValue(value) || value.type != type) {
			__builtin_trap();
		}
		const std::string formatted = velmor::ui::FormatPresentationValue(value);
		PresentationValue again;
		if (!velmor::ui::ParsePresentationValue(type, formatted, again, error) || !SameBits(again, value)) {
			__builtin_trap();
		}
		if (type == PresentationType::String && formatted != text) {
			__builtin_trap();
		}
	});
	return 0;
}
