#include "lib/mapfile/MapFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/storage/DurableFile.h"
#include "lib/mapfile/MapFileHelpers.h"

/*
==============================================================
	Map writer
==============================================================
*/

namespace {

using mapFileHelpers::AllFinite;
using mapFileHelpers::DeveloperSet;
using mapFileHelpers::PairValue;

// Number text of the writer. printf("%.10f") goes through multi-precision arithmetic for every
// value; a float's exact value always fits 128 bits, so the same digits come from integers.

const char kDigitPairs[201] =
	"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
	"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
	"8081828384858687888990919293949596979899";

// Decimal digits of v, written backwards ending just before end; returns the first digit.
char *UnsignedDigits(char *end, uint64_t v) {
	while (v >= 100) {
		const unsigned pair = static_cast<unsigned>(v % 100) * 2;
		v /= 100;
		end -= 2;
		end[0] = kDigitPairs[pair];
		end[1] = kDigitPairs[pair + 1];
	}
	if (v >= 10) {
		end -= 2;
		end[0] = kDigitPairs[v * 2];
		end[1] = kDigitPairs[v * 2 + 1];
	} else {
		*--end = static_cast<char>('0' + v);
	}
	return end;
}

char *UnsignedDigits(char *end, unsigned __int128 v) {
	const uint64_t chunk = 10000000000000000000ull;  // 10^19
	while (v > UINT64_MAX) {
		uint64_t low = static_cast<uint64_t>(v % chunk);
		v /= chunk;
		for (int i = 0; i < 19; i++) {
			*--end = static_cast<char>('0' + low % 10);
			low /= 10;
		}
	}
	return UnsignedDigits(end, static_cast<uint64_t>(v));
}

// The "%.10f" text of value with trailing zeros and point removed, into out (at least 64 bytes).
// Returns the length, and in untrimmed the length the "%.10f" text has before trimming.
int FormatFloat(float value, char *out, int &untrimmed) {
	uint32_t bits;
	std::memcpy(&bits, &value, sizeof(bits));
	const int biased = static_cast<int>((bits >> 23) & 0xFF);
	if (biased == 0xFF) {
		// inf and nan: rare enough for the C library, and they have no point to trim
		const int len = snprintf(out, 64, "%.10f", static_cast<double>(value));
		untrimmed = len;
		return len;
	}
	uint64_t mantissa = bits & 0x7FFFFF;
	int exponent = -149;
	if (biased != 0) {
		mantissa |= 0x800000;
		exponent = biased - 150;
	}

	char digits[64];
	char *const end = digits + sizeof(digits);
	char *first;
	uint64_t fraction = 0;  // ten decimals of the value, rounded to nearest, ties to even
	if (exponent >= 0) {
		first = UnsignedDigits(end, static_cast<unsigned __int128>(mantissa) << exponent);
	} else {
		// mantissa * 10^10 < 2^58, so the scaled value is exact in 64 bits.
		const uint64_t scaled = mantissa * 10000000000ull;
		const int shift = -exponent;
		uint64_t q = 0;
		if (shift < 64) {
			q = scaled >> shift;
			const uint64_t rest = scaled & ((uint64_t(1) << shift) - 1);
			const uint64_t half = uint64_t(1) << (shift - 1);
			if (rest > half || (rest == half && (q & 1) != 0)) {
				q++;
			}
		}
		// A shift of 64 or more leaves less than half a unit of the tenth decimal: zero.
		first = UnsignedDigits(end, static_cast<uint64_t>(q / 10000000000ull));
		fraction = q % 10000000000ull;
	}

	char *p = out;
	if ((bits >> 31) != 0) {
		*p++ = '-';
	}
	const int intLen = static_cast<int>(end - first);
	std::memcpy(p, first, static_cast<size_t>(intLen));
	p += intLen;
	untrimmed = static_cast<int>(p - out) + 11;
	if (fraction != 0) {
		int count = 10;
		while (fraction % 10 == 0) {
			fraction /= 10;
			count--;
		}
		*p++ = '.';
		for (int i = count - 1; i >= 0; i--) {
			p[i] = static_cast<char>('0' + fraction % 10);
			fraction /= 10;
		}
		p += count;
	}
	*p = '\0';
	return static_cast<int>(p - out);
}

// Text of one entity or primitive, gathered here and handed to the file in large pieces rather
// than one virtual Write per line.
class MapText {
public:
	explicit MapText(kaFile *fp) : fp(fp), used(0) {}
	~MapText() { Flush(); }
	MapText(const MapText &) = delete;
	MapText &operator=(const MapText &) = delete;

