// Arbitrary bytes as the renderer's path timing record, read against a fixed identity and against
// the identity the record itself names. A record that reads back must format to a record that reads
// back the same, and its verdict must follow its two timings.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "renderer/caps/RendererPathTiming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const char *text = reinterpret_cast<const char *>(data);
	rendererPathTiming_s timing;
	kaStr why;
	const rendererPathRecordStatus_t status =
	    RendererPathTiming_Parse(text, size, "Mesa|llvmpipe|4.5", timing, why);
	Check(status == RENDERER_PATH_RECORD_OK || why.Length() > 0);
	if (status == RENDERER_PATH_RECORD_DAMAGED) {
		return 0;
	}
	Check(std::strlen(timing.identity) < sizeof(timing.identity));
	char identity[sizeof(timing.identity)];
	std::memcpy(identity, timing.identity, sizeof(identity));
	rendererPathTiming_s again;
	Check(RendererPathTiming_Parse(text, size, identity, again, why) == RENDERER_PATH_RECORD_OK ||
	      std::memchr(text, '\0', size) != nullptr);
	if (std::memchr(timing.identity, '\n', std::strlen(timing.identity)) == nullptr) {
		kaStr formatted;
		RendererPathTiming_Format(timing, formatted);
		rendererPathTiming_s back;
		Check(RendererPathTiming_Parse(formatted.c_str(), static_cast<size_t>(formatted.Length()), timing.identity, back,
		                               why) == RENDERER_PATH_RECORD_OK);
		Check(back.classicUs == timing.classicUs && back.modernUs == timing.modernUs && back.frames == timing.frames &&
		      std::strcmp(back.identity, timing.identity) == 0);
	}
	const rendererPathVerdict_t verdict = RendererPathTiming_Verdict(timing);
	Check(verdict == (timing.modernUs <= timing.classicUs ? RENDERER_PATH_WITHIN : RENDERER_PATH_SLOWER));
	return 0;
}
