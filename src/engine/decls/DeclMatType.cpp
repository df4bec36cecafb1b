#include "engine/decls/DeclMatType.h"

#include <climits>
#include <cstring>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVar.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "renderer/materials/Image.h"

kaCVar mat_useHitMaterials("mat_useHitMaterials", "1", CVAR_BOOL | CVAR_SYSTEM,
                           "use cached .hit material type maps when available");
kaCVar mat_writeHitMaterials("mat_writeHitMaterials", "0", CVAR_BOOL | CVAR_SYSTEM,
                             "write generated .hit material type maps to fs_savepath");

/*
==============================================================
	The declaration
==============================================================
*/

const char *moDeclMatType::DefaultDefinition() const {
	return "{ description \"<DEFAULTED>\" rgb 0,0,0 }";
}

bool moDeclMatType::Parse(const char *text, const int textLength) {
	return Parse(text, textLength, false);
}

bool moDeclMatType::Parse(const char *text, const int textLength, bool /*noCaching*/) {
	description.Empty();
	red = 0;
	green = 0;
	blue = 0;
	alpha = 255;

	kaLexer src;
	DeclStartBody(src, *this, text, textLength);

	kaToken token;
	while (src.ReadToken(&token)) {
		if (token.Icmp("}") == 0) {
			return true;
		}
		if (token.Cmp("rgb") == 0) {
			red = static_cast<uint8_t>(src.ParseInt());
			src.ExpectTokenString(",");
			green = static_cast<uint8_t>(src.ParseInt());
			src.ExpectTokenString(",");
			blue = static_cast<uint8_t>(src.ParseInt());
			alpha = 255;
		} else if (token.Cmp("description") == 0) {
			if (!src.ReadToken(&token)) {
				return false;
			}
			description = token;
		}
	}
	return false;
}

void moDeclMatType::FreeData() {
	description.Empty();
}

size_t moDeclMatType::Size() const {
	return sizeof(*this) + description.HeapAllocated();
}

bool moDeclMatType::RebuildTextSource() {
	return false;
}

bool moDeclMatType::Validate(const char *text, int textLength, kaStr & /*errors*/) const {
	return DeclTrialParse(DECL_MATERIALTYPE, text, textLength);
}

/*
==============================================================
	Hit maps
==============================================================
*/

namespace {

// The bytes of a ".hit" cache, or null when it is missing, names no pixels or is short.
unsigned char *ReadHitCache(const char *cacheName, int &width, int &height) {
	kaFile *file = fileSystem->OpenFileRead(cacheName);
	if (file == nullptr) {
		return nullptr;
	}
	int h = 0;
	int w = 0;
	unsigned char *bytes = nullptr;
	if (file->ReadInt(h) == 4 && file->ReadInt(w) == 4 && h >= 1 && w >= 1 &&
	    static_cast<int64_t>(w) * h <= INT_MAX) {
		const int count = w * h;
		// The sizes are checked against what the file holds before anything is allocated.
		if (count <= file->Length() - file->Tell()) {
			bytes = static_cast<unsigned char *>(Mem_Alloc(static_cast<size_t>(count)));
			if (file->Read(bytes, count) != count) {
				Mem_Free(bytes);
				bytes = nullptr;
			}
		}
	}
	fileSystem->CloseFile(file);
	if (bytes != nullptr) {
		width = w;
		height = h;
	}
	return bytes;
}

// The material type a pixel value stands for: the first whose key colour is the exact value, else
// the nearest by red, green and blue, the lower index winning ties; 0 without material types.
unsigned char MatchPixel(uint32_t value) {
	const int count = declManager->GetNumDecls(DECL_MATERIALTYPE);
	const moDeclMatType *nearest = nullptr;
	int nearestDistance = INT_MAX;
	const int r = static_cast<int>(value & 0xFF);
	const int g = static_cast<int>((value >> 8) & 0xFF);
	const int b = static_cast<int>((value >> 16) & 0xFF);
	for (int i = 0; i < count; i++) {
		const moDeclMatType *type = declManager->MaterialTypeByIndex(i, true);
		if (type == nullptr) {
			continue;
		}
		if (type->GetColorWord() == value) {
			return static_cast<unsigned char>(type->Index());
		}
		const int dr = r - type->GetRed();
		const int dg = g - type->GetGreen();
		const int db = b - type->GetBlue();
		const int distance = dr * dr + dg * dg + db * db;
		if (distance < nearestDistance) {
			nearestDistance = distance;
			nearest = type;
		}
	}
	return nearest != nullptr ? static_cast<unsigned char>(nearest->Index()) : 0;
}

// Pixel values already matched and their bytes: open addressing over a power-of-two table that
// doubles at half load. An entry is the value, the byte and a mark that it is in use.
class MatchMemo {
public:
	MatchMemo() : entries(256, 0) {}

