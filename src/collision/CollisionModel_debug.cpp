#include <cstring>

#include "collision/CollisionModel_local.h"
#include "collision/ContentsNames.h"
#include "engine/framework/Common.h"
#include "lib/text/Lexer.h"

/*
==============================================================
	Contents names: collision files and tools write contents as names joined by commas.
==============================================================
*/

const cm_contentsName_s cm_retailContents[] = {
    {"solid", 0x1},          {"opaque", 0x10002},        {"water", 0x4},           {"playerclip", 0x8},
    {"monsterclip", 0x10},   {"moveableclip", 0x20},     {"ikclip", 0x40},         {"blood", 0x80},
    {"body", 0x100},         {"corpse", 0x400},          {"trigger", 0x1000},      {"aas_solid", 0x2000},
    {"aas_obstacle", 0x4000}, {"flashlight_trigger", 0x8000}, {"sightClip", 0x10000}, {"largeShotClip", 0x20000},
    {"notacticalfeatures", 0x80000}, {"vehicleclip", 0x400000}, {"flyclip", 0x200}, {"shotClip", 0x800000},
    {"itemclip", 0},         {nullptr, 0}};

int kaCollisionModelManagerLocal::ContentsFromString(const char *text, bool legacyNames) {
	int contents = 0;
	if (text == nullptr) {
		return contents;
	}
	// Contents texts come from files: a malformed one adds nothing rather than stopping the load.
	kaLexer src(LEXER_NO_ERRORS | LEXER_NO_WARNINGS);
	kaToken token;
	src.LoadMemory(text, static_cast<int>(std::strlen(text)), "ContentsFromString");
	while (src.ReadToken(&token)) {
		if (token == ",") {
			continue;
		}
		bool found = false;
		if (legacyNames) {
			for (int i = 0; cm_retailContents[i].name != nullptr; i++) {
				if (token.Icmp(cm_retailContents[i].name) == 0) {
					contents |= cm_retailContents[i].contents;
					found = true;
					break;
				}
			}
		}
		if (found) {
			continue;
		}
		// "none" stands for every bit only as a drawing mask, never as a contents name.
		for (int i = 1; cm_contentsNameByIndex[i] != nullptr; i++) {
			if (token.Icmp(cm_contentsNameByIndex[i]) == 0) {
				contents |= cm_contentsFlagByIndex[i];
				break;
			}
		}
	}
	return contents;
}

const char *kaCollisionModelManagerLocal::StringFromContents(int contents) {
	static char buffer[1024];
	int length = 0;
	buffer[0] = '\0';
	for (int i = 1; cm_contentsFlagByIndex[i] != 0; i++) {
		if ((contents & cm_contentsFlagByIndex[i]) == 0) {
			continue;
		}
		if (length != 0 && length < static_cast<int>(sizeof(buffer)) - 1) {
			buffer[length++] = ',';
		}
		for (const char *c = cm_contentsNameByIndex[i]; *c != '\0' && length < static_cast<int>(sizeof(buffer)) - 1;
		     c++) {
			buffer[length++] = *c;
		}
		buffer[length] = '\0';
	}
	return buffer;
}

/*
==============================================================
	Model access and drawing are not built yet.
==============================================================
*/

kaCollisionModelLocal::~kaCollisionModelLocal() {}

const char *kaCollisionModelLocal::GetName() const { return name.c_str(); }
bool kaCollisionModelLocal::GetBounds(kaBounds &) const { return false; }
bool kaCollisionModelLocal::GetContents(int &) const { return false; }
bool kaCollisionModelLocal::GetVertex(int, kaVec3 &) const { return false; }
bool kaCollisionModelLocal::GetEdge(int, kaVec3 &, kaVec3 &) const { return false; }
bool kaCollisionModelLocal::GetPolygon(int, kaFixedWinding &) const { return false; }
void kaCollisionModelLocal::DrawModel(const kaVec3 &, const kaMat3 &, const kaVec3 &, float) {}
void kaCollisionModelLocal::ModelInfo() {}

void kaCollisionModelManagerLocal::DebugOutput(const kaVec3 &, const kaMat3 &) {}
void kaCollisionModelManagerLocal::DrawModel(kaCollisionModel *, const kaVec3 &, const kaMat3 &, const kaVec3 &,
                                             const kaMat3 &, float) {}
kaCollisionModel *kaCollisionModelManagerLocal::GetCollisionModel(int) { return nullptr; }
