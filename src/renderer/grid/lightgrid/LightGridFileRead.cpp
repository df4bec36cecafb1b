// Reading the light grids' files: the text form's blocks and token loop, its statistics block, and
// the pack's header, area records and chunk directory.

#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/files/File.h"
#include "lib/Lib.h"
#include "lib/text/Lexer.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// Counts the states of the points as the stores do: any non-zero state is valid, 2 and 4 also
// relocated, 3 and 4 also near solid.
void CountPointStates(LightGrid &grid) {
	// The three counters are recounted from the list and not taken from the file, so an empty list
	// gives zeros. States 0, 1 and 4 give 2 valid, 1 relocated and 1 near solid, since state 4
	// counts in all three.
	grid.validPoints = grid.relocatedPoints = grid.nearSolidPoints = 0;
	for (int i = 0; i < grid.lightGridPoints.Num(); i++) {
		const uint8_t state = grid.lightGridPoints[i].state;
		grid.validPoints += state != LGPS_INVALID ? 1 : 0;
		grid.relocatedPoints += state == LGPS_RELOCATED || state == LGPS_RELOCATED_NEAR ? 1 : 0;
		grid.nearSolidPoints += state == LGPS_NEAR_SOLID || state == LGPS_RELOCATED_NEAR ? 1 : 0;
	}
}

// Both the text and the pack reader ask this before they clear an area's grid, so a refused layout
// leaves that grid as it was. The border must stay below the tile size: with a size of 16, a
// border of 15 passes and 16 does not.
bool ProbeLayoutValid(int probeSize, int border) {
	return probeSize >= 1 && probeSize <= LIGHTGRID_MAX_PROBE_SIZE && border >= 0 && border < probeSize;
}

// Points are indexed by probe index, so a point list must cover the lattice exactly.
bool PointCountFitsLattice(int pointCount, const int32_t counts[3]) {
	int64_t product = 1;
	for (int k = 0; k < 3; k++) {
		// Counts past the probe limit cannot multiply to a point count, and would overflow.
		if (counts[k] < 0 || counts[k] > LIGHTGRID_MAX_PROBES) {
			return false;
		}
		product *= counts[k];
	}
	// A lattice of 4 x 3 x 2 accepts 24 points, or none at all: an area may keep its lattice
	// without storing points. If one of the counts is zero the product is zero, and only an empty
	// point list fits.
	return pointCount == 0 || product == pointCount;
}

} // namespace

// The block holds the area index, point count, probe size and border, then origin, size and
// lattice counts, then the points. An index past the world's areas returns false without raising a
// lexer error, while the other bad values raise one; the caller stops reading in either case.
bool kaRenderWorldLocal::ParseLightGridPoints(kaLexer &lexer) {
	lexer.ExpectTokenString("{");
	const int areaIndex = lexer.ParseInt();
	if (lexer.HadError() || areaIndex >= numPortalAreas) {
		return false;
	}
	if (areaIndex < 0) {
		lexer.Error("ParseLightGridPoints: bad area index %i", areaIndex);
		return false;
	}
	const int count = lexer.ParseInt();
	if (lexer.HadError()) {
		return false;
	}
	// Checked before the list is sized from it, so a damaged number cannot ask for a huge
	// allocation.
	if (count < 0 || count > LIGHTGRID_MAX_PROBES) {
		lexer.Error("ParseLightGridPoints: bad numLightGridPoints %i", count);
		return false;
	}
	const int probeSize = lexer.ParseInt();
	const int border = lexer.ParseInt();
	if (lexer.HadError()) {
		return false;
	}
	if (!ProbeLayoutValid(probeSize, border)) {
		lexer.Error("ParseLightGridPoints: bad probe layout %i %i", probeSize, border);
		return false;
	}
	LightGrid &grid = portalAreas[areaIndex].areaLightGrid;
	// Everything an earlier load left in this grid goes here. A false return further down leaves
	// the grid partly filled, so the result must be checked before the grid is used.
	grid.Clear();
	grid.totalPoints = count;
	grid.area = areaIndex;
	grid.probeSize = probeSize;
	grid.probeBorder = border;
	// The text form's points block carries neither distance, so both start from presets. A later
	// visibility block for the same area may replace the first one; the second keeps its preset.
	grid.visibilityMaxDistance = LIGHTGRID_MEAN_DISTANCE_PRESET;
	grid.relocationMaxDistance = LIGHTGRID_MAX_RELOCATION;
	lexer.Parse1DMatrix(3, grid.lightGridOrigin.ToFloatPtr());
	lexer.Parse1DMatrix(3, grid.lightGridSize.ToFloatPtr());
	for (int k = 0; k < 3; k++) {
		grid.lightGridBounds[k] = lexer.ParseInt();
	}
	if (lexer.HadError()) {
		return false;
	}
	if (!PointCountFitsLattice(count, grid.lightGridBounds)) {
		lexer.Error("ParseLightGridPoints: %i points for a lattice of %i x %i x %i", count, grid.lightGridBounds[0],
		            grid.lightGridBounds[1], grid.lightGridBounds[2]);
		return false;
	}
	if (count > 0) {
		grid.lightGridPoints.SetNum(count);
		for (int i = 0; i < count && !lexer.HadError(); i++) {
			lightGridPoint_t &point = grid.lightGridPoints[i];
			// The block gives only state and position; the reset puts the mean distances at their
			// defaults until a visibility block fills them.
			point = lightGridPoint_t();
			point.state = uint8_t(lexer.ParseInt());
			lexer.Parse1DMatrix(3, point.position.ToFloatPtr());
			// A point may be followed by a further parenthesised list, which is read and dropped.
			// Left in place, its opening parenthesis would be met where the next point's state or
			// the closing brace is expected.
			if (lexer.PeekTokenString("(")) {
				float ignored[64];
				lexer.Parse1DMatrixOpenEnded(64, ignored);
			}
		}
	} else {
		grid.lightGridPoints.Clear();
	}
	CountPointStates(grid);
	lexer.ExpectTokenString("}");
	return !lexer.HadError();
}