	bool Find(uint32_t value, unsigned char &byte) const {
		const size_t mask = entries.size() - 1;
		for (size_t i = Slot(value);; i = (i + 1) & mask) {
			const uint64_t entry = entries[i];
			if (entry == 0) {
				return false;
			}
			if (static_cast<uint32_t>(entry >> 8) == value) {
				byte = static_cast<unsigned char>(entry & 0xFF);
				return true;
			}
		}
	}

	void Add(uint32_t value, unsigned char byte) {
		if ((count + 1) * 2 > entries.size()) {
			Grow();
		}
		Put(value, byte);
		count++;
	}

private:
	static constexpr uint64_t IN_USE = uint64_t(1) << 40;

	// The top bits of a multiplicative hash spread even neighbouring colours over the table.
	size_t Slot(uint32_t value) const { return static_cast<size_t>((value * 0x9E3779B97F4A7C15ull) >> shift); }

	void Put(uint32_t value, unsigned char byte) {
		const size_t mask = entries.size() - 1;
		size_t i = Slot(value);
		while (entries[i] != 0) {
			i = (i + 1) & mask;
		}
		entries[i] = IN_USE | (static_cast<uint64_t>(value) << 8) | byte;
	}

	void Grow() {
		std::vector<uint64_t> old(entries.size() * 2, 0);
		old.swap(entries);
		shift--;
		for (const uint64_t entry : old) {
			if (entry != 0) {
				Put(static_cast<uint32_t>(entry >> 8), static_cast<unsigned char>(entry & 0xFF));
			}
		}
	}

	std::vector<uint64_t> entries;
	int shift = 64 - 8; // 64 - log2 of the table size
	size_t count = 0;
};

void WriteHitCache(const char *cacheName, const unsigned char *bytes, int width, int height) {
	kaFile *file = fileSystem->OpenFileWrite(cacheName, "fs_savepath");
	if (file == nullptr) {
		return;
	}
	file->WriteInt(height);
	file->WriteInt(width);
	file->Write(bytes, width * height);
	fileSystem->CloseFile(file);
}

} // namespace

unsigned char *MT_GetMaterialTypeArray(kaStr imageName, int &width, int &height) {
	kaStr cacheName = imageName;
	cacheName.SetFileExtension(".hit");

	if (mat_useHitMaterials.GetBool()) {
		unsigned char *cached = ReadHitCache(cacheName.c_str(), width, height);
		if (cached != nullptr) {
			return cached;
		}
	}

	imageName.StripFileExtension();
	uint8_t *pixels = nullptr;
	// The loader fills the caller's sizes, so a failed load leaves them 0.
	R_LoadImage(imageName.c_str(), &pixels, &width, &height, nullptr, false);
	const int w = width;
	const int h = height;
	if (pixels == nullptr || w < 1 || h < 1) {
		common->Warning("Failed to load hit material image %s", imageName.c_str());
		R_StaticFree(pixels);
		return nullptr;
	}
	if (static_cast<int64_t>(w) * h > INT_MAX) {
		common->Warning("Hit material image %s is too large (%dx%d)", imageName.c_str(), w, h);
		R_StaticFree(pixels);
		return nullptr;
	}

	const int count = w * h;
	unsigned char *bytes = static_cast<unsigned char *>(Mem_Alloc(static_cast<size_t>(count)));
	// Painted hit images hold few colours: each distinct value is matched once. Neighbouring pixels
	// mostly share their colour, so the last value is checked before the map.
	MatchMemo matched;
	uint32_t lastValue = 0;
	unsigned char lastByte = 0;
	bool haveLast = false;
	for (int i = 0; i < count; i++) {
		uint32_t value;
		std::memcpy(&value, pixels + static_cast<size_t>(i) * 4, 4);
		if (!haveLast || value != lastValue) {
			if (!matched.Find(value, lastByte)) {
				lastByte = MatchPixel(value);
				matched.Add(value, lastByte);
			}
			lastValue = value;
			haveLast = true;
		}
		bytes[i] = lastByte;
	}
	R_StaticFree(pixels);

	const kaStr writeName = imageName + ".hit";
	if (mat_writeHitMaterials.GetBool()) {
		WriteHitCache(writeName.c_str(), bytes, w, h);
	}
	return bytes;
}
