/*
 * Keeps one tape and its mode attached to each thread. The scope object swaps them in and restores
 * the previous pair, so nested scopes unwind like a stack. A replay draws entries through
 * R_ImageFileTapeNext, which moves the cursor on a match and marks the tape failed on a mismatch.
 */
#include "renderer/codecs/ImageFileTape.h"

namespace {

thread_local kaImageFileTape *t_tape = nullptr;
thread_local int t_mode = IMAGE_FILE_TAPE_OFF;

} // namespace

void kaImageFileTape::Clear() {
	// Release the memory too: a job keeps its tape for its whole life.
	std::vector<imageFileTapeEntry_t>().swap(entries);
	cursor = 0;
	failed = false;
}

uint64_t kaImageFileTape::Bytes() const {
	uint64_t total = 0;
	for (const imageFileTapeEntry_t &entry : entries) {
		total += entry.bytes.size();
	}
	return total;
}

kaScopedImageFileTape::kaScopedImageFileTape(kaImageFileTape &tape, int mode)
    : previousTape(t_tape), previousMode(t_mode) {
	const bool known = mode == IMAGE_FILE_TAPE_RECORD || mode == IMAGE_FILE_TAPE_REPLAY;
	// An unknown mode detaches the outer tape for the scope instead of leaving it active.
	t_tape = known ? &tape : nullptr;
	t_mode = known ? mode : IMAGE_FILE_TAPE_OFF;
	// A replay starts at the first entry even if an earlier one stopped midway.
	if (mode == IMAGE_FILE_TAPE_REPLAY) {
		tape.cursor = 0;
		tape.failed = false;
	}
}

kaScopedImageFileTape::~kaScopedImageFileTape() {
	t_tape = previousTape;
	t_mode = previousMode;
}

bool R_ImageFileTapeReplaying() {
	return t_tape != nullptr && t_mode == IMAGE_FILE_TAPE_REPLAY;
}

kaImageFileTape *R_ImageFileTapeIn(int mode) {
	return t_mode == mode ? t_tape : nullptr;
}

const imageFileTapeEntry_t *R_ImageFileTapeNext(kaImageFileTape &tape, int kind, const char *name) {
	if (tape.failed || tape.cursor >= tape.entries.size()) {
		tape.failed = true;
		return nullptr;
	}
	const imageFileTapeEntry_t &entry = tape.entries[tape.cursor];
	if (entry.kind != kind || name == nullptr || entry.name != name) {
		tape.failed = true;
		return nullptr;
	}
	tape.cursor++;
	return &entry;
}