// This must come after the points block of the same area: that block clears the grid and resets
// its points, so distances read before it would be lost, and pairs without a matching point are
// dropped.
bool kaRenderWorldLocal::ParseLightGridVisibility(kaLexer &lexer) {
	lexer.ExpectTokenString("{");
	const int areaIndex = lexer.ParseInt();
	if (lexer.HadError() || areaIndex >= numPortalAreas) {
		return false;
	}
	if (areaIndex < 0) {
		lexer.Error("ParseLightGridVisibility: bad area index %i", areaIndex);
		return false;
	}
	const int count = lexer.ParseInt();
	if (lexer.HadError()) {
		return false;
	}
	if (count < 0) {
		lexer.Error("ParseLightGridVisibility: bad numLightGridPoints %i", count);
		return false;
	}
	LightGrid &grid = portalAreas[areaIndex].areaLightGrid;
	const float maxDistance = lexer.ParseFloat();
	// Zero and negative distances fall back to the preset, and so does a NaN, because its
	// comparison is false.
	grid.visibilityMaxDistance = maxDistance > 0.0f ? maxDistance : LIGHTGRID_MEAN_DISTANCE_PRESET;
	// Pairs past the grid's points are read and dropped; a count larger than the text is ended by
	// the lexer's first error.
	for (int i = 0; i < count && !lexer.HadError(); i++) {
		const float meanDistance = lexer.ParseFloat();
		const float meanDistanceSquared = lexer.ParseFloat();
		if (i < grid.lightGridPoints.Num()) {
			grid.lightGridPoints[i].meanDistance = meanDistance;
			grid.lightGridPoints[i].meanDistanceSquared = meanDistanceSquared;
		}
	}
	lexer.ExpectTokenString("}");
	return !lexer.HadError();
}

bool kaRenderWorldLocal::ParseLightGridFile(kaLexer &lexer, const char *fileName) {
	kaToken token;
	if (!lexer.ReadToken(&token) || token.Icmp("LGRID") != 0) {
		common->Warning("%s is not a light-grid file", fileName);
		return false;
	}
	if (!lexer.ReadToken(&token)) {
		common->Warning("%s is missing a version token", fileName);
		return false;
	}
	// A token that is not a number converts to 0, which the lower limit of 3 then refuses.
	const int version = std::atoi(token.c_str());
	if (version < 3 || version > LIGHTGRID_FILE_VERSION) {
		common->Warning("%s has unsupported light-grid version %i", fileName, version);
		return false;
	}
	while (!lexer.HadError() && lexer.ReadToken(&token)) {
		// The statistics do not affect the grids, so loading steps over them;
		// LightGrid_ReadBakeStatsHash reads them separately.
		if (token == "lightGridBakeStats") {
			lexer.SkipBracedSection();
		} else if (token == "lightGridPoints") {
			if (!ParseLightGridPoints(lexer)) {
				return false;
			}
		} else if (token == "lightGridVisibility") {
			if (!ParseLightGridVisibility(lexer)) {
				return false;
			}
		} else {
			// The raised error also ends the loop, through HadError, so nothing after an unknown
			// token is read.
			lexer.Error("kaRenderWorldLocal::LoadLightGridFile: bad token \"%s\"", token.c_str());
		}
	}
	return !lexer.HadError();
}

