/*
 * Three readers fill the same settings object: FromParser takes a braced block from a lexer,
 * FromFile opens a settings file and hands its block to FromParser, and FromDict takes the
 * dictionary of an entity definition. Tables of key names and member pointers drive the plain
 * values in both readers, while WriteToFile prints the block by hand in the form FromParser
 * accepts. Gravity read by either path goes through SetGravity, which keeps the vector, its
 * directions and its length in agreement. ValidEntity then uses the finished extension and first
 * bounding box to decide whether an entity class may use this navigation type.
 */
#include <cmath>

#include "collision/aas/AASFile_local.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "lib/text/LexerFactory.h"
#include "lib/text/Token.h"

/*
==============================================================
	Navigation settings: the creature sizes and movement limits one
	navigation type is built for, read from entity definitions, settings
	files and the settings block of a navigation file.
==============================================================
*/

kaCVar com_compilerOutput("com_compilerOutput", "fs_cdpath", CVAR_SYSTEM,
                          "where dmap and AAS write .proc and .aas files: fs_cdpath (beside the engine) or fs_savepath");

// Anything other than fs_savepath, compared without regard to case, selects fs_cdpath, so a
// misspelt or empty value still yields a usable cvar name. The result is the name of a path cvar,
// not a path.
const char *Compiler_OutputBasePath() {
	return kaStr::Icmp(com_compilerOutput.GetString(), "fs_savepath") == 0 ? "fs_savepath" : "fs_cdpath";
}

namespace {

// Settings files: no string concatenation, backslashes kept in strings, path names; lexer
// errors are engine errors.
const int SETTINGS_FILE_LEXER_FLAGS = LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES;

// The keys of the plain settings, in the order definitions are read.
struct flagKey_s {
	// The field is a pointer to member, so one constant table serves whichever settings object a
	// reader applies it to with this->*key.field.
	const char *name;
	bool kaAASSettings::*field;
};
// Order matters here: FromDict walks the first NUM_DICT_FLAG_KEYS entries and treats them as
// required, while FromParser accepts the whole table. A flag that definitions need not carry
// belongs after the first five; one inserted earlier would push allowFlyReachabilities out of the
// required range.
const flagKey_s flagKeys[] = {
	{"usePatches", &kaAASSettings::usePatches},
	{"writeBrushMap", &kaAASSettings::writeBrushMap},
	{"playerFlood", &kaAASSettings::playerFlood},
	{"allowSwimReachabilities", &kaAASSettings::allowSwimReachabilities},
	{"allowFlyReachabilities", &kaAASSettings::allowFlyReachabilities},
	{"generateAllFaces", &kaAASSettings::generateAllFaces},
	{"generateTacticalFeatures", &kaAASSettings::generateTacticalFeatures},
};
const int NUM_DICT_FLAG_KEYS = 5;

struct floatKey_s {
	const char *name;
	float kaAASSettings::*field;
};
// An entry here is optional in a settings block, where a missing key keeps the current value, but
// required in an entity definition, where FromDict reports its absence. WriteToFile does not walk
// this table, so a new key needs its own output line there too. The same holds for intKeys.
const floatKey_s floatKeys[] = {
	{"maxStepHeight", &kaAASSettings::maxStepHeight},
	{"maxBarrierHeight", &kaAASSettings::maxBarrierHeight},
	{"maxWaterJumpHeight", &kaAASSettings::maxWaterJumpHeight},
	{"maxFallHeight", &kaAASSettings::maxFallHeight},
	{"minFloorCos", &kaAASSettings::minFloorCos},
};

struct intKey_s {
	const char *name;
	int kaAASSettings::*field;
};
const intKey_s intKeys[] = {
	{"tt_barrierJump", &kaAASSettings::tt_barrierJump},
	{"tt_startCrouching", &kaAASSettings::tt_startCrouching},
	{"tt_waterJump", &kaAASSettings::tt_waterJump},
	{"tt_startWalkOffLedge", &kaAASSettings::tt_startWalkOffLedge},
};

} // namespace

