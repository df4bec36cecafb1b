#include "renderer/models/ModelCache.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/files/File.h"

namespace {

void PutU32(unsigned char *out, uint32_t v) {
	out[0] = static_cast<unsigned char>(v);
	out[1] = static_cast<unsigned char>(v >> 8);
	out[2] = static_cast<unsigned char>(v >> 16);
	out[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetU32(const unsigned char *in) {
	return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
	       static_cast<uint32_t>(in[3]) << 24;
}

uint32_t FloatBits(float f) {
	uint32_t bits;
	std::memcpy(&bits, &f, sizeof(bits));
	return bits;
}

float BitsFloat(uint32_t bits) {
	float f;
	std::memcpy(&f, &bits, sizeof(f));
	return f;
}

// kaFile moves at most an int at a time.
const int64_t MAX_FILE_CHUNK = 1 << 30;

} // namespace

bool R_RenderModelCacheFloatIsFinite(float x) {
	return std::fabs(x) <= FLT_MAX;
}

bool kaRenderModelCacheWriter::WriteBytes(const void *data, int64_t length) {
	if (!good || length < 0 || (length > 0 && data == nullptr) || length > RENDER_MODEL_CACHE_MAX_BYTES - bytes) {
		return good = false;
	}
	const char *at = static_cast<const char *>(data);
	while (length > 0) {
		const int chunk = static_cast<int>(length < MAX_FILE_CHUNK ? length : MAX_FILE_CHUNK);
		if (file.Write(at, chunk) != chunk) {
			return good = false;
		}
		at += chunk;
		length -= chunk;
		bytes += chunk;
	}
	return true;
}

bool kaRenderModelCacheWriter::WriteUnsignedInt(uint32_t value) {
	unsigned char out[4];
	PutU32(out, value);
	return WriteBytes(out, 4);
}

bool kaRenderModelCacheWriter::WriteInt(int32_t value) {
	return WriteUnsignedInt(static_cast<uint32_t>(value));
}

bool kaRenderModelCacheWriter::WriteUnsigned64(uint64_t value) {
	unsigned char out[8];
	PutU32(out, static_cast<uint32_t>(value));
	PutU32(out + 4, static_cast<uint32_t>(value >> 32));
	return WriteBytes(out, 8);
}

bool kaRenderModelCacheWriter::WriteBool(bool value) {
	const unsigned char out = value ? 1 : 0;
	return WriteBytes(&out, 1);
}

bool kaRenderModelCacheWriter::WriteFloat(float value) {
	if (!R_RenderModelCacheFloatIsFinite(value)) {
		return good = false;
	}
	return WriteUnsignedInt(FloatBits(value));
}

bool kaRenderModelCacheWriter::WriteVec3(const kaVec3 &v) {
	return WriteFloat(v.x) && WriteFloat(v.y) && WriteFloat(v.z);
}

bool kaRenderModelCacheWriter::WriteVec4(const kaVec4 &v) {
	return WriteFloat(v.x) && WriteFloat(v.y) && WriteFloat(v.z) && WriteFloat(v.w);
}

bool kaRenderModelCacheWriter::WriteString(const char *text, int maxLength) {
	if (text == nullptr) {
		return good = false;
	}
	return WriteString(text, static_cast<int64_t>(std::strlen(text)), maxLength);
}

bool kaRenderModelCacheWriter::WriteString(const char *text, int64_t length, int maxLength) {
	if (text == nullptr || length < 0 || length > maxLength || std::memchr(text, 0, static_cast<size_t>(length))) {
		return good = false;
	}
	return WriteInt(static_cast<int32_t>(length)) && WriteBytes(text, length);
}

bool kaRenderModelCacheReader::ReadBytes(void *data, int64_t length) {
	if (!good || length < 0 || (length > 0 && data == nullptr) || length > RENDER_MODEL_CACHE_MAX_BYTES - bytes) {
		return good = false;
	}
	char *at = static_cast<char *>(data);
	while (length > 0) {
		const int chunk = static_cast<int>(length < MAX_FILE_CHUNK ? length : MAX_FILE_CHUNK);
		if (file.Read(at, chunk) != chunk) {
			return good = false;
		}
		at += chunk;
		length -= chunk;
		bytes += chunk;
	}
	return true;
}

bool kaRenderModelCacheReader::ReadUnsignedInt(uint32_t &value) {
	unsigned char in[4];
	if (!ReadBytes(in, 4)) {
		return false;
	}
	value = GetU32(in);
	return true;
}

bool kaRenderModelCacheReader::ReadInt(int32_t &value) {
	uint32_t bits;
	if (!ReadUnsignedInt(bits)) {
		return false;
	}
	value = static_cast<int32_t>(bits);
	return true;
}

bool kaRenderModelCacheReader::ReadUnsigned64(uint64_t &value) {
	unsigned char in[8];
	if (!ReadBytes(in, 8)) {
		return false;
	}
	value = static_cast<uint64_t>(GetU32(in)) | static_cast<uint64_t>(GetU32(in + 4)) << 32;
	return true;
}

bool kaRenderModelCacheReader::ReadBool(bool &value) {
	unsigned char in;
	if (!ReadBytes(&in, 1)) {
		return false;
	}
	if (in > 1) {
		return good = false;
	}
	value = in == 1;
	return true;
}

bool kaRenderModelCacheReader::ReadFloat(float &value) {
	uint32_t bits;
	if (!ReadUnsignedInt(bits)) {
		return false;
	}
	const float f = BitsFloat(bits);
	if (!R_RenderModelCacheFloatIsFinite(f)) {
		return good = false;
	}
	value = f;
	return true;
}

bool kaRenderModelCacheReader::ReadVec3(kaVec3 &v) {
	return ReadFloat(v.x) && ReadFloat(v.y) && ReadFloat(v.z);
}

bool kaRenderModelCacheReader::ReadVec4(kaVec4 &v) {
	return ReadFloat(v.x) && ReadFloat(v.y) && ReadFloat(v.z) && ReadFloat(v.w);
}

bool kaRenderModelCacheReader::ReadString(kaStr &text, int maxLength) {
	int32_t length = 0;
	if (!ReadInt(length)) {
		return false;
	}
	if (length < 0 || length > maxLength) {
		return good = false;
	}
	// The length is bounded by the caller's maximum, so the buffer is too.
	char small[256];
	char *buffer = length < static_cast<int32_t>(sizeof(small)) ? small : new char[static_cast<size_t>(length) + 1];
	const bool read = ReadBytes(buffer, length) && std::memchr(buffer, 0, static_cast<size_t>(length)) == nullptr;
	if (read) {
		buffer[length] = '\0';
		text = buffer;
	}
	if (buffer != small) {
		delete[] buffer;
	}
	if (!read) {
		return good = false;
	}
	return true;
}

bool kaRenderModelCacheReader::ReadCount(int &count, int max, int64_t elementSize) {
	int32_t value = 0;
	if (!ReadInt(value)) {
		return false;
	}
	if (value < 0 || value > max || elementSize < 0) {
		return good = false;
	}
	const int64_t charge = static_cast<int64_t>(value) * elementSize;
	if (charge > RENDER_MODEL_CACHE_MAX_BYTES - budget) {
		return good = false;
	}
	budget += charge;
	count = value;
	return true;
}

bool kaRenderModelCacheReader::HasBytes(int64_t n) {
	const int64_t left = static_cast<int64_t>(file.Length()) - static_cast<int64_t>(file.Tell());
	if (!good || n < 0 || left < n) {
		return good = false;
	}
	return true;
}