/*
==============================================================
	Statistics block
==============================================================
*/

namespace {

// A hexadecimal number, "0x" allowed, that must be the whole text and fit 32 bits.
bool ParseHash(const kaStr &text, uint32_t &hash) {
	const char *p = text.c_str();
	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
		p += 2;
	}
	// Refuses empty text, which ReadGluedToken returns at the end of the input, as well as a bare
	// "0x".
	if (*p == '\0') {
		return false;
	}
	uint64_t value = 0;
	for (; *p != '\0'; p++) {
		const char c = *p;
		int digit;
		if (c >= '0' && c <= '9') {
			digit = c - '0';
		} else if (c >= 'a' && c <= 'f') {
			digit = c - 'a' + 10;
		} else if (c >= 'A' && c <= 'F') {
			digit = c - 'A' + 10;
		} else {
			return false;
		}
		value = value * 16 + uint64_t(digit);
		// Testing after every digit keeps the value within 32 bits before the next multiplication,
		// so the 64-bit sum cannot overflow however long the text is. "0x1F" goes 1, then 1 * 16 +
		// 15 = 31; "100000000" passes the limit at its ninth digit. Leading zeros do no harm.
		if (value > 0xffffffffull) {
			return false;
		}
	}
	hash = uint32_t(value);
	return true;
}

// The token and every token glued to it without white space: the lexer splits "0x12ab" into a
// number and a name where the number's digits stop.
kaStr ReadGluedToken(kaLexer &lexer) {
	kaToken token;
	kaStr text;
	if (!lexer.ReadToken(&token)) {
		return text;
	}
	text = token.c_str();
	while (lexer.ReadToken(&token)) {
		// Equal start and end mean no white space before this token. Punctuation ends the text
		// even when glued, and is put back, so that in "12ab}" the caller's loop still sees the
		// closing brace.
		if (lexer.GetLastWhiteSpaceEnd() != lexer.GetLastWhiteSpaceStart() || token.type == TOKEN_PUNCTUATION ||
		    token.type == TOKEN_STRING || token.type == TOKEN_LITERAL) {
			lexer.UnreadToken(&token);
			break;
		}
		text += token.c_str();
	}
	return text;
}

} // namespace

bool LightGrid_ReadBakeStatsHash(kaLexer &lexer, int *version, int *headerVersion, uint32_t *hash) {
	kaToken token;
	if (!lexer.ReadToken(&token) || token.Icmp("LGRID") != 0 || !lexer.ReadToken(&token)) {
		return false;
	}
	const int fileVersion = std::atoi(token.c_str());
	if (version != nullptr) {
		*version = fileVersion;
	}
	// Stricter than ParseLightGridFile, which still loads files from version 3 on. The version has
	// already been handed out, so the caller can see which one was refused.
	if (fileVersion != LIGHTGRID_FILE_VERSION) {
		return false;
	}
	while (!lexer.HadError() && lexer.ReadToken(&token)) {
		if (token == "lightGridBakeStats") {
			if (!lexer.ExpectTokenString("{")) {
				return false;
			}
			bool haveHeader = false, haveHash = false;
			int readHeader = 0;
			uint32_t readHash = 0;
			while (!lexer.HadError() && lexer.ReadToken(&token)) {
				// The first closing brace ends the block, so the statistics must not contain
				// nested braces. Both values must have been seen by then; their order is free, and
				// other tokens in the block are passed over.
				if (token == "}") {
					if (!haveHeader || !haveHash) {
						return false;
					}
					if (headerVersion != nullptr) {
						*headerVersion = readHeader;
					}
					if (hash != nullptr) {
						*hash = readHash;
					}
					// The outputs are filled before this comparison, so a caller that gets false
					// can still see a differing header version and its hash.
					return readHeader == LIGHTGRID_BAKE_STATS_HEADER_VERSION;
				}
				if (token == "headerVersion") {
					readHeader = lexer.ParseInt();
					haveHeader = !lexer.HadError();
				} else if (token == "settingsHash") {
					if (!ParseHash(ReadGluedToken(lexer), readHash)) {
						return false;
					}
					haveHash = true;
				}
			}
			return false;
		}
		// Blocks ahead of the statistics are skipped whole, so the hash is found without parsing
		// any points.
		if (token == "lightGridPoints") {
			lexer.SkipBracedSection();
		} else if (lexer.PeekTokenString("{")) {
			lexer.SkipBracedSection();
		}
	}
	return false;
}

