// Debug lines, polygons and texts as game code can queue them, through the back end's queues, their
// clears and the text drawing on the recording GL layer: any bytes, texts to 64 KiB, NaN and
// infinite coordinates, scales and life times, windings of up to 10,000 points. The queues keep
// their capacities, a clear leaves only what outlives its time, and nothing reads past a text (each
// text sits in storage of exactly its size).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "lib/geometry/Winding.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/draw/debug/DebugTools.h"
#include "support/recgl/RecordingGL.h"

namespace {

struct reader_t {
	const uint8_t *data;
	size_t size;
	size_t at = 0;

	bool More() const { return at < size; }
	uint8_t Byte() { return at < size ? data[at++] : 0; }
	uint32_t U32() {
		uint32_t v = 0;
		for (int i = 0; i < 4; i++) {
			v |= static_cast<uint32_t>(Byte()) << (8 * i);
		}
		return v;
	}
	// Raw bits: every NaN, infinity and denormal is reachable.
	float Float() {
		const uint32_t bits = U32();
		float f;
		std::memcpy(&f, &bits, sizeof(f));
		return f;
	}
	kaVec3 Vec3() { return kaVec3(Float(), Float(), Float()); }
	kaVec4 Vec4() { return kaVec4(Float(), Float(), Float(), Float()); }
	kaMat3 Mat3() { return kaMat3(Vec3(), Vec3(), Vec3()); }
};

// A text of the length the input asks for, in a buffer of exactly that size and its terminator.
std::unique_ptr<char[]> Text(reader_t &in) {
	const size_t asked = (in.Byte() | (static_cast<size_t>(in.Byte()) << 8)) + 1; // to 64 KiB
	const size_t length = std::min(asked, in.size - std::min(in.at, in.size));
	std::unique_ptr<char[]> text(new char[length + 1]);
	std::memcpy(text.get(), in.data + in.at, length);
	text[length] = '\0';
	in.at += length;
	return text;
}

void CheckQueues() {
	Check(RB_DebugLineCount() >= 0 && RB_DebugLineCount() <= MAX_DEBUG_LINES);
	Check(RB_DebugPolygonCount() >= 0 && RB_DebugPolygonCount() <= MAX_DEBUG_POLYGONS);
	Check(RB_DebugTextCount() >= 0 && RB_DebugTextCount() <= MAX_DEBUG_TEXT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1 << 18)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	RB_ClearDebugLines(0);
	RB_ClearDebugPolygons(0);
	RB_ClearDebugText(0);
	reader_t in{data, size};
	for (int step = 0; in.More() && step < 4096; step++) {
		const uint8_t op = in.Byte();
		switch (op % 6) {
		case 0: {
			const kaVec4 color = in.Vec4();
			const kaVec3 start = in.Vec3();
			const kaVec3 end = in.Vec3();
			const int life = static_cast<int>(in.U32());
			// Runs of lines reach the capacity without inputs of megabytes.
			for (int n = (op >> 3) * 128 + 1; n > 0; n--) {
				RB_AddDebugLine(color, start, end, life, (op & 0x80) != 0);
			}
			break;
		}
		case 1: {
			std::unique_ptr<char[]> text = Text(in);
			RB_AddDebugText(text.get(), in.Vec3(), in.Float(), in.Vec4(), in.Mat3(), static_cast<int>(in.U32()),
			                static_cast<int>(in.U32()), (op & 0x80) != 0);
			break;
		}
		case 2: {
			const int points = static_cast<int>((in.Byte() | (in.Byte() << 8)) % 10001);
			kaWinding winding;
			const kaVec3 base = in.Vec3();
			const kaVec3 step3 = in.Vec3();
			for (int i = 0; i < points; i++) {
				winding.AppendPoint(base + step3 * static_cast<float>(i));
			}
			RB_AddDebugPolygon(in.Vec4(), winding, static_cast<int>(in.U32()), (op & 0x80) != 0);
			break;
		}
		case 3: {
			const int time = (op & 0x40) != 0 ? 0 : static_cast<int>(in.U32());
			const int which = (op >> 3) % 3;
			if (which == 0) {
				RB_ClearDebugLines(time);
				for (int i = 0; i < RB_DebugLineCount(); i++) {
					Check(time != 0 && RB_DebugLines()[i].lifeTime > time);
				}
			} else if (which == 1) {
				RB_ClearDebugPolygons(time);
				for (int i = 0; i < RB_DebugPolygonCount(); i++) {
					Check(time != 0 && RB_DebugPolygons()[i].lifeTime > time);
				}
			} else {
				RB_ClearDebugText(time);
				for (int i = 0; i < RB_DebugTextCount(); i++) {
					Check(time != 0 && RB_DebugTexts()[i].lifeTime > time);
				}
			}
			break;
		}
		case 4: {
			std::unique_ptr<char[]> text = Text(in);
			const float scale = in.Float();
			RB_DrawText(text.get(), in.Vec3(), scale, in.Vec4(), in.Mat3(), static_cast<int>(in.U32()));
			const float length = RB_DrawTextLength(text.get(), scale, static_cast<int>(in.U32() % 70000));
			(void)length;
			recGL::Clear();
			break;
		}
		default: {
			// The queued texts drawn as the view would draw them.
			for (int i = 0; i < RB_DebugTextCount() && i < 8; i++) {
				const debugText_t &t = RB_DebugTexts()[i];
				RB_DrawText(t.text.c_str(), t.origin, t.scale, t.color, t.viewAxis, t.align);
			}
			recGL::Clear();
			break;
		}
		}
		CheckQueues();
	}
	RB_ClearDebugLines(0);
	RB_ClearDebugPolygons(0);
	RB_ClearDebugText(0);
	Check(RB_DebugLineCount() == 0 && RB_DebugPolygonCount() == 0 && RB_DebugTextCount() == 0);
	recGL::Clear();
	return 0;
}