	void Put(const char *text, size_t n) {
		if (n > CAPACITY - used) {
			Flush();
			if (n > CAPACITY) {
				fp->Write(text, static_cast<int>(n));
				return;
			}
		}
		std::memcpy(buf + used, text, n);
		used += n;
	}
	template<size_t N>
	void Literal(const char (&text)[N]) {
		Put(text, N - 1);
	}
	// Up to the first zero byte, as the text is when it is read back.
	void Text(const char *text) { Put(text, std::strlen(text)); }
	void Char(char c) {
		Room(1);
		buf[used++] = c;
	}
	void Float(float value) {
		Room(64);
		int untrimmed;
		used += static_cast<size_t>(FormatFloat(value, buf + used, untrimmed));
	}
	void Int(int value) {
		Room(16);
		char digits[16];
		char *const end = digits + sizeof(digits);
		// negated as unsigned, so the most negative value has its digits too
		const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
		char *first = UnsignedDigits(end, static_cast<uint64_t>(magnitude));
		if (value < 0) {
			*--first = '-';
		}
		const size_t n = static_cast<size_t>(end - first);
		std::memcpy(buf + used, first, n);
		used += n;
	}
	void Flush() {
		if (used != 0) {
			fp->Write(buf, static_cast<int>(used));
			used = 0;
		}
	}

private:
	static const size_t CAPACITY = 16384;

	void Room(size_t n) {
		if (n > CAPACITY - used) {
			Flush();
		}
	}

	kaFile *fp;
	size_t used;
	char buf[CAPACITY];
};

// The format has no escapes: a quote ends the text early and a line break splits a pair.
bool NeedsEscape(const char *text) {
	return strpbrk(text, "\"\r\n") != nullptr;
}

void WritePair(MapText &out, const kaKeyValue &kv) {
	out.Char('"');
	out.Text(kv.Key().c_str());
	out.Literal("\" \"");
	out.Text(kv.Value().c_str());
	out.Literal("\"\n");
}

// True when some text the entity would write cannot survive a read; warns with what it found.
bool EntityHasUnwritableText(const kaMapEntity &ent, int entityNum) {
	auto refuse = [&](const char *key) {
		kaLib::Warning("Refusing to write map: entity %d key '%s' holds a double quote or a line break", entityNum,
		               key);
		return true;
	};
	for (int i = 0; i < ent.epairs.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = ent.epairs.GetKeyVal(i);
		if (NeedsEscape(kv->Key().c_str()) || NeedsEscape(kv->Value().c_str())) {
			return refuse(kv->Key().c_str());
		}
	}
	for (int p = 0; p < ent.GetNumPrimitives(); p++) {
		const kaMapPrimitive *prim = ent.GetPrimitive(p);
		for (int i = 0; i < prim->epairs.GetNumKeyVals(); i++) {
			const kaKeyValue *kv = prim->epairs.GetKeyVal(i);
			if (NeedsEscape(kv->Key().c_str()) || NeedsEscape(kv->Value().c_str())) {
				return refuse(kv->Key().c_str());
			}
		}
		if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
			const kaMapBrush *brush = static_cast<const kaMapBrush *>(prim);
			for (int s = 0; s < brush->GetNumSides(); s++) {
				if (NeedsEscape(brush->GetSide(s)->GetMaterial())) {
					return refuse("material");
				}
			}
		} else if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
			if (NeedsEscape(static_cast<const kaMapPatch *>(prim)->GetMaterial())) {
				return refuse("material");
			}
		}
	}
	return false;
}

// The entity origin that patch positions get back when written.
kaVec3 WrittenOrigin(const kaDict &epairs) {
	double o[3] = {0.0, 0.0, 0.0};
	sscanf(PairValue(epairs, "origin", ""), "%lf %lf %lf", &o[0], &o[1], &o[2]);
	return kaVec3(static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2]));
}

// Adding a zero would turn a -0 into +0.
float WrittenPosition(float position, float add) {
	return add != 0.0f ? position + add : position;
}