bool LightGrid_ReadFileBakeStatsHash(const char *path, int *version, int *headerVersion, uint32_t *hash) {
	if (version != nullptr) {
		*version = 0;
	}
	if (path == nullptr) {
		return false;
	}
	// Without the flag that makes lexer errors warnings an error throws: a damaged file is only
	// one whose statistics do not read.
	try {
		// Declared ahead of the lexer, so it is in place while the lexer's constructor loads the
		// file and is destroyed after it.
		kaRecoverableLibErrors recover;
		kaLexer lexer(path, LIGHTGRID_STATS_LEXER_FLAGS);
		return lexer.IsLoaded() && LightGrid_ReadBakeStatsHash(lexer, version, headerVersion, hash);
	} catch (const kaException &) {
		return false;
	}
}

/*
==============================================================
	Pack header and records
==============================================================
*/

bool LightGrid_ReadPackInt(kaFile *file, int32_t &value) {
	// Reads into a local first, so a short read leaves the caller's value unchanged.
	int v = 0;
	if (file == nullptr || file->ReadInt(v) != 4) {
		return false;
	}
	value = v;
	return true;
}

bool LightGrid_ReadPackFloat(kaFile *file, float &value) {
	return file != nullptr && file->ReadFloat(value) == 4;
}

bool LightGrid_ReadPackVec3(kaFile *file, kaVec3 &value) {
	return LightGrid_ReadPackFloat(file, value.x) && LightGrid_ReadPackFloat(file, value.y) &&
	       LightGrid_ReadPackFloat(file, value.z);
}

// Reads 28 bytes in fixed order: the magic, three versions, the hash, the area count and the chunk
// count. Once all are read the outputs are filled, even if the header is then refused, so a caller
// can tell an outdated pack from one too short to read.
bool LightGrid_ReadPackHeader(kaFile *file, int *packVersion, int *gridVersion, int *headerVersion, uint32_t *hash,
                              int *areaCount, int *chunkCount) {
	char magic[4];
	if (file == nullptr || file->Read(magic, 4) != 4) {
		return false;
	}
	int32_t values[3];
	unsigned int settingsHash = 0;
	int32_t areas = 0, chunks = 0;
	if (!LightGrid_ReadPackInt(file, values[0]) || !LightGrid_ReadPackInt(file, values[1]) ||
	    !LightGrid_ReadPackInt(file, values[2]) || file->ReadUnsignedInt(settingsHash) != 4 ||
	    !LightGrid_ReadPackInt(file, areas) || !LightGrid_ReadPackInt(file, chunks)) {
		return false;
	}
	int *const outs[3] = {packVersion, gridVersion, headerVersion};
	for (int i = 0; i < 3; i++) {
		if (outs[i] != nullptr) {
			*outs[i] = values[i];
		}
	}
	if (hash != nullptr) {
		*hash = settingsHash;
	}
	if (areaCount != nullptr) {
		*areaCount = areas;
	}
	if (chunkCount != nullptr) {
		*chunkCount = chunks;
	}
	// An area has at most three chunks, so 2 areas allow up to 6. The product is taken in 64 bits
	// because a damaged area count times 3 could overflow 32.
	return std::memcmp(magic, "LGPK", 4) == 0 && values[0] == LIGHTGRID_PACK_VERSION &&
	       values[1] == LIGHTGRID_FILE_VERSION && values[2] == LIGHTGRID_BAKE_STATS_HEADER_VERSION && areas >= 0 &&
	       chunks >= 0 && int64_t(chunks) <= int64_t(areas) * 3;
}

