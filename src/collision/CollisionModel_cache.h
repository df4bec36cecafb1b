#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/strings/Str.h"
#include "lib/geometry/Bounds.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

class kaFile;

/*
==============================================================
	The generated collision cache: a map's models as one binary payload, kept by the level-load
	cache's store. Every integer and real is 32-bit little-endian, strings are a 32-bit length
	and their bytes without a terminator. The reader checks everything before it builds a model,
	and bounds what a damaged payload can make it allocate twice over: by the bytes read and by a
	staging budget charged at in-memory record sizes before anything is staged.
==============================================================
*/

const unsigned int CM_CACHE_MAGIC = 0x434D4C56u;   // "VLMC"
const unsigned int CM_CACHE_PAYLOAD_VERSION = 2;
const char *const CM_CACHE_TEXT_VERSION = "4";
const int64_t CM_CACHE_MAX_BYTES = 536870912;
const int64_t CM_CACHE_STAGE_BUDGET = 402653184;
const int CM_CACHE_MAX_TEXT = 4096;
const int CM_CACHE_MAX_MODELS = 2048;
const int CM_CACHE_MAX_PRIMITIVES = 16777216;
const int CM_CACHE_MAX_VERTICES = 4194304;
const int CM_CACHE_MAX_EDGES = 8388608;
const int CM_CACHE_MAX_POLYGONS = 1048576;
const int CM_CACHE_MAX_BRUSHES = 1048576;
const int CM_CACHE_MAX_NODES = 1048576;
const int CM_CACHE_MAX_REFERENCES = 16777216;
const int CM_CACHE_MAX_BRUSH_PLANES = 4096;
const int CM_CACHE_MAX_EDGE_USERS = 65535;
// Freeing, bounding and querying a model recurse once per level.
const int CM_CACHE_MAX_TREE_DEPTH = 1024;
const float CM_CACHE_MAX_COORD = 1e9f;
const float CM_CACHE_MAX_TEXCOORD = 1e12f;
// Contents a cached brush never carries: areaportal, nocsg and the four highest bits.
const unsigned int CM_CACHE_BRUSH_FORBIDDEN_CONTENTS = 0xF0300000u;

// The key text both sides give the store.
kaStr CM_GeneratedCacheKey(unsigned int geometryChecksum, const char *ownerStamp);
// At most 4096 bytes, none of them a control byte or DEL; empty only where allowed.
bool CM_IsSafeCacheText(const char *text, size_t length, bool allowEmpty);
bool CM_IsCacheCoordinate(float value);

// Writes one field per call; the first failure clears good, and every later write fails.
struct cmCacheWriter_t {
	explicit cmCacheWriter_t(kaFile *file) : file(file) {}

	bool WriteInt(int value);
	bool WriteUnsignedInt(unsigned int value);
	bool WriteByte(unsigned char value);
	bool WriteFloat(float value);
	bool WriteString(const char *text, bool allowEmpty);
	bool WriteVec3(const kaVec3 &v);
	// Normal, then the distance along it.
	bool WritePlane(const kaPlane &plane);
	bool WriteBounds(const kaBounds &bounds);

	kaFile *file;
	int64_t bytesWritten = 0;
	bool good = true;

private:
	bool WriteBytes(const void *data, int count);
};

// Reads one field per call; the first failure clears good, and every later read fails.
struct cmCacheReader_t {
	explicit cmCacheReader_t(kaFile *file);

	bool ReadInt(int &value);
	bool ReadUnsignedInt(unsigned int &value);
	bool ReadByte(unsigned char &value);
	bool ReadFloat(float &value);   // finite only
	bool ReadVec3(kaVec3 &v);
	bool ReadString(std::string &text, bool allowEmpty);
	// A count from 0 to maximum. The count's elements, each taking at least minBytes of the
	// payload, must fit in what is left of it, and charge bytes each of staging must fit in the
	// budget: a lying count fails before anything is allocated for it.
	bool ReadCount(int &count, int maximum, size_t charge, int minBytes);
	bool Charge(uint64_t bytes);
	bool Fail() {
		good = false;
		return false;
	}
	int64_t BytesLeft() const { return length - position - bytesRead; }

	kaFile *file;
	int64_t length = 0;     // the file's length
	int64_t position = 0;   // where the payload starts in it
	int64_t bytesRead = 0;
	int64_t bytesStaged = 0;
	bool good = true;

private:
	bool ReadBytes(void *out, int count);

	// The payload is pulled from the file in blocks: fields are a few bytes each.
	static const int BUFFER_SIZE = 65536;
	std::vector<unsigned char> buffer;
	int64_t fetched = 0;
	int bufferPos = 0;
	int bufferFill = 0;
};