kaAASSettings::kaAASSettings() {
	// One box is in use from the start, which lets FromParser accept a block that has no bboxes
	// section. The remaining slots are zeroed so the whole array has defined values.
	numBoundingBoxes = 1;
	for (kaBounds &box : boundingBoxes) {
		box = kaBounds(kaVec3(0.0f, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f));
	}
	boundingBoxes[0] = kaBounds(kaVec3(-16.0f, -16.0f, 0.0f), kaVec3(16.0f, 16.0f, 72.0f));
	usePatches = false;
	writeBrushMap = false;
	playerFlood = false;
	noOptimize = false;
	allowSwimReachabilities = false;
	allowFlyReachabilities = false;
	generateAllFaces = false;
	generateTacticalFeatures = false;
	fileExtension = "aas48";
	// These four gravity members are set directly instead of through SetGravity, so they have to
	// be changed together: a vector of (0 0 -1066) means direction (0 0 -1), inverse (0 0 1) and
	// value 1066.
	gravity.Set(0.0f, 0.0f, -1066.0f);
	gravityDir.Set(0.0f, 0.0f, -1.0f);
	inverseGravityDir.Set(0.0f, 0.0f, 1.0f);
	gravityValue = 1066.0f;
	maxStepHeight = 14.0f;
	maxBarrierHeight = 32.0f;
	maxWaterJumpHeight = 20.0f;
	maxFallHeight = 64.0f;
	minFloorCos = 0.7f;
	tt_barrierJump = 100;
	tt_startCrouching = 100;
	tt_waterJump = 100;
	tt_startWalkOffLedge = 100;
	// What an entity definition without these keys would give.
	debugColor.Set(1.0f, 0.0f, 0.0f, 1.0f);
	debugDraw = true;
}

// Stores the vector and derives the other three gravity members from it, so callers should not
// assign gravity alone. For (0 0 -500) the squared length is 250000, the length 500, the direction
// (0 0 -1) and the inverse (0 0 1).
void kaAASSettings::SetGravity(const kaVec3 &g) {
	gravity = g;
	const float lengthSqr = gravity.LengthSqr();
	// Zero gravity has no direction, and dividing by its length would fill the directions with
	// NaN. The zero vector is kept as the direction instead, which makes the inverse zero as well.
	if (lengthSqr != 0.0f) {
		const float length = std::sqrt(lengthSqr);
		gravityDir.Set(gravity.x / length, gravity.y / length, gravity.z / length);
		gravityValue = length;
	} else {
		gravityDir = gravity;
		gravityValue = 0.0f;
	}
	inverseGravityDir = -gravityDir;
}

// Reads the "= value" part after a key. False means the equals sign was missing, in which case the
// target keeps its old value; ParseInt and ParseFloat follow the same pattern.
bool kaAASSettings::ParseBool(Lexer &src, bool &b) {
	if (!src.ExpectTokenString("=")) {
		return false;
	}
	b = src.ParseBool();
	return true;
}

bool kaAASSettings::ParseInt(Lexer &src, int &i) {
	if (!src.ExpectTokenString("=")) {
		return false;
	}
	i = src.ParseInt();
	return true;
}

bool kaAASSettings::ParseFloat(Lexer &src, float &f) {
	if (!src.ExpectTokenString("=")) {
		return false;
	}
	f = src.ParseFloat();
	return true;
}

// The three numbers are read as a parenthesised list, such as (0 0 -1066), straight into x, y and
// z, which relies on those members lying next to each other in memory.
bool kaAASSettings::ParseVector(Lexer &src, kaVec3 &vec) {
	if (!src.ExpectTokenString("=")) {
		return false;
	}
	return src.Parse1DMatrix(3, &vec.x);
}