// True when some number the entity would write is infinite or NaN, which has no text a read
// accepts (an edited origin or plane can make one); warns with where it is.
bool EntityHasUnwritableNumbers(const kaMapEntity &ent, int entityNum) {
	const kaVec3 origin = WrittenOrigin(ent.epairs);
	for (int p = 0; p < ent.GetNumPrimitives(); p++) {
		const kaMapPrimitive *prim = ent.GetPrimitive(p);
		bool finite = true;
		if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
			const kaMapBrush *brush = static_cast<const kaMapBrush *>(prim);
			for (int s = 0; s < brush->GetNumSides() && finite; s++) {
				const kaMapBrushSide *side = brush->GetSide(s);
				finite = AllFinite(side->plane.ToFloatPtr(), 4) && AllFinite(side->texMat[0].ToFloatPtr(), 3) &&
				         AllFinite(side->texMat[1].ToFloatPtr(), 3);
			}
		} else if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
			const kaMapPatch *patch = static_cast<const kaMapPatch *>(prim);
			const kaVec3 add = patch->originSubtracted ? origin : vec3_origin;
			const int count = patch->GetWidth() * patch->GetHeight();
			for (int v = 0; v < count && finite; v++) {
				const kaDrawVert &vert = patch->verts[v];
				const float written[5] = {WrittenPosition(vert.xyz.x, add.x), WrittenPosition(vert.xyz.y, add.y),
					WrittenPosition(vert.xyz.z, add.z), vert.st[0], vert.st[1]};
				finite = AllFinite(written, 5);
			}
		}
		if (!finite) {
			kaLib::Warning("Refusing to write map: entity %d primitive %d holds a number that is not finite", entityNum,
			               p);
			return true;
		}
	}
	return false;
}

bool IsExportMarked(const kaMapEntity &ent) {
	return atoi(PairValue(ent.epairs, "export", "0")) != 0;
}

// The absolute form of an OS path, with its folder resolved by the OS (a relative name is taken
// from the working folder, as opening it would), as the durable writer wants it. Empty when the
// folder does not exist.
std::string AbsoluteOSPath(const kaStr &path) {
	std::string text = path.c_str();
	const std::size_t slash = text.rfind('/');
	std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash == 0 ? 1 : slash);
	const std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
	char *resolved = realpath(folder.c_str(), nullptr);
	if (resolved == nullptr || leaf.empty()) {
		free(resolved);
		return std::string();
	}
	folder = resolved;
	free(resolved);
	return folder == "/" ? "/" + leaf : folder + "/" + leaf;
}

// Writes the bytes under the final name only once they are complete and on the disk, so a
// failed save never leaves a truncated map behind.
bool ReplaceFile(const kaStr &path, const kaFile_Memory &data, bool fromBasePath) {
	const char *bytes = data.GetDataPtr();
	const int length = const_cast<kaFile_Memory &>(data).Length();
	if (!fromBasePath) {
		// A unique staging name and a synced folder: nothing planted beside the map can redirect
		// the write, and a crash leaves the old map or the new one.
		const std::string target = AbsoluteOSPath(path);
		std::string error = "folder not found";
		if (target.empty() ||
		    !velmor::DurableReplaceDocumentExact(target, std::string(bytes != nullptr ? bytes : "", length), error)) {
			kaLib::Warning("Couldn't open %s: %s\n", path.c_str(), error.c_str());
			return false;
		}
		return true;
	}
	kaFileSystem *fs = kaLib::fileSystem;
	if (fs == nullptr) {
		return false;
	}
	kaStr staged = path;
	staged += ".tmp";
	static const char empty[1] = {0};
	if (fs->WriteFile(staged.c_str(), bytes != nullptr ? bytes : empty, length, "fs_cdpath") != length) {
		fs->RemoveFile(staged.c_str(), "fs_cdpath");
		return false;
	}
	if (!fs->PromoteFile(staged.c_str(), path.c_str(), "fs_cdpath")) {
		fs->RemoveFile(staged.c_str(), "fs_cdpath");
		return false;
	}
	return true;
}

} // namespace

int kaMapFile::FloatToText(float value, char *out, int size) {
	if (out == nullptr || size <= 0) {
		return 0;
	}
	char text[64];
	int untrimmed;
	const int len = FormatFloat(value, text, untrimmed);
	// the untrimmed text must fit, as it would have to for printf
	if (untrimmed < 0 || untrimmed >= size) {
		out[0] = '\0';
		return 0;
	}
	std::memcpy(out, text, static_cast<size_t>(len) + 1);
	return len;
}

bool kaMapBrush::Write(kaFile *fp, int primitiveNum, const kaVec3 &) const {
	MapText out(fp);
	out.Literal("// primitive ");
	out.Int(primitiveNum);
	out.Literal("\n{\n brushDef3\n {\n");
	for (int i = 0; i < epairs.GetNumKeyVals(); i++) {
		out.Literal("  ");
		WritePair(out, *epairs.GetKeyVal(i));
	}
	for (int i = 0; i < sides.Num(); i++) {
		const kaMapBrushSide *side = sides[i];
		out.Literal("  (");
		for (int k = 0; k < 4; k++) {
			out.Char(' ');
			out.Float(side->plane.ToFloatPtr()[k]);
		}
		out.Literal(" ) (");
		for (int r = 0; r < 2; r++) {
			out.Literal(" (");
			for (int k = 0; k < 3; k++) {
				out.Char(' ');
				out.Float(side->texMat[r][k]);
			}
			out.Literal(" )");
		}
		out.Literal(" ) \"");
		out.Text(side->material.c_str());
		out.Literal("\"\n");
	}
	out.Literal(" }\n}\n");
	return true;
}

