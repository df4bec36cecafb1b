/*
 * Reads a recorded path from decl text into two curves and a button list, plays it back at a given
 * time, records new ones and writes them out as text again. The sequence block comes first in the
 * text because its frame rate spaces the samples, which carry no times of their own. Positions are
 * stored relative to the origin, so a reader of the curve adds the origin back. A recording runs
 * from Start through SetCurrentData to Finish, which replaces the raw samples with evenly spaced
 * ones. The flags and the sample counts together decide what a query or the writer uses.
 */
#include "engine/decls/DeclPlayback.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/common/Common.h"
#include "lib/text/Lexer.h"

namespace {

moDeclPlaybackEditLocal localDeclPlaybackEdit;

// Two positions or angles closer than this on every axis are written once.
const float WRITE_EPSILON = 0.0625f;

// Compares three consecutive floats, so it serves positions and angles alike. A difference of
// exactly 0.0625 still counts as equal.
bool Differs(const float *a, const float *b) {
	for (int i = 0; i < 3; i++) {
		if (std::fabs(a[i] - b[i]) > WRITE_EPSILON) {
			return true;
		}
	}
	return false;
}

void Appendf(std::string &out, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
void Appendf(std::string &out, const char *fmt, ...) {
	char buf[256];
	va_list args;
	va_start(args, fmt);
	const int length = std::vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	// A negative length is a formatting error; nothing is appended then.
	if (length < 0) {
		return;
	}
	// The length leaves out the terminating zero, so a text of exactly 256 characters was cut and
	// takes the longer path.
	if (static_cast<size_t>(length) < sizeof(buf)) {
		out.append(buf, static_cast<size_t>(length));
		return;
	}
	// Only "%.1f" of a huge value gets this long.
	std::string big(static_cast<size_t>(length) + 1, '\0');
	// The first vsnprintf used up the argument list, so it has to be started again before the
	// second pass.
	va_start(args, fmt);
	std::vsnprintf(&big[0], big.size(), fmt, args);
	va_end(args);
	out.append(big.c_str(), static_cast<size_t>(length));
}

// "x , y , z" into v.
void ParseVector(kaLexer &src, float *v, int count) {
	// A missing comma does not stop the loop: the result of the check is ignored and count numbers
	// are read regardless.
	for (int i = 0; i < count; i++) {
		if (i > 0) {
			src.ExpectTokenString(",");
		}
		v[i] = src.ParseFloat();
	}
}

enum { ENTRY_KEYWORD, ENTRY_END, TEXT_END };

// The next token inside a braced entry, or where the entry or the text ends.
int NextInEntry(kaLexer &src, kaToken &token) {
	if (!src.ReadToken(&token)) {
		return TEXT_END;
	}
	return token == "}" ? ENTRY_END : ENTRY_KEYWORD;
}

// A block of braced entries after its keyword. readEntry reads one entry after its "{", up to and
// with its "}", and answers false when the text ends inside it. A keyword without its "{" is passed
// over and the token left to the body; other tokens between entries are skipped. closed tells that
// the block's "}" was read. False only when the text ends inside the block.
template<class F>
bool ParseEntries(kaLexer &src, bool &closed, F readEntry) {
	kaToken token;
	if (!src.ReadToken(&token)) {
		return false;
	}
	if (token != "{") {
		// closed stays false on this path, so ParseData leaves the duration at 0.
		src.UnreadToken(&token);
		return true;
	}
	while (src.ReadToken(&token)) {
		if (token == "}") {
			closed = true;
			return true;
		}
		if (token == "{" && !readEntry()) {
			return false;
		}
	}
	return false;
}

} // namespace

moDeclPlaybackEdit *declPlaybackEdit = &localDeclPlaybackEdit;

/*
==============================================================

	moDeclPlayback

==============================================================
*/

moDeclPlayback::moDeclPlayback()
    : flags(0), frameRate(15.0f), duration(0.0f), origin(0.0f, 0.0f, 0.0f), buttons(16) {
	bounds.Clear();
}

moDeclPlayback::~moDeclPlayback() {
	FreeData();
}

// Has to satisfy Parse itself: a sequence block, then the closing brace. The empty data block
// closes with a count of 0, which gives no samples and a duration of 0.
const char *moDeclPlayback::DefaultDefinition() const {
	return "{ sequence { } data { } }";
}

bool moDeclPlayback::Parse(const char *text, const int textLength) {
	return Parse(text, textLength, false);
}

// Drops the samples but leaves flags, duration, origin and bounds as they were. Readers therefore
// test the sample counts as well as the flags.
void moDeclPlayback::FreeData() {
	positions.Clear();
	angles.Clear();
	buttons.Clear();
}

// Counts 12 bytes, three floats, for each position and each angle value in use, but the button
// list by its allocated room. Ten positions and ten angles add 240 bytes.
size_t moDeclPlayback::Size() const {
	return sizeof(moDeclPlayback) + 12 * static_cast<size_t>(positions.GetNumValues() + angles.GetNumValues()) +
	       sizeof(moButtonState) * static_cast<size_t>(buttons.NumAllocated());
}

// The errors string is left untouched; the result is the whole answer.
bool moDeclPlayback::Validate(const char *text, int textLength, kaStr & /*errors*/) const {
	return DeclTrialParse(DECL_PLAYBACK, text, textLength);
}

float moDeclPlayback::FrameStep() const {
	// A rate that is NaN fails this comparison too and ends at the 1/15 fallback.
	if (frameRate > 0.0f) {
		const float step = 1.0f / frameRate;
		// A rate so large or small that its step is 0 or infinite could never advance a sample.
		if (step > 0.0f && std::isfinite(step)) {
			return step;
		}
	}
	return 1.0f / 15.0f;
}

void moDeclPlayback::SetGranularity(int granularity) {
	positions.SetGranularity(granularity);
	angles.SetGranularity(granularity);
	buttons.SetGrowthStep(granularity);
}

// Copies the recording but not base, so this playback keeps its own name and text. Null goes
// through FreeData, so flags, rate, duration, origin and bounds stay.
void moDeclPlayback::Copy(const moDeclPlayback *other) {
	if (other == nullptr) {
		FreeData();
		return;
	}
	if (other == this) {
		return;
	}
	flags = other->flags;
	frameRate = other->frameRate;
	duration = other->duration;
	origin = other->origin;
	bounds = other->bounds;
	positions = other->positions;
	angles = other->angles;
	buttons = other->buttons;
}

// Origin plus stored position stays the same for every knot. With origin (10,0,0) and knots
// (2,0,0) and (5,0,0), the origin becomes (12,0,0) and the knots (0,0,0) and (3,0,0). A second
// call changes nothing, as the first knot is then zero. The bounds are rebuilt from the shifted
// knots; without positions they are left alone.
void moDeclPlayback::SetOrigin() {
	const int n = positions.GetNumValues();
	if (n == 0) {
		return;
	}
	// Must be a copy: the first pass of the loop overwrites knot 0, and the later knots still need
	// the old value.
	const kaVec3 first = positions.GetValue(0);
	origin += first;
	bounds.Clear();
	for (int i = 0; i < n; i++) {
		const kaVec3 relative = positions.GetValue(i) - first;
		positions.SetValue(i, relative);
		bounds.AddPoint(relative);
	}
}

/*
==============================================================

	Parsing

==============================================================
*/

bool moDeclPlayback::Parse(const char *text, const int textLength, bool /*noCaching*/) {
	// Everything goes back to its default first, so a key the new text leaves out cannot keep a
	// value from an earlier parse.
	FreeData();
	flags = 0;
	frameRate = 15.0f;
	duration = 0.0f;
	origin.Zero();
	bounds.Clear();

	kaLexer src;
	DeclStartBody(src, *this, text, textLength);
	// Has to run before the data block, since ParseData takes its time step from the frame rate
	// read here.
	if (!ParseSequence(src)) {
		return false;
	}

	kaToken token;
	while (src.ReadToken(&token)) {
		if (token.Icmp("data") == 0) {
			if (!ParseData(src)) {
				return false;
			}
		} else if (token.Icmp("buttons") == 0) {
			if (!ParseButtons(src)) {
				return false;
			}
		} else if (token == "}") {
			// ParseData does not touch the bounds; they are filled here. A text origin of (10,0,0)
			// with a first position of (4,0,0) ends as origin (14,0,0).
			SetOrigin();
			return true;
		}
	}
	return false;
}

bool moDeclPlayback::ParseSequence(kaLexer &src) {
	// The lexer reports a missing keyword or brace; reading goes on regardless.
	src.ExpectTokenString("sequence");
	src.ExpectTokenString("{");

	kaToken token;
	while (true) {
		if (!src.ReadToken(&token)) {
			src.Error("moDeclPlayback::ParseSequence: Invalid or unexpected token %s\n", token.c_str());
			return false;
		}
		if (token == "}") {
			return true;
		}
		// The writer spells this key frameRate, so the comparison has to ignore case.
		if (token.Icmp("framerate") == 0) {
			frameRate = src.ParseFloat();
		} else if (token.Icmp("origin") == 0) {
			ParseVector(src, origin.ToFloatPtr(), 3);
		} else if (token.Icmp("destination") == 0) {
			// Accepted but not stored. A closing brace on the same line would be skipped along
			// with it.
			src.SkipRestOfLine();
		} else {
			// An unknown key fails the parse here, while Parse passes over unknown tokens between
			// blocks.
			src.Error("moDeclPlayback::ParseSequence: Invalid or unexpected token %s\n", token.c_str());
			return false;
		}
	}
}

// Each entry becomes one knot in both curves, whichever keys it has. pos and ang live outside the
// entry reader, so a key left out repeats its last value and "{ }" means no change. At 15 a
// second, entry 3 lands at 0.2 seconds.
bool moDeclPlayback::ParseData(kaLexer &src) {
	const double step = FrameStep();
	int count = 0;
	kaVec3 pos(0.0f, 0.0f, 0.0f);
	kaAngles ang(0.0f, 0.0f, 0.0f);
	bool closed = false;
	const bool read = ParseEntries(src, closed, [&] {
		kaToken token;
		int next;
		while ((next = NextInEntry(src, token)) == ENTRY_KEYWORD) {
			if (token.Icmp("pos") == 0) {
				ParseVector(src, pos.ToFloatPtr(), 3);
				flags |= PBFL_GET_POSITION;
			} else if (token.Icmp("ang") == 0) {
				ParseVector(src, ang.ToFloatPtr(), 2);
				// "ang" gives two numbers only; without this the roll of an earlier "rotate" would
				// carry on.
				ang.roll = 0.0f;
				flags |= PBFL_GET_ANGLES;
			} else if (token.Icmp("rotate") == 0) {
				ParseVector(src, ang.ToFloatPtr(), 3);
				flags |= PBFL_GET_ANGLES;
			} else if (token.Icmp("down") == 0 || token.Icmp("up") == 0 || token.Icmp("impulse") == 0) {
				// The number is read so that it is not taken for a keyword, then dropped; stored
				// events come from the buttons block.
				src.ParseInt();
			}
		}
		if (next == TEXT_END) {
			return false;
		}
		// Times from the sample count, so long recordings do not drift.
		const float time = static_cast<float>(count * step);
		positions.AddValue(time, pos);
		angles.AddValue(time, ang);
		count++;
		return true;
	});
	if (closed) {
		// One step past the last knot: 30 entries at 15 a second last 2 seconds, with the last
		// knot at 29/15.
		duration = static_cast<float>(count * step);
	}
	return read;
}

// The text holds changes, the list holds full masks, so state is carried from entry to entry. "{
// 0.5 down 1 }" followed by "{ 1 down 2 up 1 }" stores mask 1 and then mask 2. An impulse belongs
// to its own entry and is not carried.
bool moDeclPlayback::ParseButtons(kaLexer &src) {
	uint8_t state = 0;
	bool closed = false;
	return ParseEntries(src, closed, [&] {
		moButtonState entry;
		// The time comes first in the entry and has no keyword.
		entry.time = src.ParseFloat();
		entry.impulse = 0;
		kaToken token;
		int next;
		while ((next = NextInEntry(src, token)) == ENTRY_KEYWORD) {
			if (token.Icmp("down") == 0) {
				state |= static_cast<uint8_t>(src.ParseInt());
			} else if (token.Icmp("up") == 0) {
				state &= static_cast<uint8_t>(~src.ParseInt());
			} else if (token.Icmp("impulse") == 0) {
				entry.impulse = static_cast<uint8_t>(src.ParseInt());
			}
		}
		if (next == TEXT_END) {
			return false;
		}
		entry.state = state;
		kaListDoubleWhenFull(buttons);
		buttons.Append(entry);
		flags |= PBFL_GET_BUTTONS;
		return true;
	});
}

/*
==============================================================

	Recording

==============================================================
*/

void moDeclPlayback::Start() {
	// The frame rate is not reset, so Finish resamples at whatever rate was set before. With the
	// origin at zero, incoming positions are stored as given until Finish moves the first one into
	// the origin.
	positions.Clear();
	angles.Clear();
	buttons.Clear();
	duration = 0.0f;
	origin.Zero();
	flags = 0;
	bounds.Clear();
	SetGranularity(60);
}

bool moDeclPlayback::SetCurrentData(float time, int request, moDeclPlaybackData *data) {
	if (data == nullptr) {
		return false;
	}
	// A negative request records all three kinds.
	if (request < 0) {
		request = PBCB_POSITION | PBCB_ANGLES | PBCB_BUTTONS;
	}
	if ((request & PBCB_POSITION) != 0) {
		positions.AddValue(time, data->position);
		flags |= PBFL_GET_POSITION;
		bounds.AddPoint(data->position);
	}
	if ((request & PBCB_ANGLES) != 0) {
		angles.AddValue(time, data->angles);
		flags |= PBFL_GET_ANGLES;
	}
	if ((request & PBCB_BUTTONS) != 0) {
		moButtonState entry;
		entry.time = time;
		entry.state = data->buttons;
		entry.impulse = data->impulse;
		kaListDoubleWhenFull(buttons);
		// Stored on every call, changed or not; Finish later drops the entries that say nothing
		// new.
		buttons.Append(entry);
		flags |= PBFL_GET_BUTTONS;
	}
	if (time > duration) {
		duration = time;
	}
	return true;
}

// scale is recorded time per new time. Two recorded seconds stretched to 4 give scale 0.5; at 10
// samples a second that makes floor(2 / 0.05) + 1 = 41 knots, the last reading the recording at 2
// seconds and landing at 4. A negative newDuration keeps the recorded length, and 0 keeps scale 1
// to avoid dividing by zero.
bool moDeclPlayback::Finish(float newDuration) {
	const double step = FrameStep();
	const double recorded = duration;
	float target = duration;
	double scale = 1.0;
	if (newDuration >= 0.0f) {
		target = newDuration;
		scale = newDuration == 0.0f ? 1.0 : recorded / newDuration;
	}

	// Knots the resampling makes: one per frame step of the new duration, the start included.
	double samples = 0.0;
	if (recorded >= 0.0) {
		if (scale == 0.0) {
			// Nothing was recorded past time 0: the one sample there, stretched over the new length.
			samples = 1.0;
		} else {
			// The tolerance keeps the last sample that rounding puts a hair past the end.
			samples = std::floor(recorded / (scale * step) + 1e-4) + 1.0;
		}
	}
	// Written as a negated comparison so that NaN is refused as well as too large a count. It
	// stands before the first change to the playback and also keeps the later conversion to int in
	// range.
	if (!(samples <= static_cast<double>(MAX_SAMPLES))) {
		common->Warning("playback '%s' cannot be finished: %g samples of %g seconds exceed %d",
		                base != nullptr ? GetName() : "", samples, step, MAX_SAMPLES);
		return false;
	}

	// Runs before the copy is taken, so that the copy and this playback agree on the origin
	// subtracted below.
	SetOrigin();
	// The resampling reads the old curves while the new ones are being built in this object, so it
	// needs its own copy.
	moDeclPlayback copy;
	copy.Copy(this);

	if (base != nullptr) {
		MakeDefault();
	} else {
		FreeData();
	}
	// Written back from the copy whichever branch ran above.
	flags = copy.flags;
	frameRate = copy.frameRate;
	origin = copy.origin;
	duration = target;
	bounds.Clear();
	SetGranularity(16);

	const moButtonState *entries = copy.buttons.Ptr();
	uint8_t prev = 0;
	for (int i = 0; i < copy.buttons.Num(); i++) {
		// Keeps an entry only if the mask changes or an impulse fires. Masks 0, 0, 1, 1, 0 without
		// impulses leave the third and the fifth; a leading 0 is not needed because playback
		// starts from no buttons held.
		if (entries[i].state != prev || entries[i].impulse != 0) {
			moButtonState kept = entries[i];
			// Stretched like the path: an event at 1 second with scale 0.5 moves to 2 seconds.
			kept.time = scale == 0.0 ? 0.0f : static_cast<float>(kept.time / scale);
			kaListDoubleWhenFull(buttons);
			buttons.Append(kept);
		}
		prev = entries[i].state;
	}

	const int count = static_cast<int>(samples);
	for (int k = 0; k < count; k++) {
		// Zeroed so that the callback is null and the query below reads only defined values.
		moDeclPlaybackData data = {};
		copy.GetCurrentData(PBCB_POSITION | PBCB_ANGLES, static_cast<float>(k * scale * step), 0.0f, &data);
		// The query adds the origin, so it is taken off again before storing.
		const kaVec3 relative = data.position - origin;
		const float time = static_cast<float>(k * step);
		positions.AddValue(time, relative);
		angles.AddValue(time, data.angles);
		bounds.AddPoint(relative);
	}

	if (declPlaybackEdit != nullptr) {
		declPlaybackEdit->PlaybackFinished();
	}
	return true;
}

/*
==============================================================

	Queries

==============================================================
*/

bool moDeclPlayback::GetCurrentData(int request, float time, float lastTime, moDeclPlaybackData *data) const {
	// With nowhere to write, the answer is that the end is reached, whatever the time.
	if (data == nullptr) {
		return true;
	}
	if (request < 0) {
		// All six PBCB bits together.
		request = 0x77;
	}
	const bool hasPositions = (flags & PBFL_GET_POSITION) != 0 && positions.GetNumValues() > 0;
	const bool hasAngles = (flags & PBFL_GET_ANGLES) != 0 && angles.GetNumValues() > 0;
	const bool hasButtons = (flags & PBFL_GET_BUTTONS) != 0 && buttons.Num() > 0 && (request & PBCB_BUTTONS) != 0;

	const float t = ClampTime(time);
	// Both times are clamped so that 0 <= lt <= t. A lastTime later than time gives an empty
	// window and no events.
	float lt = lastTime < 0.0f ? 0.0f : lastTime;
	if (lt > t) {
		lt = t;
	}

	data->changed = 0;
	data->impulse = 0;

	const int motionBits = PBCB_POSITION | PBCB_VELOCITY | PBCB_ACCELERATION | PBCB_ANGLES_FROM_MOTION;
	kaVec3 velocity(0.0f, 0.0f, 0.0f);
	if (!hasPositions) {
		data->acceleration.Zero();
		if ((request & PBCB_POSITION) != 0) {
			// Position is written only when asked for, while velocity and acceleration are zeroed
			// if not requested.
			data->position.Zero();
		}
		data->velocity.Zero();
	} else if ((request & motionBits) == 0) {
		data->velocity.Zero();
		data->acceleration.Zero();
	} else {
		const kaVec3 pos = positions.GetCurrentValue(t);
		data->acceleration.Zero();
		if ((request & (PBCB_VELOCITY | PBCB_ACCELERATION | PBCB_ANGLES_FROM_MOTION)) != 0) {
			// Also needed when only the angles from motion are asked for; the caller's velocity is
			// then still zeroed below.
			velocity = positions.GetCurrentFirstDerivative(t);
			if ((request & PBCB_ACCELERATION) != 0) {
				data->acceleration = positions.GetCurrentSecondDerivative(t);
			}
		}
		if ((request & PBCB_POSITION) != 0) {
			data->position = origin + pos;
		}
		if ((request & PBCB_VELOCITY) != 0) {
			data->velocity = velocity;
		} else {
			data->velocity.Zero();
		}
	}

	if ((request & PBCB_ANGLES) != 0 && hasAngles) {
		// Recorded angles win over the direction of motion when both are asked for. A zero
		// velocity has no direction, so the angles are then zero.
		data->angles = angles.GetCurrentValue(t);
	} else if ((request & PBCB_ANGLES_FROM_MOTION) != 0 && hasPositions && velocity != kaVec3(0.0f, 0.0f, 0.0f)) {
		data->angles = velocity.ToAngles();
	} else {
		data->angles.Zero();
	}

	if (!hasButtons) {
		data->changed = 0;
		data->buttons = 0;
		data->impulse = 0;
		return time >= duration;
	}

	const int num = buttons.Num();
	// Finds the masks held at lt and at t. The loop stops at the first later entry, so the list
	// must be in ascending time order. With mask 1 at 0.5, 3 at 1.0 and 2 at 1.5, lt = 0.5 and t =
	// 1.2 give prevState 1 and curState 3.
	uint8_t prevState = 0;
	uint8_t curState = 0;
	for (int i = 0; i < num && buttons[i].time <= t; i++) {
		if (buttons[i].time <= lt) {
			prevState = buttons[i].state;
		}
		curState = buttons[i].state;
	}

	// Second pass: replays the entries after lt, up to and including t, comparing each with the
	// mask before it. Passing the previous query's time as lastTime therefore does not report its
	// events again. In the example above, the entry at 1.0 reports button 2 down with an offset of
	// 0.5.
	uint8_t running = prevState;
	uint8_t lastImpulse = 0;
	for (int i = 0; i < num && buttons[i].time <= t; i++) {
		const moButtonState &entry = buttons[i];
		if (entry.time <= lt) {
			continue;
		}
		const float offset = entry.time - lt;
		const uint8_t down = entry.state & static_cast<uint8_t>(~running);
		const uint8_t up = running & static_cast<uint8_t>(~entry.state);
		// One entry can report three events, in the order down, up, impulse. The changed and
		// impulse fields are set anew for each, and data->buttons is not updated until all
		// callbacks are done.
		if (down != 0) {
			data->changed = down;
			data->impulse = 0;
			if (data->callback != nullptr) {
				data->callback(PBEVT_BUTTON_DOWN, data, offset);
			}
		}
		if (up != 0) {
			data->changed = up;
			data->impulse = 0;
			if (data->callback != nullptr) {
				data->callback(PBEVT_BUTTON_UP, data, offset);
			}
		}
		if (entry.impulse != 0) {
			data->changed = 0;
			data->impulse = entry.impulse;
			if (data->callback != nullptr) {
				data->callback(PBEVT_IMPULSE, data, offset);
			}
			lastImpulse = entry.impulse;
		}
		running = entry.state;
	}

	data->buttons = curState;
	// The net change over the window: a button pressed and released inside it was reported twice
	// to the callback but shows 0 here. Likewise only the last impulse remains.
	data->changed = prevState ^ curState;
	data->impulse = lastImpulse;
	return time >= duration;
}

/*
==============================================================

	Writing

==============================================================
*/

bool moDeclPlayback::RebuildTextSource() {
	// Without a base there is no name to write and no text to replace.
	if (base == nullptr) {
		return false;
	}
	std::string name;
	if (!DeclWritableName(GetName(), name)) {
		common->Warning("playback '%s' has a name that cannot be written", GetName());
		return false;
	}

	// "inf" or "nan" in the text would read back as 0 with a lexer error: the playback keeps its
	// old text instead.
	bool finite = std::isfinite(frameRate) && std::isfinite(origin.x) && std::isfinite(origin.y) &&
	              std::isfinite(origin.z);
	for (int i = 0; finite && i < positions.GetNumValues(); i++) {
		const kaVec3 &p = positions.GetValue(i);
		finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
	}
	for (int i = 0; finite && i < angles.GetNumValues(); i++) {
		const kaAngles &a = angles.GetValue(i);
		finite = std::isfinite(a.pitch) && std::isfinite(a.yaw) && std::isfinite(a.roll);
	}
	for (const moButtonState &entry : buttons) {
		finite = finite && std::isfinite(entry.time);
	}
	if (!finite) {
		common->Warning("playback '%s' holds a number that is not finite and cannot be written", GetName());
		return false;
	}

	std::string out;
	Appendf(out, "\nplayback %s\n{\n", name.c_str());
	out += "\tsequence\n\t{\n";
	Appendf(out, "\t\torigin\t\t%.1f,%.1f,%.1f\n", origin.x, origin.y, origin.z);
	Appendf(out, "\t\tframeRate\t%.1f\n", frameRate);
	out += "\t}\n";

	const bool writePositions = (flags & PBFL_GET_POSITION) != 0;
	const bool writeAngles = (flags & PBFL_GET_ANGLES) != 0;
	const int numPositions = positions.GetNumValues();
	const int numAngles = angles.GetNumValues();
	if ((numPositions > 0 || numAngles > 0) && (writePositions || writeAngles)) {
		out += "\tdata\n\t{\n";
		kaVec3 lastPos(0.0f, 0.0f, 0.0f);
		kaAngles lastAng(0.0f, 0.0f, 0.0f);
		// The longer curve sets the number of entries; the reader repeats the last value of the
		// shorter one.
		const int num = numPositions > numAngles ? numPositions : numAngles;
		for (int i = 0; i < num; i++) {
			// An entry is written for every knot even if it stays empty, because the reader gets
			// the time from the entry count. Leaving out an empty one would shift all later
			// samples.
			out += "\t\t{ ";
			if (i < numPositions && writePositions) {
				const kaVec3 &p = positions.GetValue(i);
				// Compares with the last value written, not with the previous knot, so slow drift
				// cannot add up unseen. Steps of 0.03 are written at the third knot, when the gap
				// is 0.09.
				if (Differs(p.ToFloatPtr(), lastPos.ToFloatPtr())) {
					Appendf(out, "pos %.1f,%.1f,%.1f ", p.x, p.y, p.z);
					lastPos = p;
				}
			}
			if (writeAngles && i < numAngles) {
				const kaAngles &a = angles.GetValue(i);
				if (Differs(a.ToFloatPtr(), lastAng.ToFloatPtr())) {
					// The short form is enough without roll, since reading "ang" sets the roll
					// back to 0.
					if (a.roll != 0.0f) {
						Appendf(out, "rotate %.1f,%.1f,%.1f ", a.pitch, a.yaw, a.roll);
					} else {
						Appendf(out, "ang %.1f,%.1f ", a.pitch, a.yaw);
					}
					lastAng = a;
				}
			}
			out += "}\n";
		}
		out += "\t}\n";
	}

	if (buttons.Num() > 0 && (flags & PBFL_GET_BUTTONS) != 0) {
		out += "\tbuttons\n\t{\n";
		uint8_t prev = 0;
		for (const moButtonState &entry : buttons) {
			if (entry.state == prev && entry.impulse == 0) {
				continue;
			}
			Appendf(out, "\t\t{ %.3g ", entry.time);
			if (entry.state != prev) {
				// The inverse of ParseButtons: from mask 1 to mask 2 this writes "down 2 up 1".
				// The complement is an int with its high bits set, but the mask it is combined
				// with keeps the result within 0 to 255.
				const int down = entry.state & ~prev;
				const int up = prev & ~entry.state;
				if (down != 0) {
					Appendf(out, "down %d ", down);
				}
				if (up != 0) {
					Appendf(out, "up %d ", up);
				}
				prev = entry.state;
			}
			if (entry.impulse != 0) {
				Appendf(out, "impulse %d ", entry.impulse);
			}
			out += "}\n";
		}
		out += "\t}\n";
	}
	out += "}\n\n";

	// The text is replaced only here, after every check has passed; each earlier return leaves the
	// old one in place.
	SetText(out.c_str());
	return true;
}

/*
==============================================================

	moDeclPlaybackEditLocal

==============================================================
*/

bool moDeclPlaybackEditLocal::Finish(moDeclPlayback *playback, float duration) {
	// A null playback counts as a failed finish.
	return playback != nullptr && playback->Finish(duration);
}

void moDeclPlaybackEditLocal::SetOrigin(moDeclPlayback *playback) {
	if (playback != nullptr) {
		playback->SetOrigin();
	}
}

// Replaces the origin without touching the stored positions, so the whole path moves; the overload
// without an origin leaves the path where it is.
void moDeclPlaybackEditLocal::SetOrigin(moDeclPlayback *playback, const kaVec3 &origin) {
	if (playback != nullptr) {
		playback->SetOrigin(origin);
	}
}

// A null source is passed on and empties the destination's samples.
void moDeclPlaybackEditLocal::Copy(moDeclPlayback *destination, const moDeclPlayback *source) {
	if (destination != nullptr) {
		destination->Copy(source);
	}
}
