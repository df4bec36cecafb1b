#include "lib/mapfile/MapFile.h"

#include <cstdio>
#include <memory>

#include "engine/cvars/CVarSystem.h"
#include "lib/text/LexerFactory.h"
#include "lib/text/Token.h"
#include "lib/mapfile/MapFileHelpers.h"

namespace {

using mapFileHelpers::AllFinite;
using mapFileHelpers::DeveloperSet;
using mapFileHelpers::PairValue;

// Old formats name materials relative to the textures folder.
kaStr VersionedMaterial(const kaToken &token, int version) {
	kaStr material;
	if (version <= 1) {
		material = "textures/";
	}
	material += token.c_str();
	return material;
}

void SkipTokensOnLine(Lexer &src, int count) {
	kaToken token;
	for (int i = 0; i < count; i++) {
		if (!src.ReadTokenOnLine(&token)) {
			break;
		}
	}
}

// The rest of a one-dimensional matrix whose "(" has been read.
bool ParseOpenedMatrix(Lexer &src, int count, float *m) {
	for (int i = 0; i < count; i++) {
		m[i] = src.ParseFloat();
	}
	return src.ExpectTokenString(")");
}

// Map counts in files are floats; out-of-range values must not reach an undefined conversion.
int TruncateCount(float value) {
	if (!(value > -1073741824.0f)) {
		return value > 0.0f ? 1073741824 : -1073741824;
	}
	if (value > 1073741824.0f) {
		return 1073741824;
	}
	return static_cast<int>(value);
}

// Side from three points; collinear points leave the downward axis plane through the origin.
void PlaneFromSidePoints(kaPlane &plane, kaVec3 points[3], const kaVec3 &origin) {
	for (int i = 0; i < 3; i++) {
		points[i] -= origin;
	}
	if (!plane.FromPoints(points[0], points[1], points[2], true)) {
		plane.a = 0.0f;
		plane.b = 0.0f;
		plane.c = -1.0f;
		plane.d = 0.0f;
	}
}

// Owns entities parsed so far, so an error that unwinds the read destroys them.
struct EntityListGuard {
	kaList<kaMapEntity *> &list;
	explicit EntityListGuard(kaList<kaMapEntity *> &l) : list(l) {}
	~EntityListGuard() { list.DeleteContents(true); }
};

} // namespace

/*
==============================================================
	kaMapBrushSide / kaMapBrush
==============================================================
*/

kaMapBrushSide::kaMapBrushSide() : plane(0.0f, 0.0f, 0.0f, 0.0f), origin(0.0f, 0.0f, 0.0f) {
	texMat[0].Zero();
	texMat[1].Zero();
}

kaMapBrush::kaMapBrush() : kaMapPrimitive(TYPE_BRUSH), sides(4) {
	sides.Resize(8);
}

kaMapBrush::~kaMapBrush() {
	sides.DeleteContents(true);
}