// The file must stand at the start of the header. Header, area records and chunk directory are
// read in sequence without seeking, so each field has to be consumed in the order it is stored.
bool kaRenderWorldLocal::ReadLightGridPackRecords(kaFile *file, uint32_t &settingsHash,
                                                  kaList<lightGridPackChunkDirectory_s> &chunks,
                                                  bool *metadataRead) {
	chunks.Clear();
	if (metadataRead != nullptr) {
		*metadataRead = false;
	}
	int areaCount = 0, chunkCount = 0;
	if (!LightGrid_ReadPackHeader(file, nullptr, nullptr, nullptr, &settingsHash, &areaCount, &chunkCount)) {
		return false;
	}
	for (int r = 0; r < areaCount; r++) {
		int32_t areaIndex = 0, count = 0, probeSize = 0, border = 0;
		if (!LightGrid_ReadPackInt(file, areaIndex) || !LightGrid_ReadPackInt(file, count) ||
		    !LightGrid_ReadPackInt(file, probeSize) || !LightGrid_ReadPackInt(file, border)) {
			return false;
		}
		// The unsigned comparison covers both ends at once: a count of -1 becomes 4294967295 and
		// fails the upper limit.
		if (areaIndex < 0 || areaIndex >= numPortalAreas || uint32_t(count) > uint32_t(LIGHTGRID_MAX_PROBES) ||
		    !ProbeLayoutValid(probeSize, border)) {
			return false;
		}
		LightGrid &grid = portalAreas[areaIndex].areaLightGrid;
		grid.Clear();
		grid.area = areaIndex;
		grid.totalPoints = count;
		grid.probeSize = probeSize;
		grid.probeBorder = border;
		if (!LightGrid_ReadPackVec3(file, grid.lightGridOrigin) || !LightGrid_ReadPackVec3(file, grid.lightGridSize)) {
			return false;
		}
		for (int k = 0; k < 3; k++) {
			if (!LightGrid_ReadPackInt(file, grid.lightGridBounds[k])) {
				return false;
			}
		}
		// An area with empty bounds is written with counts of 0: that area's empty grid, as in the
		// text form. Any other count below 1 is damage.
		const int32_t *b = grid.lightGridBounds;
		const bool emptyLattice = b[0] == 0 && b[1] == 0 && b[2] == 0;
		// A lattice of 0 x 3 x 2 is refused here even without points, though the text form accepts
		// it.
		if ((!emptyLattice && (b[0] < 1 || b[1] < 1 || b[2] < 1)) || (emptyLattice && count != 0) ||
		    !PointCountFitsLattice(count, b)) {
			return false;
		}
		if (!LightGrid_ReadPackFloat(file, grid.visibilityMaxDistance) ||
		    !LightGrid_ReadPackFloat(file, grid.relocationMaxDistance)) {
			return false;
		}
		grid.lightGridPoints.SetNum(count);
		for (int i = 0; i < count; i++) {
			lightGridPoint_t &point = grid.lightGridPoints[i];
			unsigned char state = 0;
			// Each point takes 21 bytes: one for the state, then five floats for the position and
			// the two means.
			if (file->ReadUnsignedChar(state) != 1 || !LightGrid_ReadPackVec3(file, point.position) ||
			    !LightGrid_ReadPackFloat(file, point.meanDistance) ||
			    !LightGrid_ReadPackFloat(file, point.meanDistanceSquared)) {
				return false;
			}
			point.state = state;
		}
		CountPointStates(grid);
	}
	// Set before the directory is read: a false result with this flag true means that all area
	// records were read and only the directory failed.
	if (metadataRead != nullptr) {
		*metadataRead = true;
	}
	for (int i = 0; i < chunkCount; i++) {
		lightGridPackChunkDirectory_s entry;
		// The array's order is the order in the file, so it must not be rearranged on its own. An
		// entry is appended only once all seven fields are read.
		int32_t *const fields[7] = {&entry.area,  &entry.kind,   &entry.format, &entry.width,
		                            &entry.height, &entry.offset, &entry.size};
		for (int32_t *field : fields) {
			if (!LightGrid_ReadPackInt(file, *field)) {
				return false;
			}
		}
		chunks.Append(entry);
	}
	return true;
}