// Reads lines of the form (-16 -16 0)-(16 16 72) up to the closing brace, mins first. The count is
// reset before anything is read, so the new list replaces the default box instead of adding to it.
// Running out of text before the brace is a failure.
bool kaAASSettings::ParseBBoxes(Lexer &src) {
	numBoundingBoxes = 0;
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	kaToken token;
	while (src.ReadToken(&token)) {
		if (token == "}") {
			return true;
		}
		// The token just read was a look ahead for the closing brace. It is the opening
		// parenthesis of the mins, so it has to go back before the vector is parsed.
		src.UnreadToken(&token);
		kaBounds bounds(kaVec3(0.0f, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f));
		src.Parse1DMatrix(3, &bounds[0].x);
		if (!src.ExpectTokenString("-")) {
			return false;
		}
		src.Parse1DMatrix(3, &bounds[1].x);
		// The limit is tested after a pair has been parsed and before it is stored, so exactly
		// MAX_AAS_BOUNDING_BOXES boxes are accepted and the next one fails without writing past
		// the array.
		if (numBoundingBoxes >= MAX_AAS_BOUNDING_BOXES) {
			src.Error("more than %d bounding boxes", MAX_AAS_BOUNDING_BOXES);
			return false;
		}
		boundingBoxes[numBoundingBoxes++] = bounds;
	}
	return false;
}

// Keys may come in any order, and one that is absent leaves its member as it was, so the caller's
// starting values act as defaults. A repeated key overwrites the earlier value. The bboxes key is
// followed directly by a brace, the others by an equals sign.
bool kaAASSettings::FromParser(Lexer &src) {
	if (!src.ExpectTokenString("{")) {
		return false;
	}

	kaToken token;
	while (src.ReadToken(&token)) {
		if (token == "}") {
			break;
		}
		if (token == "bboxes") {
			if (!ParseBBoxes(src)) {
				return false;
			}
			continue;
		}
		if (token == "fileExtension") {
			src.ExpectTokenString("=");
			kaToken extension;
			src.ExpectTokenType(TOKEN_STRING, 0, &extension);
			fileExtension = extension;
			continue;
		}
		if (token == "gravity") {
			// Parsing goes into a copy that starts from the current gravity, and SetGravity then
			// updates the derived members with it. Gravity is kept out of the key tables because a
			// plain store would leave the direction and length stale.
			kaVec3 g = gravity;
			ParseVector(src, g);
			SetGravity(g);
			continue;
		}
		// The tables are tried in turn and this flag stops the later ones from testing a token
		// that has already been consumed. If it is still false after the last table, the word is
		// not a settings key.
		bool known = false;
		for (const flagKey_s &key : flagKeys) {
			if (token == key.name) {
				if (!ParseBool(src, this->*key.field)) {
					return false;
				}
				known = true;
				break;
			}
		}
		for (const floatKey_s &key : floatKeys) {
			if (!known && token == key.name) {
				if (!ParseFloat(src, this->*key.field)) {
					return false;
				}
				known = true;
			}
		}
		for (const intKey_s &key : intKeys) {
			if (!known && token == key.name) {
				if (!ParseInt(src, this->*key.field)) {
					return false;
				}
				known = true;
			}
		}
		if (!known) {
			src.Error("invalid token '%s'", token.c_str());
		}
	}

	// An empty bboxes section parses successfully but leaves the count at zero. ValidForBounds
	// reads the first box without looking at the count, so a block has to supply at least one.
	if (numBoundingBoxes <= 0) {
		src.Error("no valid bounding box");
	}
	return true;
}

bool kaAASSettings::FromFile(const kaStr &fileName) {
	common->Printf("loading %s\n", fileName.c_str());
	Lexer src(SETTINGS_FILE_LEXER_FLAGS);
	if (!src.LoadFile(fileName.c_str())) {
		common->Error("WARNING: couldn't load %s\n", fileName.c_str());
	}
	// The word "settings" must come before the brace. FromParser expects to start at the brace
	// itself, so it can also be used on a block whose heading the caller has already read.
	if (!src.ExpectTokenString("settings")) {
		common->Error("%s is not a settings file", fileName.c_str());
	}
	if (!FromParser(src)) {
		common->Error("failed to parse %s", fileName.c_str());
	}
	return true;
}