kaMapBrush *kaMapBrush::Parse(Lexer &src, const kaVec3 &origin, bool newFormat, int version) {
	kaToken token;
	kaDict pairs;
	std::unique_ptr<kaMapBrush> brush(new kaMapBrush());

	if (!src.ExpectTokenString("{")) {
		return nullptr;
	}
	while (true) {
		if (!src.ReadToken(&token)) {
			src.Error("kaMapBrush::Parse: unexpected EOF");
			return nullptr;
		}
		// Pairs may be followed directly by the end, so a side-less brush with pairs reads back.
		while (token != "(" && token != "}") {
			if (token.type != TOKEN_STRING) {
				src.Error("kaMapBrush::Parse: unexpected %s, expected ( or epair key string", token.c_str());
				return nullptr;
			}
			kaStr key = token;
			kaToken value;
			if (!src.ReadTokenOnLine(&value) || value.type != TOKEN_STRING) {
				src.Error("kaMapBrush::Parse: expected epair value string not found");
				return nullptr;
			}
			key.StripTrailingWhitespace();
			kaStr val = value;
			val.StripTrailingWhitespace();
			pairs.Set(key.c_str(), val.c_str());
			if (!src.ReadToken(&token)) {
				src.Error("kaMapBrush::Parse: unexpected EOF");
				return nullptr;
			}
		}
		if (token == "}") {
			break;
		}

		// The "(" just read opens the side's first group.
		std::unique_ptr<kaMapBrushSide> side(new kaMapBrushSide());
		if (newFormat) {
			if (!ParseOpenedMatrix(src, 4, side->plane.ToFloatPtr())) {
				src.Error("kaMapBrush::Parse: unable to read brush side plane definition");
				return nullptr;
			}
		} else {
			kaVec3 planepts[3];
			if (!ParseOpenedMatrix(src, 3, planepts[0].ToFloatPtr()) || !src.Parse1DMatrix(3, planepts[1].ToFloatPtr()) ||
				!src.Parse1DMatrix(3, planepts[2].ToFloatPtr())) {
				src.Error("kaMapBrush::Parse: unable to read brush side plane definition");
				return nullptr;
			}
			PlaneFromSidePoints(side->plane, planepts, origin);
		}
		if (!AllFinite(side->plane.ToFloatPtr(), 4)) {
			src.Error("kaMapBrush::Parse: brush side %d plane is not finite", brush->sides.Num());
			return nullptr;
		}

		float mat[2][3];
		if (!src.Parse2DMatrix(2, 3, mat[0])) {
			src.Error("kaMapBrush::Parse: unable to read brush side texture matrix");
			return nullptr;
		}
		if (!AllFinite(mat[0], 6)) {
			src.Error("kaMapBrush::Parse: brush side %d texture matrix is not finite", brush->sides.Num());
			return nullptr;
		}
		side->texMat[0].Set(mat[0][0], mat[0][1], mat[0][2]);
		side->texMat[1].Set(mat[1][0], mat[1][1], mat[1][2]);
		side->origin = origin;

		if (!src.ReadTokenOnLine(&token)) {
			src.Error("kaMapBrush::Parse: unable to read brush side material");
			return nullptr;
		}
		side->material = VersionedMaterial(token, version);

		if (version <= 2) {
			SkipTokensOnLine(src, 3);
		}
		brush->sides.Append(side.release());
	}

	if (!src.ExpectTokenString("}")) {
		return nullptr;
	}
	brush->epairs = pairs;
	return brush.release();
}

kaMapBrush *kaMapBrush::ParseT3(Lexer &src, const kaVec3 &origin) {
	kaToken token;
	std::unique_ptr<kaMapBrush> brush(new kaMapBrush());

	while (true) {
		if (!src.ExpectAnyToken(&token)) {
			return nullptr;
		}
		if (token == "}") {
			break;
		}
		src.UnreadToken(&token);

		std::unique_ptr<kaMapBrushSide> side(new kaMapBrushSide());
		kaVec3 planepts[3];
		if (!src.Parse1DMatrix(3, planepts[0].ToFloatPtr()) || !src.Parse1DMatrix(3, planepts[1].ToFloatPtr()) ||
			!src.Parse1DMatrix(3, planepts[2].ToFloatPtr())) {
			src.Error("kaMapBrush::ParseT3: unable to read brush side plane definition");
			return nullptr;
		}
		PlaneFromSidePoints(side->plane, planepts, origin);
		if (!AllFinite(side->plane.ToFloatPtr(), 4)) {
			src.Error("kaMapBrush::ParseT3: brush side %d plane is not finite", brush->sides.Num());
			return nullptr;
		}

		if (!src.ReadTokenOnLine(&token)) {
			src.Error("kaMapBrush::ParseT3: unable to read brush side material");
			return nullptr;
		}
		side->material = "textures/";
		side->material += token.c_str();

		// shift, rotation and scale of the old projection are not kept
		src.ParseInt();
		src.ParseInt();
		src.ParseInt();
		src.ParseFloat();
		src.ParseFloat();

		// one texel per 32 units along the default axes
		side->texMat[0].Set(0.03125f, 0.0f, 0.0f);
		side->texMat[1].Set(0.0f, 0.03125f, 0.0f);
		side->origin = origin;

		SkipTokensOnLine(src, 3);
		brush->sides.Append(side.release());
	}
	return brush.release();
}

/*
==============================================================
	kaMapPatch
==============================================================
*/

kaMapPatch::kaMapPatch(int maxPatchWidth, int maxPatchHeight)
	: kaMapPrimitive(TYPE_PATCH), kaSurface_Patch(maxPatchWidth, maxPatchHeight), horzSubdivisions(0),
	  vertSubdivisions(0), explicitSubdivisions(false), originSubtracted(false) {
}

namespace {

// "(" x y z s t ")".
const int PATCH_POINT_TOKENS = 7;

} // namespace

