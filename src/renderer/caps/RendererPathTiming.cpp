/*
 * Times the classic and the modern path against each other and keeps the result as a five-line
 * text record. Sample fills a rendererPathTiming_s, Format turns it into text, Parse reads such
 * text back and compares its identity, and Verdict reduces the numbers to one answer. Format and
 * Parse share line order and keys, so a change to one needs the same change in the other. The
 * verdict for the default promotion sits in one file-wide variable, which neither Sample nor Parse
 * touches.
 */
#include "renderer/caps/RendererPathTiming.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *recordMagic = "velmor-path-timing 1";
// A frame slower than a minute is no measurement of a playable path.
constexpr uint64_t maxFrameUs = 60000000;

// Stays unmeasured until SetMeasuredPerf is called. It is a plain variable without a lock, so
// callers on different threads must order their own access.
rendererPathVerdict_t measuredPerf = RENDERER_PATH_UNMEASURED;

// Sorts the caller's array in place, so the frame order is lost. Count must be at least 1; Sample
// passes 3 or 5 and gets the middle value. For an even count the two middle values are added in 64
// bits, since their sum may not fit in 32.
uint32_t Median(uint32_t *values, int count) {
	std::sort(values, values + count);
	return count % 2 == 1 ? values[count / 2]
	                      : static_cast<uint32_t>((uint64_t(values[count / 2 - 1]) + values[count / 2]) / 2);
}

uint32_t TimeFrame(rendererPathDrawFn draw, rendererPathClockFn clock, void *context, bool modern) {
	const uint64_t t0 = clock(context);
	draw(context, modern);
	const uint64_t t1 = clock(context);
	// A clock that stands still or steps back gives 0, where the bare unsigned subtraction would
	// wrap to a huge time.
	const uint64_t spent = t1 > t0 ? t1 - t0 : 0;
	// The cap makes the cast to 32 bits lossless and keeps the time within the limit Parse
	// accepts.
	return static_cast<uint32_t>(std::min(spent, maxFrameUs));
}

// The next line of text from at, without its line feed; false when there is no complete line.
bool NextLine(const char *&at, const char *end, const char *&line, size_t &length) {
	const void *feed = std::memchr(at, '\n', static_cast<size_t>(end - at));
	if (feed == nullptr) {
		return false;
	}
	// The line points into the caller's text and has no terminator, so it is only usable together
	// with its length.
	line = at;
	length = static_cast<size_t>(static_cast<const char *>(feed) - at);
	at = static_cast<const char *>(feed) + 1;
	return true;
}

// "key value" with value a decimal number no larger than limit.
bool ParseNumberLine(const char *line, size_t length, const char *key, uint64_t limit, uint64_t &value) {
	const size_t keyLength = std::strlen(key);
	// The length test comes first so that the compare and line[keyLength] stay inside the line; it
	// also demands at least one character after the space.
	if (length <= keyLength + 1 || std::memcmp(line, key, keyLength) != 0 || line[keyLength] != ' ') {
		return false;
	}
	value = 0;
	for (size_t i = keyLength + 1; i < length; i++) {
		if (line[i] < '0' || line[i] > '9') {
			return false;
		}
		value = value * 10 + static_cast<uint64_t>(line[i] - '0');
		// Tested after each digit, so value is at most limit before the next multiplication: with
		// a limit of 60000000 it never passes 600000009 and cannot overflow.
		if (value > limit) {
			return false;
		}
	}
	return true;
}

} // namespace

void RendererPathTiming_Identity(const char *vendor, const char *renderer, const char *version, char *out,
                                 size_t size) {
	// With no room for even a terminator, the loop below would have no end to find.
	if (size == 0) {
		return;
	}
	std::snprintf(out, size, "%s|%s|%s", vendor != nullptr ? vendor : "", renderer != nullptr ? renderer : "",
	              version != nullptr ? version : "");
	// The identity is one line of the record: a driver's text must not end it early.
	for (char *c = out; *c != '\0'; c++) {
		// The cast keeps bytes from 0x80 up, such as UTF-8 text, which a signed char would make
		// negative and so less than 0x20.
		if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
			*c = '?';
		}
	}
}

rendererPathVerdict_t RendererPathTiming_Verdict(const rendererPathTiming_s &timing) {
	// A zeroed timing ends here, and so does one that Parse called damaged, because Parse stores
	// the numbers only after its checks have passed.
	if (timing.frames < RENDERER_PATH_MIN_FRAMES || timing.classicUs == 0 || timing.modernUs == 0) {
		return RENDERER_PATH_UNMEASURED;
	}
	return timing.modernUs <= timing.classicUs ? RENDERER_PATH_WITHIN : RENDERER_PATH_SLOWER;
}

