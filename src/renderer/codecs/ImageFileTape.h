#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/*
	An image-file tape: what the file system answered to one source evaluation, kept with the files'
	bytes, so that another thread can evaluate the same source later from exactly those answers and
	never touch the file system. A thread attaches a tape in record or replay mode for a scope.
	Recording stores each lookup in order (the name asked, the file that answered, its time stamp and
	its whole bytes, also when only the time stamp was wanted); replaying serves the lookups from the
	tape in the same order and marks the tape failed on the first one it does not hold.
*/

enum imageFileTapeMode_t { IMAGE_FILE_TAPE_OFF = 0, IMAGE_FILE_TAPE_RECORD = 1, IMAGE_FILE_TAPE_REPLAY = 2 };

enum imageFileTapeKind_t {
	IMAGE_TAPE_IMAGE_FILE = 1, // R_FindImageFile / R_LoadImage: an image name resolved to one file
	IMAGE_TAPE_DDS_SOURCE = 2, // R_ResolvePreferredDDSImageSource's answer
	IMAGE_TAPE_DDS_FILE = 3    // the bytes R_LoadPrecompressedDDS read
};

struct imageFileTapeEntry_t {
	int32_t kind = 0;
	std::string name; // what was asked (with the lookup's options for DDS answers)
	std::string path; // the file that answered; empty when none did
	int64_t time = -1;
	std::vector<uint8_t> bytes;
	bool found = false;
	bool direct = false;
	bool passedOver = false;
};

class kaImageFileTape {
public:
	void Clear();
	int Num() const { return static_cast<int>(entries.size()); }
	// Bytes of file data held.
	uint64_t Bytes() const;
	bool Failed() const { return failed; }

	std::vector<imageFileTapeEntry_t> entries;
	size_t cursor = 0;   // the next entry a replay serves
	bool failed = false; // a replay asked for something the tape does not hold
};

// Attaches the tape to the calling thread for the scope's life (mode 1 record, 2 replay); the
// previous attachment comes back at the end.
class kaScopedImageFileTape {
public:
	kaScopedImageFileTape(kaImageFileTape &tape, int mode);
	~kaScopedImageFileTape();
	kaScopedImageFileTape(const kaScopedImageFileTape &) = delete;
	kaScopedImageFileTape &operator=(const kaScopedImageFileTape &) = delete;

private:
	kaImageFileTape *previousTape;
	int previousMode;
};

// True while a tape is replayed on this thread.
bool R_ImageFileTapeReplaying();
// The tape attached to this thread in that mode, or null.
kaImageFileTape *R_ImageFileTapeIn(int mode);
// Replay: the next entry when it is of that kind and name; otherwise the tape is marked failed
// (every later lookup fails too) and the answer is null.
const imageFileTapeEntry_t *R_ImageFileTapeNext(kaImageFileTape &tape, int kind, const char *name);