kaMapPatch *kaMapPatch::Parse(Lexer &src, const kaVec3 &origin, bool patchDef3, int version) {
	kaToken token;
	float info[7];

	if (!src.ExpectTokenString("{")) {
		return nullptr;
	}
	if (!src.ReadToken(&token)) {
		src.Error("kaMapPatch::Parse: unexpected EOF");
		return nullptr;
	}
	if (patchDef3) {
		if (!src.Parse1DMatrix(7, info)) {
			src.Error("kaMapPatch::Parse: unable to Parse patchDef3 info");
			return nullptr;
		}
	} else {
		if (!src.Parse1DMatrix(5, info)) {
			src.Error("kaMapPatch::Parse: unable to parse patchDef2 info");
			return nullptr;
		}
	}
	// NaN fails these comparisons too
	if (!(info[0] >= 1.0f && info[0] <= 1024.0f) || !(info[1] >= 1.0f && info[1] <= 1024.0f)) {
		src.Error("kaMapPatch::Parse: bad size");
		return nullptr;
	}
	const int width = static_cast<int>(info[0]);
	const int height = static_cast<int>(info[1]);
	// Each control point is seven tokens of a byte or more: a size the rest of the text cannot
	// hold is refused before its points are allocated.
	if (static_cast<int64_t>(width) * height * PATCH_POINT_TOKENS > src.GetRemainingLength()) {
		src.Error("kaMapPatch::Parse: patch size %d x %d is more than the rest of the file can hold", width, height);
		return nullptr;
	}

	std::unique_ptr<kaMapPatch> patch(new kaMapPatch(width, height));
	patch->SetSize(width, height);
	patch->material = VersionedMaterial(token, version);

	if (patchDef3) {
		int horz = TruncateCount(info[2]);
		int vert = TruncateCount(info[3]);
		// a patch cannot be cut into fewer than one step per block
		if (horz < 1 || vert < 1) {
			kaLib::Warning("%s, line %d: patchDef3 subdivisions %d x %d raised to at least 1", src.GetFileName(),
				src.GetLineNum(), horz, vert);
			horz = horz < 1 ? 1 : horz;
			vert = vert < 1 ? 1 : vert;
		}
		patch->horzSubdivisions = horz;
		patch->vertSubdivisions = vert;
		patch->explicitSubdivisions = true;
	}

	if (!src.ExpectTokenString("(")) {
		src.Error("kaMapPatch::Parse: bad patch vertex data");
		return nullptr;
	}
	for (int i = 0; i < width; i++) {
		if (!src.ExpectTokenString("(")) {
			src.Error("kaMapPatch::Parse: bad vertex row data");
			return nullptr;
		}
		for (int j = 0; j < height; j++) {
			float v[5];
			if (!src.Parse1DMatrix(5, v)) {
				src.Error("kaMapPatch::Parse: bad vertex column data");
				return nullptr;
			}
			kaDrawVert &vert = patch->verts[j * width + i];
			vert.xyz.Set(v[0] - origin.x, v[1] - origin.y, v[2] - origin.z);
			vert.st.Set(v[3], v[4]);
			if (!AllFinite(v, 5) || !AllFinite(vert.xyz.ToFloatPtr(), 3)) {
				src.Error("kaMapPatch::Parse: control vertex (%d, %d) is not finite", i, j);
				return nullptr;
			}
		}
		if (!src.ExpectTokenString(")")) {
			src.Error("kaMapPatch::Parse: unable to parse patch control points");
			return nullptr;
		}
	}
	if (!src.ExpectTokenString(")") || !src.ExpectTokenString("}") || !src.ExpectTokenString("}")) {
		src.Error("kaMapPatch::Parse: unable to parse patch control points, no closure");
		return nullptr;
	}
	return patch.release();
}

/*
==============================================================
	kaMapEntity
==============================================================
*/

kaMapEntity::kaMapEntity() : primitives(16), fromEntityString(false) {
}

kaMapEntity::~kaMapEntity() {
	primitives.DeleteContents(true);
}

namespace {

// Only a bare brace opens or closes a block: a quoted "{" or "}" is a key or value the writer
// saved, and must read back as one.
bool MapBrace(const kaToken &token, const char *brace) {
	return token.type == TOKEN_PUNCTUATION && token.Cmp(brace) == 0;
}

} // namespace