bool kaMapPatch::Write(kaFile *fp, int primitiveNum, const kaVec3 &origin) const {
	MapText out(fp);
	out.Literal("// primitive ");
	out.Int(primitiveNum);
	if (explicitSubdivisions) {
		out.Literal("\n{\n patchDef3\n {\n");
	} else {
		out.Literal("\n{\n patchDef2\n {\n");
	}
	out.Literal("  \"");
	out.Text(material.c_str());
	out.Literal("\"\n  ( ");
	out.Int(width);
	out.Char(' ');
	out.Int(height);
	if (explicitSubdivisions) {
		out.Char(' ');
		out.Int(horzSubdivisions);
		out.Char(' ');
		out.Int(vertSubdivisions);
	}
	out.Literal(" 0 0 0 )\n  (\n");
	// Only positions that had the origin taken off get it back (the world's never do); the
	// entity's current origin is used, so moving an entity moves its patches.
	const kaVec3 add = originSubtracted ? origin : vec3_origin;
	for (int i = 0; i < width; i++) {
		out.Literal("   ( ");
		for (int j = 0; j < height; j++) {
			const kaDrawVert &v = verts[j * width + i];
			out.Literal(" (");
			for (int k = 0; k < 3; k++) {
				out.Char(' ');
				out.Float(WrittenPosition(v.xyz[k], add[k]));
			}
			out.Char(' ');
			out.Float(v.st[0]);
			out.Char(' ');
			out.Float(v.st[1]);
			out.Literal(" )");
		}
		out.Literal(" )\n");
	}
	out.Literal("  )\n }\n}\n");
	return true;
}

bool kaMapEntity::Write(kaFile *fp, int entityNum) const {
	{
		MapText out(fp);
		out.Literal("// entity ");
		out.Int(entityNum);
		out.Literal("\n{\n");
		for (int i = 0; i < epairs.GetNumKeyVals(); i++) {
			WritePair(out, *epairs.GetKeyVal(i));
		}
	}

	const kaVec3 origin = WrittenOrigin(epairs);

	for (int i = 0; i < primitives.Num(); i++) {
		const kaMapPrimitive *prim = primitives[i];
		switch (prim->GetType()) {
			case kaMapPrimitive::TYPE_BRUSH:
				static_cast<const kaMapBrush *>(prim)->Write(fp, i, origin);
				break;
			case kaMapPrimitive::TYPE_PATCH:
				static_cast<const kaMapPatch *>(prim)->Write(fp, i, origin);
				break;
			default:
				break;
		}
	}
	fp->Write("}\n", 2);
	return true;
}

bool kaMapFile::Write(const char *fileName_, const char *ext, bool fromBasePath, bool exportOnly) {
	kaStr qpath = fileName_ != nullptr ? fileName_ : "";
	qpath.SetFileExtension(ext);

	if (entReplaceActive) {
		kaLib::Warning("Refusing to write %s while a .ent replacement is active; reload the original .map for "
		               "editing first",
		               qpath.c_str());
		return false;
	}

	auto written = [&](const kaMapEntity &ent) {
		return !ent.fromEntityString && (!exportOnly || IsExportMarked(ent));
	};

	// Checked before anything is opened, so a refused save leaves the old file alone.
	for (int i = 0, num = 0; i < entities.Num(); i++) {
		if (!written(*entities[i])) {
			continue;
		}
		if (EntityHasUnwritableText(*entities[i], num) || EntityHasUnwritableNumbers(*entities[i], num)) {
			return false;
		}
		num++;
	}

	kaLib::Printf("writing %s...\n", qpath.c_str());

	kaFile_Memory mem(qpath.c_str());
	mem.Write("Version 3\n", 10);

	bool sawFuncGroup = false;
	for (int i = 0, num = 0; i < entities.Num(); i++) {
		const kaMapEntity &ent = *entities[i];
		if (!written(ent)) {
			continue;
		}
		ent.Write(&mem, num++);
		if (!exportOnly && kaStr::Icmp(PairValue(ent.epairs, "classname", ""), "func_group") == 0) {
			sawFuncGroup = true;
		}
	}

	if (!ReplaceFile(qpath, mem, fromBasePath)) {
		if (fromBasePath) {
			kaLib::Warning("Couldn't open %s\n", qpath.c_str());
		}
		return false;
	}

	if (hasFuncGroups && !sawFuncGroup && DeveloperSet()) {
		kaLib::Warning("^5Did not find any ^2func_groups^0 during save, but there were ^2func_groups^0 found "
		               "during loading.  Was this intended?\n");
	}
	return true;
}