// Unlike a settings block, a definition must name nearly all its values: a missing required key is
// reported through common->Error with the definition's name, not through the return value.
bool kaAASSettings::FromDict(const char *name, const kaDict *dict) {
	// A null dictionary is replaced by an empty one, so the lookups below need no null checks and
	// the first required key, mins, is reported as missing.
	const kaDict empty;
	const kaDict &keys = dict != nullptr ? *dict : empty;
	if (name == nullptr) {
		name = "";
	}

	kaBounds bounds;
	if (!keys.GetVector("mins", "0 0 0", bounds[0])) {
		common->Error("Missing 'mins' in entityDef '%s'", name);
	}
	if (!keys.GetVector("maxs", "0 0 0", bounds[1])) {
		common->Error("Missing 'maxs' in entityDef '%s'", name);
	}
	// A definition describes a single creature size, so this replaces however many boxes an
	// earlier read had left in use.
	numBoundingBoxes = 1;
	boundingBoxes[0] = bounds;

	// The last two flags are not read from definitions.
	for (int i = 0; i < NUM_DICT_FLAG_KEYS; i++) {
		const flagKey_s &key = flagKeys[i];
		if (!keys.GetBool(key.name, "0", this->*key.field)) {
			common->Error("Missing '%s' in entityDef '%s'", key.name, name);
		}
	}

	const kaKeyValue *extension = keys.FindKey("fileExtension");
	if (extension == nullptr) {
		fileExtension = "";
		common->Error("Missing 'fileExtension' in entityDef '%s'", name);
	}
	fileExtension = extension->Value();

	kaVec3 g;
	if (!keys.GetVector("gravity", "0 0 -1066", g)) {
		common->Error("Missing 'gravity' in entityDef '%s'", name);
	}
	SetGravity(g);

	for (const floatKey_s &key : floatKeys) {
		if (!keys.GetFloat(key.name, "0", this->*key.field)) {
			common->Error("Missing '%s' in entityDef '%s'", key.name, name);
		}
	}

	for (const intKey_s &key : intKeys) {
		if (!keys.GetInt(key.name, "0", this->*key.field)) {
			common->Error("Missing '%s' in entityDef '%s'", key.name, name);
		}
	}

	// The remaining keys are optional, so the lookup results are ignored and the default strings
	// apply: red, drawing on, no tactical features. The dictionary holds three colour components;
	// alpha is fixed at 1.
	kaVec3 color;
	keys.GetVector("debugColor", "1.0 0.0 0.0", color);
	debugColor.Set(color.x, color.y, color.z, 1.0f);
	keys.GetBool("debugDraw", "1", debugDraw);
	keys.GetBool("generateTacticalFeatures", "0", generateTacticalFeatures);
	return true;
}

// Writes a block FromParser can read back, so key names and punctuation here must match what it
// expects. The gravity directions and length are left out because SetGravity derives them again on
// reading; debugColor and debugDraw are not part of the block.
bool kaAASSettings::WriteToFile(kaFile *fp) const {
	if (fp == nullptr) {
		return false;
	}
	fp->WriteFloatString("{\n");
	fp->WriteFloatString("\tbboxes\n\t{\n");
	// The second condition keeps the loop inside the array even if the count has been set above
	// its capacity.
	for (int i = 0; i < numBoundingBoxes && i < MAX_AAS_BOUNDING_BOXES; i++) {
		const kaBounds &b = boundingBoxes[i];
		fp->WriteFloatString("\t\t(%f %f %f)-(%f %f %f)\n", b[0].x, b[0].y, b[0].z, b[1].x, b[1].y, b[1].z);
	}
	fp->WriteFloatString("\t}\n");
	fp->WriteFloatString("\tusePatches = %d\n", usePatches ? 1 : 0);
	fp->WriteFloatString("\twriteBrushMap = %d\n", writeBrushMap ? 1 : 0);
	fp->WriteFloatString("\tplayerFlood = %d\n", playerFlood ? 1 : 0);
	fp->WriteFloatString("\tallowSwimReachabilities = %d\n", allowSwimReachabilities ? 1 : 0);
	fp->WriteFloatString("\tallowFlyReachabilities = %d\n", allowFlyReachabilities ? 1 : 0);
	fp->WriteFloatString("\tgenerateAllFaces = %d\n", generateAllFaces ? 1 : 0);
	fp->WriteFloatString("\tgenerateTacticalFeatures = %d\n", generateTacticalFeatures ? 1 : 0);
	// The extension comes from an entity definition; written as it stands, a quote in it would
	// leave the settings block unreadable.
	kaStr extension;
	if (AAS_WritableString(fileExtension, extension)) {
		common->Warning("kaAASSettings::WriteToFile: fileExtension '%s' written as '%s'", fileExtension.c_str(),
		                extension.c_str());
	}
	fp->WriteFloatString("\tfileExtension = \"%s\"\n", extension.c_str());
	fp->WriteFloatString("\tgravity = (%f %f %f)\n", gravity.x, gravity.y, gravity.z);
	fp->WriteFloatString("\tmaxStepHeight = %f\n", maxStepHeight);
	fp->WriteFloatString("\tmaxBarrierHeight = %f\n", maxBarrierHeight);
	fp->WriteFloatString("\tmaxWaterJumpHeight = %f\n", maxWaterJumpHeight);
	fp->WriteFloatString("\tmaxFallHeight = %f\n", maxFallHeight);
	fp->WriteFloatString("\tminFloorCos = %f\n", minFloorCos);
	fp->WriteFloatString("\ttt_barrierJump = %d\n", tt_barrierJump);
	fp->WriteFloatString("\ttt_startCrouching = %d\n", tt_startCrouching);
	fp->WriteFloatString("\ttt_waterJump = %d\n", tt_waterJump);
	fp->WriteFloatString("\ttt_startWalkOffLedge = %d\n", tt_startWalkOffLedge);
	fp->WriteFloatString("}\n");
	return true;
}