kaMapEntity *kaMapEntity::Parse(Lexer &src, bool worldSpawn, int version) {
	kaToken token;

	if (!src.ReadToken(&token)) {
		return nullptr;
	}
	if (!MapBrace(token, "{")) {
		src.Error("kaMapEntity::Parse: { not found, found %s", token.c_str());
		return nullptr;
	}

	std::unique_ptr<kaMapEntity> mapEnt(new kaMapEntity());
	if (worldSpawn) {
		mapEnt->primitives.SetGrowthStep(256);
		mapEnt->primitives.Resize(1024);
	}

	kaVec3 origin(0.0f, 0.0f, 0.0f);
	kaStr originText;
	bool worldent = false;
	// Patches are taken relative to the entity's last "origin" pair once the entity is read, so a
	// patch listed before that pair is held, and written back, as one listed after it.
	bool originFromPair = false;

	while (true) {
		if (!src.ReadToken(&token)) {
			src.Error("kaMapEntity::Parse: EOF without closing brace");
			return nullptr;
		}
		if (MapBrace(token, "}")) {
			break;
		}

		if (MapBrace(token, "{")) {
			if (!src.ReadToken(&token)) {
				src.Error("kaMapEntity::Parse: unexpected EOF");
				return nullptr;
			}
			if (worldent) {
				origin.Zero();
			}

			// Brushes are read against the origin in force; patches against the last one (below).
			const bool patchBlock = token.Icmpn("patch", 5) == 0;
			if (!patchBlock && !AllFinite(origin.ToFloatPtr(), 3)) {
				src.Error("kaMapEntity::Parse: origin '%s' is not finite", originText.c_str());
				return nullptr;
			}

			kaMapPrimitive *mapPrim;
			if (token.Icmpn("brush", 5) == 0) {
				const bool newFormat = token.Icmp("brushDef2") == 0 || token.Icmp("brushDef3") == 0;
				mapPrim = kaMapBrush::Parse(src, origin, newFormat, version);
			} else if (patchBlock) {
				mapPrim = kaMapPatch::Parse(src, vec3_origin, token.Icmp("patchDef3") == 0, version);
			} else {
				src.UnreadToken(&token);
				mapPrim = kaMapBrush::ParseT3(src, origin);
			}
			if (mapPrim == nullptr) {
				return nullptr;
			}
			mapEnt->primitives.Append(mapPrim);
			continue;
		}

		kaStr key = token;
		kaStr value;
		if (src.ReadTokenOnLine(&token)) {
			value = token;
		}
		key.StripTrailingWhitespace();
		value.StripTrailingWhitespace();
		mapEnt->epairs.Set(key.c_str(), value.c_str());

		if (key.Icmp("origin") == 0) {
			double v[3] = {0.0, 0.0, 0.0};
			std::sscanf(value.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]);
			origin.Set(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
			originText = value;
			originFromPair = true;
		} else if (key.Icmp("classname") == 0) {
			// A repeated key keeps its last value, and that is the class the writer saves: judge the
			// world by it, or a reread would take the origin off patches this read left absolute.
			worldent = value.Icmp("worldspawn") == 0;
		}
	}
	// The world's patches stay absolute: the writer adds no origin back to them.
	if (originFromPair && !worldent) {
		// Patches are held and saved relative to the last origin, and a group's primitives are
		// moved by it into the world.
		if (mapEnt->primitives.Num() > 0 && !AllFinite(origin.ToFloatPtr(), 3)) {
			src.Error("kaMapEntity::Parse: origin '%s' is not finite", originText.c_str());
			return nullptr;
		}
		for (int i = 0; i < mapEnt->primitives.Num(); i++) {
			if (mapEnt->primitives[i]->GetType() != kaMapPrimitive::TYPE_PATCH) {
				continue;
			}
			kaMapPatch *patch = static_cast<kaMapPatch *>(mapEnt->primitives[i]);
			for (int v = 0; v < patch->verts.Num(); v++) {
				kaVec3 &xyz = patch->verts[v].xyz;
				xyz.Set(xyz.x - origin.x, xyz.y - origin.y, xyz.z - origin.z);
				if (!AllFinite(xyz.ToFloatPtr(), 3)) {
					src.Error("kaMapEntity::Parse: primitive %d control vertex (%d, %d) is not finite relative to origin "
					          "'%s'", i, v % patch->GetWidth(), v / patch->GetWidth(), originText.c_str());
					return nullptr;
				}
			}
			patch->originSubtracted = true;
		}
	}
	return mapEnt.release();
}

/*
==============================================================
	kaMapFile
==============================================================
*/