void RendererPathTiming_Sample(rendererPathDrawFn draw, rendererPathClockFn clock, void *context,
                               const char *identity, rendererPathTiming_s &timing) {
	std::memset(&timing, 0, sizeof(timing));
	std::snprintf(timing.identity, sizeof(timing.identity), "%s", identity != nullptr ? identity : "");
	// The first frame of each path pays for its programs and buffers, which no later frame does.
	draw(context, false);
	draw(context, true);
	uint32_t classic[RENDERER_PATH_MAX_FRAMES];
	uint32_t modern[RENDERER_PATH_MAX_FRAMES];
	int frames = 0;
	while (frames < RENDERER_PATH_MAX_FRAMES) {
		classic[frames] = TimeFrame(draw, clock, context, false);
		modern[frames] = TimeFrame(draw, clock, context, true);
		frames++;
		// Three of at most five values are already a majority. If the fastest modern frame took
		// 900 and the slowest classic one 800, the modern median stays at 900 or more and the
		// classic at 800 or less, whatever two more rounds bring.
		if (frames == RENDERER_PATH_MIN_FRAMES &&
		    *std::min_element(modern, modern + frames) > *std::max_element(classic, classic + frames)) {
			break;
		}
	}
	timing.frames = frames;
	// Zero would read as unmeasured; a frame faster than the clock's step still took time.
	timing.classicUs = std::max<uint32_t>(Median(classic, frames), 1);
	timing.modernUs = std::max<uint32_t>(Median(modern, frames), 1);
}

void RendererPathTiming_Format(const rendererPathTiming_s &timing, kaStr &text) {
	char buffer[512];
	// The longest identity, 255 characters, and the widest numbers together stay well below 512,
	// so the record is not cut.
	std::snprintf(buffer, sizeof(buffer), "%s\nidentity %s\nclassic_us %u\nmodern_us %u\nframes %d\n", recordMagic,
	              timing.identity, timing.classicUs, timing.modernUs, timing.frames);
	text = buffer;
}

rendererPathRecordStatus_t RendererPathTiming_Parse(const char *text, size_t length, const char *identity,
                                                    rendererPathTiming_s &timing, kaStr &why) {
	std::memset(&timing, 0, sizeof(timing));
	why.Empty();
	if (text == nullptr) {
		why = "empty";
		return RENDERER_PATH_RECORD_DAMAGED;
	}
	const char *at = text;
	const char *end = text + length;
	const char *line = nullptr;
	size_t lineLength = 0;
	if (!NextLine(at, end, line, lineLength) || lineLength != std::strlen(recordMagic) ||
	    std::memcmp(line, recordMagic, lineLength) != 0) {
		why = "not a path timing record";
		return RENDERER_PATH_RECORD_DAMAGED;
	}
	// The key with its space is 9 characters. The size test leaves one byte of timing.identity for
	// the terminator added below.
	if (!NextLine(at, end, line, lineLength) || lineLength < 9 || std::memcmp(line, "identity ", 9) != 0 ||
	    lineLength - 9 >= sizeof(timing.identity)) {
		why = "bad identity line";
		return RENDERER_PATH_RECORD_DAMAGED;
	}
	std::memcpy(timing.identity, line + 9, lineLength - 9);
	timing.identity[lineLength - 9] = '\0';
	uint64_t classicUs = 0;
	uint64_t modernUs = 0;
	uint64_t frames = 0;
	if (!NextLine(at, end, line, lineLength) || !ParseNumberLine(line, lineLength, "classic_us", maxFrameUs, classicUs) ||
	    !NextLine(at, end, line, lineLength) || !ParseNumberLine(line, lineLength, "modern_us", maxFrameUs, modernUs) ||
	    !NextLine(at, end, line, lineLength) ||
	    !ParseNumberLine(line, lineLength, "frames", RENDERER_PATH_MAX_FRAMES, frames)) {
		why = "bad timing line";
		return RENDERER_PATH_RECORD_DAMAGED;
	}
	// The frames line must be the last: even one extra blank line makes the record damaged.
	if (at != end) {
		why = "trailing bytes";
		return RENDERER_PATH_RECORD_DAMAGED;
	}
	// ParseNumberLine has checked the upper limits; this checks the lower ones. Sample raises a
	// zero median to 1, so it does not produce a zero itself.
	if (classicUs == 0 || modernUs == 0 || frames < RENDERER_PATH_MIN_FRAMES) {
		why = "timings out of range";
		return RENDERER_PATH_RECORD_DAMAGED;
	}
	timing.classicUs = static_cast<uint32_t>(classicUs);
	timing.modernUs = static_cast<uint32_t>(modernUs);
	timing.frames = static_cast<int32_t>(frames);
	// Compared last, so foreign is reported only for a record that is otherwise sound, and timing
	// is then filled in as it is for OK.
	if (identity == nullptr || std::strcmp(timing.identity, identity) != 0) {
		why = "measured on another device or driver";
		return RENDERER_PATH_RECORD_FOREIGN;
	}
	return RENDERER_PATH_RECORD_OK;
}

void RendererDefaultPromotion_SetMeasuredPerf(rendererPathVerdict_t verdict) { measuredPerf = verdict; }

rendererPathVerdict_t RendererDefaultPromotion_MeasuredPerf() { return measuredPerf; }
