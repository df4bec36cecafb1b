// A Player Setup payload crosses from a retained page to the session's menus. A refused one leaves
// the request as it was and names one of the four faults; an accepted one written again decodes to
// the same request, and is written on one line within the payload bound.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "ui/retained/PlayerSetupRequest.h"

namespace {

// By field number.
const char *const NAMES[] = {"name", "clan", "model", "page", "rail", "rotation", "force_model"};

bool Known(const std::string &error) {
	return error == "Malformed Player Setup proposal" ||
	       error == "Player Setup proposal exceeds its field or catalog bounds" ||
	       error == "Player Setup proposal payload is too large" || error == "Malformed Player Setup JSON payload";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string payload(reinterpret_cast<const char *>(data), size);
	const velmor::ui::PlayerSetupRequest before{velmor::ui::PlayerSetupField::Page, velmor::ui::StateValue(true), 7,
	                                            "before"};
	velmor::ui::PlayerSetupRequest request = before;
	std::string error;
	if (!velmor::ui::DecodePlayerSetupRequest(payload, request, error)) {
		Check(request == before);
		Check(Known(error));
		return 0;
	}
	Check(error.empty());
	const uint32_t field = static_cast<uint32_t>(request.field);
	Check(field < std::size(NAMES));
	Check(request.catalog >= 1);
	const std::map<std::string, velmor::ui::StateValue> values{{"catalog", static_cast<double>(request.catalog)},
	                                                           {"expected", request.expected},
	                                                           {"field", std::string(NAMES[field])},
	                                                           {"value", request.value}};
	// The reader takes no raw control byte, so no string of an accepted payload is written longer
	// than it was read, but for UTF-8 escaped as \uXXXX, which a 1024-byte expected text keeps
	// within the bound.
	std::string written;
	Check(velmor::ui::EncodePlayerSetupRequest(values, written, error));
	Check(written.size() <= 4096 && written.find('\n') == std::string::npos);
	velmor::ui::PlayerSetupRequest again;
	Check(velmor::ui::DecodePlayerSetupRequest(written, again, error));
	Check(again == request);
	return 0;
}