kaMapFile::kaMapFile()
	: version(3), fileTime(0), geometryCRC(0), entities(256), hasPrimitiveData(false), hasExport(false),
	  hasFuncGroups(false), resolved(false), entTime(0), entxTime(0), osPath(false), entityStringsApplied(false),
	  entReplaceActive(false), entxActive(false) {
	entities.Resize(1024);
}

kaMapFile::~kaMapFile() {
	entities.DeleteContents(true);
	exportEntities.DeleteContents(true);
	if (DeveloperSet()) {
		kaLib::Printf("^2done with .map file ^0%s\n", name.c_str());
	}
}

bool kaMapFile::Parse(const char *filename, bool ignoreRegion, bool osPath, bool errorsAsWarnings) {
	// A failed read must leave the whole object as it was, so a tool cannot save the old
	// entities under the new name.
	struct Saved {
		kaStr name, fileName;
		bool osPath, applied, entReplace, entx;
		unsigned int entTime, entxTime;
	};
	const Saved saved = {name, fileName, this->osPath, entityStringsApplied, entReplaceActive, entxActive, entTime,
		entxTime};
	auto restore = [&]() {
		name = saved.name;
		fileName = saved.fileName;
		this->osPath = saved.osPath;
		entityStringsApplied = saved.applied;
		entReplaceActive = saved.entReplace;
		entxActive = saved.entx;
		entTime = saved.entTime;
		entxTime = saved.entxTime;
	};

	name = filename;
	name.StripFileExtension();
	fileName.Empty();
	this->osPath = osPath;
	entityStringsApplied = false;
	entReplaceActive = false;
	entxActive = false;
	entTime = 0;
	entxTime = 0;

	const int lexerFlags = MAPFILE_LEXER_FLAGS | (errorsAsWarnings ? LEXER_NO_FATAL_ERRORS : 0);
	std::unique_ptr<Lexer> src;
	kaStr fullName;
	if (!ignoreRegion) {
		fullName = name;
		fullName.SetFileExtension("reg");
		src.reset(LexerFactory::MakeLexer(fullName.c_str(), lexerFlags, osPath));
		if (!src->IsLoaded()) {
			src.reset();
		}
	}
	if (!src) {
		fullName = name;
		fullName.SetFileExtension("map");
		src.reset(LexerFactory::MakeLexer(fullName.c_str(), lexerFlags, osPath));
		if (!src->IsLoaded()) {
			return false;
		}
	}

	// Read into a side list and swap only when the whole file parsed: a syntax error unwinds
	// from inside the lexer and must not leave a truncated map that a tool could write back.
	int newVersion = 1;
	const unsigned int newFileTime = src->GetFileTime();
	kaList<kaMapEntity *> parsed(256);
	parsed.Resize(1024);
	bool newHasFuncGroups = false;
	try {
		EntityListGuard guard(parsed);

		kaToken token;
		if (src->CheckTokenString("Version")) {
			if (src->ReadTokenOnLine(&token) && token.type == TOKEN_NUMBER) {
				newVersion = token.GetIntValue();
			} else {
				newVersion = 0;
			}
		}

		while (true) {
			kaMapEntity *mapEnt = kaMapEntity::Parse(*src, parsed.Num() == 0, newVersion);
			if (mapEnt == nullptr) {
				break;
			}
			parsed.Append(mapEnt);
			const kaKeyValue *kv = mapEnt->epairs.FindKey("classname");
			if (kv != nullptr && kv->Value().Icmp("func_group") == 0) {
				newHasFuncGroups = true;
			}
		}
		// A lexer that only warns ends the loop on an error as well; the read failed then too.
		if (src->HadError()) {
			restore();
			return false;
		}

		entities.DeleteContents(true);
		entities.Swap(parsed);
	} catch (...) {
		restore();
		throw;
	}

	version = newVersion;
	fileTime = newFileTime;
	fileName = fullName;
	if (newHasFuncGroups) {
		hasFuncGroups = true;
	}

	ParseExport(filename, osPath);
	SetGeometryCRC();

	if (DeveloperSet()) {
		kaLib::Printf("^2loaded .map file ^0%s\n", filename);
	}
	resolved = false;
	hasPrimitiveData = true;
	return true;
}

bool ProcFile_ReadMapChecksum(kaToken &token, unsigned int &checksum) {
	if (token.type != TOKEN_NUMBER || (token.subtype & NUMBER_INTEGER) == 0) {
		return false;
	}
	checksum = token.GetUnsignedIntValue();
	return true;
}
