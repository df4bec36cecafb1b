// The joint delta coder of render demos: a change mask, then zig-zag residuals against a linear
// prediction from the entity's last two frames, in 7-bit groups.

#include "renderer/world/demo/DemoJoints.h"

#include <cstring>

#include "renderer/world/RenderWorldLocal.h"

namespace {

// Continues the step between the last two frames: from 90 to 100 it predicts 110. The words are
// treated as plain unsigned numbers that wrap around, so the result is exact and the same in coder
// and decoder. Without an earlier frame the prediction is the current word.
uint32_t Predict(const demoJointHistory_t &history, int word) {
	const uint32_t current = history.currentWords[word];
	if (!history.hasPrevious) {
		return current;
	}
	return 2u * current - history.previousWords[word];
}

// Compares bits, so a joint counts as unchanged only if all its words are identical.
bool JointChanged(const demoJointHistory_t &history, const uint32_t *words, int joint) {
	return std::memcmp(&history.currentWords[joint * DEMO_JOINT_WORDS], words + joint * DEMO_JOINT_WORDS,
	                   DEMO_JOINT_WORDS * sizeof(uint32_t)) != 0;
}

} // namespace

uint32_t R_DemoJointChecksum(const uint32_t *words, int numWords) {
	uint32_t hash = 2166136261u;
	for (int i = 0; i < numWords; i++) {
		for (int b = 0; b < 4; b++) {
			// Bytes are taken by shifting, lowest first, so the result does not depend on the
			// machine's byte order.
			hash ^= (words[i] >> (8 * b)) & 0xffu;
			hash *= 16777619u;
		}
	}
	return hash;
}

int R_DemoJointMaskBytes(int numJoints) {
	// Rounds up to whole bytes: 8 joints take one byte, 9 take two.
	return (numJoints + 7) / 8;
}

int64_t R_DemoJointMaxPayload(int numJoints) {
	// A 32-bit value takes at most five 7-bit groups, and 60 bytes a joint leave room for twelve
	// such words. Ten joints give 2 + 600 = 602 bytes.
	return R_DemoJointMaskBytes(numJoints) + 60 * static_cast<int64_t>(numJoints);
}

void R_EncodeDemoJointDelta(const demoJointHistory_t &history, const uint32_t *words, int numJoints,
                            kaList<uint8_t> &payload) {
	const int maskBytes = R_DemoJointMaskBytes(numJoints);
	// Sized once for the worst case, so the list never grows step by step.
	payload.SetNum(static_cast<int>(R_DemoJointMaxPayload(numJoints)));
	uint8_t *out = payload.Ptr();
	// The mask bits are only ever set below, so the mask must start at zero for unchanged joints
	// to read as unchanged.
	std::memset(out, 0, static_cast<size_t>(maskBytes));
	int length = maskBytes;
	for (int joint = 0; joint < numJoints; joint++) {
		if (!JointChanged(history, words, joint)) {
			continue;
		}
		out[joint >> 3] |= static_cast<uint8_t>(1u << (joint & 7));
		for (int w = 0; w < DEMO_JOINT_WORDS; w++) {
			const int word = joint * DEMO_JOINT_WORDS + w;
			const int32_t residual = static_cast<int32_t>(words[word] - Predict(history, word));
			// Moves the sign to the lowest bit so that small steps either way stay short: 1
			// becomes 2, -1 becomes 1, -3 becomes 5.
			uint32_t zigzag = (static_cast<uint32_t>(residual) << 1) ^ static_cast<uint32_t>(residual >> 31);
			// The low seven bits go first, and the high bit says that more follow: 300 is written
			// as 0xAC, 0x02.
			while (zigzag >= 0x80u) {
				out[length++] = static_cast<uint8_t>(zigzag | 0x80u);
				zigzag >>= 7;
			}
			out[length++] = static_cast<uint8_t>(zigzag);
		}
	}
	payload.SetNum(length);
}

// Returns null on success, else the reason. The history must equal the one the coder used, or the
// words come out wrong without an error. After a failure the output may be partly filled.
const char *R_DecodeDemoJointDelta(const demoJointHistory_t &history, const uint8_t *payload, int length,
                                   int numJoints, uint32_t *out) {
	const int maskBytes = R_DemoJointMaskBytes(numJoints);
	if (length < maskBytes) {
		return "malformed joint residual";
	}
	int pos = maskBytes;
	for (int joint = 0; joint < numJoints; joint++) {
		uint32_t *dest = out + joint * DEMO_JOINT_WORDS;
		if ((payload[joint >> 3] & (1u << (joint & 7))) == 0) {
			std::memcpy(dest, &history.currentWords[joint * DEMO_JOINT_WORDS], DEMO_JOINT_WORDS * sizeof(uint32_t));
			continue;
		}
		for (int w = 0; w < DEMO_JOINT_WORDS; w++) {
			uint32_t zigzag = 0;
			for (int group = 0;; group++) {
				if (pos >= length || group == 5) {
					return "malformed joint residual";
				}
				const uint8_t byte = payload[pos++];
				// Four groups have given 28 bits, so the fifth may add only four. The limit of 15
				// also refuses a fifth byte that asks for a sixth.
				if (group == 4 && byte > 15) {
					return "malformed joint residual";
				}
				zigzag |= static_cast<uint32_t>(byte & 0x7fu) << (7 * group);
				if ((byte & 0x80u) == 0) {
					break;
				}
			}
			// Undoes the zig-zag: 5 gives 2 with all bits flipped, which is -3.
			const uint32_t residual = (zigzag >> 1) ^ (0u - (zigzag & 1u));
			dest[w] = Predict(history, joint * DEMO_JOINT_WORDS + w) + residual;
		}
	}
	if (pos != length) {
		return "joint payload has trailing bytes";
	}
	return nullptr;
}

// Coder and decoder must both call this with the same words and the same perJoint after each
// frame, or their next predictions differ.
void R_UpdateDemoJointHistory(demoJointHistory_t &history, const uint32_t *words, int numJoints, bool perJoint) {
	const int numWords = numJoints * DEMO_JOINT_WORDS;
	if (history.numJoints == numJoints && history.currentWords.Num() == numWords && numJoints > 0) {
		if (history.hasPrevious && perJoint) {
			for (int joint = 0; joint < numJoints; joint++) {
				// An unchanged joint keeps both its frames, so its prediction still uses its last
				// real step.
				if (!JointChanged(history, words, joint)) {
					continue;
				}
				const int first = joint * DEMO_JOINT_WORDS;
				std::memcpy(&history.previousWords[first], &history.currentWords[first],
				            DEMO_JOINT_WORDS * sizeof(uint32_t));
				std::memcpy(&history.currentWords[first], words + first, DEMO_JOINT_WORDS * sizeof(uint32_t));
			}
		} else {
			// The old current words become the previous ones without a copy; the other buffer is
			// then overwritten with the new frame.
			history.previousWords.Swap(history.currentWords);
			history.hasPrevious = true;
			history.currentWords.SetNum(numWords);
			std::memcpy(history.currentWords.Ptr(), words, static_cast<size_t>(numWords) * sizeof(uint32_t));
		}
	} else {
		// A first frame or a new joint count starts the history again, and the next prediction is
		// the current word alone.
		history.previousWords.Clear();
		history.hasPrevious = false;
		history.currentWords.SetNum(numWords);
		if (numWords > 0) {
			std::memcpy(history.currentWords.Ptr(), words, static_cast<size_t>(numWords) * sizeof(uint32_t));
		}
	}
	history.numJoints = numJoints;
}