// Tests against the first box alone. Touching the box counts as fitting: with the default box,
// bounds of (-16 -16 0) to (16 16 72) pass, while a height of 73 fails because 73 <= 72 is false.
bool kaAASSettings::ValidForBounds(const kaBounds &bounds) const {
	const kaBounds &box = boundingBoxes[0];
	for (int i = 0; i < 3; i++) {
		// Written as a negated "fits" test so that a NaN coordinate, for which both comparisons
		// are false, is rejected.
		if (!(box[0][i] <= bounds[0][i] && bounds[1][i] <= box[1][i])) {
			return false;
		}
	}
	return true;
}

bool kaAASSettings::ValidEntity(const char *classname) const {
	if (classname == nullptr) {
		return false;
	}
	// These classes are accepted by name alone, with no definition or size looked up. The
	// comparison is case sensitive, unlike the use_aas test below.
	if (playerFlood) {
		if (kaStr::Cmp(classname, "info_player_start") == 0 || kaStr::Cmp(classname, "info_player_deathmatch") == 0 ||
		    kaStr::Cmp(classname, "func_teleporter") == 0) {
			return true;
		}
	}

	if (declManager == nullptr) {
		return false;
	}
	const kaDeclEntityDef *decl =
		dynamic_cast<const kaDeclEntityDef *>(declManager->FindType(DECL_ENTITYDEF, classname, false));
	if (decl == nullptr) {
		return false;
	}
	// The entity has to ask for this navigation type: its use_aas value must equal our file
	// extension, ignoring case. For a type with extension aas48, an entity naming another
	// extension is turned away here, before its size matters.
	const kaKeyValue *useAAS = decl->dict.FindKey("use_aas");
	if (useAAS == nullptr || useAAS->Value().Icmp(fileExtension.c_str()) != 0) {
		return false;
	}

	// The bounds start as a point at the origin and stay that way when the definition has neither
	// mins nor size. An explicit mins takes precedence over size.
	kaBounds bounds(kaVec3(0.0f, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f));
	kaVec3 size;
	if (decl->dict.FindKey("mins") != nullptr) {
		decl->dict.GetVector("mins", "0 0 0", bounds[0]);
		decl->dict.GetVector("maxs", "0 0 0", bounds[1]);
	} else if (decl->dict.GetVector("size", "0 0 0", size)) {
		// A size is centred on x and y but stands on the origin in z, so 32 32 72 becomes (-16 -16
		// 0) to (16 16 72).
		bounds[0].Set(-size.x * 0.5f, -size.y * 0.5f, 0.0f);
		bounds[1].Set(size.x * 0.5f, size.y * 0.5f, size.z);
	}

	// An entity that names this type yet does not fit its box is treated as an error in the
	// definition, which is why it is reported and not simply answered with false.
	if (!ValidForBounds(bounds)) {
		common->Error("%s cannot use %s\n", classname, fileExtension.c_str());
	}
	return true;
}
