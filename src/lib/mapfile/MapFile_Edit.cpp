/*
 * Edits a loaded map in memory: it fingerprints the geometry, moves primitives between coordinate
 * spaces, adds and deletes entities, and merges changes back from an ".export" file. The entities
 * list owns its objects, so taking an entity out of a map also deletes it. Resolve works only
 * while primitive data is loaded, so it has to come before RemovePrimitiveData. WriteExport and
 * ParseExport are the two halves of a three-way merge: the first records values under "export_"
 * twins, the second compares with those twins to see which side has changed. The pairs "export"
 * and "merged" carry the state between the steps.
 */
#include "lib/mapfile/MapFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/cvars/CVarSystem.h"
#include "lib/text/LexerFactory.h"
#include "lib/mapfile/MapFileHelpers.h"

/*
==============================================================
	Geometry checksum, texture axes, origin moves, entity editing,
	resolving and export merging
==============================================================
*/

namespace {

using mapFileHelpers::DeveloperSet;
using mapFileHelpers::PairValue;

// Numbers the text doesn't supply stay 0: a missing origin gives the zero vector, and "16 8" gives
// (16, 8, 0).
kaVec3 ParseOrigin(const kaDict &dict) {
	double o[3] = {0.0, 0.0, 0.0};
	sscanf(PairValue(dict, "origin", "0 0 0"), "%lf %lf %lf", &o[0], &o[1], &o[2]);
	return kaVec3(static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2]));
}

// Bytes are sign-extended, as the stored checksums of caches were made that way.
unsigned int StringCRC(const char *text) {
	unsigned int crc = 0;
	for (int i = 0; text[i] != '\0'; i++) {
		const int c = static_cast<signed char>(text[i]);
		// The shift cycles through 0 to 3, so the order of letters counts: "ab" gives 97 ^ (98 <<
		// 1) = 165, while "ba" gives 98 ^ (97 << 1) = 160.
		crc ^= static_cast<unsigned int>(c) << (i & 3);
	}
	return crc;
}

// Takes the raw bits, not a rounded value, so the smallest change shows and 0 differs from -0. The
// memcpy reads them without breaking the aliasing rules.
unsigned int FloatCRC(float f) {
	unsigned int bits;
	memcpy(&bits, &f, sizeof(bits));
	return bits;
}

} // namespace

// Texture matrices are left out, so shifting a texture keeps the checksum. XOR makes the order of
// the sides irrelevant.
unsigned int kaMapBrush::GetGeometryCRC() const {
	unsigned int crc = 0;
	for (int i = 0; i < sides.Num(); i++) {
		const kaMapBrushSide *side = sides[i];
		for (int k = 0; k < 4; k++) {
			crc ^= FloatCRC(side->plane.ToFloatPtr()[k]);
		}
		crc ^= StringCRC(side->material.c_str());
	}
	return crc;
}

// Texture coordinates don't count here, only subdivisions, positions and material. Point (i, j)
// sits at j * width + i: with a width of 3, column 1 of row 2 is index 7.
unsigned int kaMapPatch::GetGeometryCRC() const {
	unsigned int crc = static_cast<unsigned int>(horzSubdivisions) ^ static_cast<unsigned int>(vertSubdivisions);
	for (int j = 0; j < height; j++) {
		for (int i = 0; i < width; i++) {
			const kaDrawVert &v = verts[j * width + i];
			crc ^= FloatCRC(v.xyz.x);
			crc ^= FloatCRC(v.xyz.y);
			crc ^= FloatCRC(v.xyz.z);
		}
	}
	crc ^= StringCRC(material.c_str());
	return crc;
}

unsigned int kaMapEntity::GetGeometryCRC() const {
	const kaKeyValue *model = epairs.FindKey("model");
	unsigned int crc = 0;
	for (int i = 0; i < primitives.Num(); i++) {
		const kaMapPrimitive *prim = primitives[i];
		switch (prim->GetType()) {
			case kaMapPrimitive::TYPE_BRUSH:
				crc ^= static_cast<const kaMapBrush *>(prim)->GetGeometryCRC();
				break;
			case kaMapPrimitive::TYPE_PATCH:
				crc ^= static_cast<const kaMapPatch *>(prim)->GetGeometryCRC();
				break;
			default:
				// Continues the for loop, not just the switch, so a primitive of another type adds
				// neither geometry nor the model name.
				continue;
		}
		if (model != nullptr) {
			crc ^= StringCRC(model->Value().c_str());
		}
	}
	return crc;
}

// Starts from 0, so it can be repeated and depends on the present entities alone. The editing
// methods below don't call it; geometryCRC keeps its earlier value until this runs again.
void kaMapFile::SetGeometryCRC() {
	geometryCRC = 0;
	for (int i = 0; i < entities.Num(); i++) {
		geometryCRC ^= entities[i]->GetGeometryCRC();
	}
}

// Derives two texture axes from the normal alone, so anything that reads or shifts a texture
// matrix must use this same function. The normal (1, 0, 0) gives texS (0, 1, 0) and texT (0, 0,
// -1).
void ComputeAxisBase(const kaVec3 &normal, kaVec3 &texS, kaVec3 &texT) {
	// Rounding noise in a nearly axial normal would otherwise swing the axes around.
	kaVec3 n = normal;
	for (int i = 0; i < 3; i++) {
		if (fabsf(n[i]) < 1e-6f) {
			n[i] = 0.0f;
		}
	}
	const float rotY = -atan2f(n.z, sqrtf(n.y * n.y + n.x * n.x));
	// For a normal along z both arguments are 0 after the clean-up above, and atan2f then gives a
	// steady 0. Leftovers such as 1e-7 would turn the axes by an arbitrary angle.
	const float rotZ = atan2f(n.y, n.x);
	texS.Set(-sinf(rotZ), cosf(rotZ), 0.0f);
	texT.Set(-sinf(rotY) * cosf(rotZ), -sinf(rotY) * sinf(rotZ), -cosf(rotY));
}

// Turns the 2x3 matrix, which is relative to the plane's axes, into two 4D vectors: a dot product
// with a point plus w gives a texture coordinate. The side's own origin goes into w, so the
// vectors apply to points that have that origin added back.
void kaMapBrushSide::GetTextureVectors(kaVec4 v[2]) const {
	kaVec3 texX, texY;
	ComputeAxisBase(plane.Normal(), texX, texY);
	for (int i = 0; i < 2; i++) {
		const kaVec3 dir = texMat[i][0] * texX + texMat[i][1] * texY;
		v[i].x = dir.x;
		v[i].y = dir.y;
		v[i].z = dir.z;
		v[i].w = texMat[i][2] + dir * origin;
	}
}

void kaMapBrush::AdjustOrigin(const kaVec3 &origin) {
	for (int i = 0; i < sides.Num(); i++) {
		kaMapBrushSide *side = sides[i];
		// Moves the plane along with the brush: with normal (1, 0, 0), d = -64 and an origin of
		// (16, 0, 0), d becomes -80, so the face goes from x = 64 to x = 80.
		side->plane.d = side->plane.d - side->plane.Normal() * origin;
		kaVec3 texS, texT;
		ComputeAxisBase(side->plane.Normal(), texS, texT);
		const double s = static_cast<double>(texS.x) * origin.x + static_cast<double>(texS.y) * origin.y +
		                 static_cast<double>(texS.z) * origin.z;
		const double t = static_cast<double>(texT.x) * origin.x + static_cast<double>(texT.y) * origin.y +
		                 static_cast<double>(texT.z) * origin.z;
		for (int r = 0; r < 2; r++) {
			kaVec3 &m = side->texMat[r];
			// Takes the move back out of the texture offset, so the texture stays fixed to the
			// face. With m[0] = 0.25, m[1] = 0 and s = 32 the offset drops by 8. The sums run in
			// double and are rounded to float once.
			m[2] = static_cast<float>(static_cast<double>(m[2]) - static_cast<double>(m[0]) * s -
			                          static_cast<double>(m[1]) * t);
		}
	}
}

// originSubtracted isn't changed here; a caller that brings a patch into world coordinates must
// clear it, or the writer adds the entity's origin again.
void kaMapPatch::AdjustOrigin(const kaVec3 &origin) {
	for (int i = 0; i < verts.Num(); i++) {
		verts[i].xyz += origin;
	}
}

// Returns the first match, ignoring case. An entity without a name compares as "", so a null or
// empty entName finds the first unnamed entity.
kaMapEntity *kaMapFile::FindEntity(const char *entName) const {
	for (int i = 0; i < entities.Num(); i++) {
		if (kaStr::Icmp(PairValue(entities[i]->epairs, "name", ""), entName != nullptr ? entName : "") == 0) {
			return entities[i];
		}
	}
	return nullptr;
}

// The map owns mapEnt from here on and deletes it on removal, so it must come from new and be
// added only once.
int kaMapFile::AddEntity(kaMapEntity *mapEnt) {
	return entities.Append(mapEnt);
}

// A pointer that isn't in the list is left alone and not deleted, so it stays with the caller.
void kaMapFile::RemoveEntity(kaMapEntity *mapEnt) {
	const int index = entities.FindIndex(mapEnt);
	if (index >= 0) {
		entities.RemoveIndex(index);
		delete mapEnt;
	}
}

// Can delete entity 0 as well, unlike the removal inside Resolve. An empty or null classname
// matches entities that have none.
void kaMapFile::RemoveEntities(const char *classname) {
	for (int i = 0; i < entities.Num(); i++) {
		if (kaStr::Icmp(PairValue(entities[i]->epairs, "classname", ""), classname != nullptr ? classname : "") == 0) {
			delete entities[i];
			entities.RemoveIndex(i);
			// The next entity has moved into this slot, so the index steps back to visit it.
			i--;
		}
	}
}

void kaMapFile::RemoveAllEntities() {
	entities.DeleteContents(true);
	hasPrimitiveData = false;
}

void kaMapEntity::RemovePrimitiveData() {
	primitives.DeleteContents(true);
}

// The entities and their pairs stay, and geometryCRC keeps its value. Clearing the flag makes a
// later Resolve return at once.
void kaMapFile::RemovePrimitiveData() {
	for (int i = 0; i < entities.Num(); i++) {
		entities[i]->RemovePrimitiveData();
	}
	hasPrimitiveData = false;
	if (DeveloperSet()) {
		kaLib::Printf("^2Removed all primitive data from ^0%s\n", name.c_str());
	}
}

// Applies the world's instructions in a fixed order: removals, material override, forced names,
// then folding the func_groups into the world. Without primitive data it does nothing and leaves
// resolved unset.
void kaMapFile::Resolve() {
	if (!hasPrimitiveData) {
		return;
	}
	// The world entity is never removed here: its own pairs are being walked, and a map
	// without it is no map.
	auto removeAfterWorld = [this](const char *classname) {
		for (int i = 1; i < entities.Num(); i++) {
			if (kaStr::Icmp(PairValue(entities[i]->epairs, "classname", ""), classname) == 0) {
				delete entities[i];
				entities.RemoveIndex(i);
				i--;
			}
		}
	};
	if (entities.Num() > 0) {
		kaMapEntity *world = entities[0];
		// The value is copied: the pair may be replaced while entities are removed.
		for (const kaKeyValue *kv = world->epairs.MatchPrefix("removeEntities"); kv != nullptr;
		     kv = world->epairs.MatchPrefix("removeEntities", kv)) {
			const kaStr classname = kv->Value();
			removeAfterWorld(classname.c_str());
		}

		const kaKeyValue *overrideMaterial = world->epairs.FindKey("overrideMaterial");
		if (overrideMaterial != nullptr) {
			const kaStr material = overrideMaterial->Value();
			// Runs while the func_groups still hold their primitives, and reaches those too, since
			// it walks all entities left after the removals.
			for (int e = 0; e < entities.Num(); e++) {
				kaMapEntity *ent = entities[e];
				for (int p = 0; p < ent->GetNumPrimitives(); p++) {
					kaMapPrimitive *prim = ent->GetPrimitive(p);
					if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
						kaMapBrush *brush = static_cast<kaMapBrush *>(prim);
						for (int s = 0; s < brush->GetNumSides(); s++) {
							brush->GetSide(s)->SetMaterial(material.c_str());
						}
					} else if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
						static_cast<kaMapPatch *>(prim)->SetMaterial(material.c_str());
					}
				}
			}
		}

		if (atoi(PairValue(world->epairs, "forceEntityNames", "0")) != 0) {
			for (int e = 1; e < entities.Num(); e++) {
				kaMapEntity *ent = entities[e];
				if (ent->epairs.FindKey("name") == nullptr) {
					// The name is the classname plus the current index: a nameless func_static at
					// index 7 becomes "func_static7". An entity whose name is present but empty
					// keeps it.
					const kaStr classname = PairValue(ent->epairs, "classname", "forcedName");
					char index[16];
					snprintf(index, sizeof(index), "%d", e);
					kaStr generated = classname;
					generated += index;
					ent->epairs.Set("name", generated.c_str());
				}
			}
		}

		for (int e = 1; e < entities.Num(); e++) {
			kaMapEntity *ent = entities[e];
			if (kaStr::Icmp(PairValue(ent->epairs, "classname", ""), "func_group") != 0) {
				continue;
			}
			const kaVec3 origin = ParseOrigin(ent->epairs);
			for (int p = 0; p < ent->GetNumPrimitives(); p++) {
				kaMapPrimitive *prim = ent->GetPrimitive(p);
				// Group primitives are stored relative to the group's origin, which is about to
				// vanish with the group, so it is added in now.
				prim->AdjustOrigin(origin);
				// Now in world coordinates: the world's own origin is never added back.
				if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
					static_cast<kaMapPatch *>(prim)->originSubtracted = false;
				}
				world->AddPrimitive(prim);
			}
			// The world holds these primitives now; the group has to let go of the pointers before
			// it is deleted below.
			ent->primitives.Clear();
		}
		removeAfterWorld("func_group");
	}
	resolved = true;
	if (DeveloperSet()) {
		kaLib::Printf("^2kaMapFile::Resolve has been run on ^0%s^2 so no func_groups exist.\n", name.c_str());
	}
}

// Gives exported entities a record of their present values, then writes them. The twins also stay
// on the entities in memory.
bool kaMapFile::WriteExport(const char *exportFileName, bool fromBasePath) {
	for (int e = 0; e < entities.Num(); e++) {
		kaMapEntity *ent = entities[e];
		// Needs exactly "1". Entities that ParseExport marked "2" get no new twins here, but Write
		// still includes them, as it accepts a nonzero number.
		if (ent->fromEntityString || kaStr::Cmp(PairValue(ent->epairs, "export", ""), "1") != 0) {
			continue;
		}
		// Gathered apart, so epairs doesn't change while it is being walked. The pair "origin" "0
		// 0 0" adds "export_origin" "0 0 0", and an existing twin keeps its older value.
		kaDict recorded;
		for (int i = 0; i < ent->epairs.GetNumKeyVals(); i++) {
			const kaKeyValue *kv = ent->epairs.GetKeyVal(i);
			if (kv->Key().Cmpn("export_", 7) == 0) {
				continue;
			}
			// No fixed buffer: a long key still gets its full export_ twin.
			kaStr key = "export_";
			key += kv->Key();
			if (ent->epairs.FindKey(key.c_str()) == nullptr) {
				recorded.Set(key.c_str(), kv->Value().c_str());
			}
		}
		ent->epairs.Copy(recorded);
	}
	return Write(exportFileName, "export", fromBasePath, true);
}

// Returns false only when the file can't be loaded, and then leaves the entities alone; true
// doesn't mean something was merged.
bool kaMapFile::ParseExport(const char *exportFileName, bool exportOsPath) {
	hasExport = false;
	kaStr path = exportFileName != nullptr ? exportFileName : "";
	path.SetFileExtension("export");
	std::unique_ptr<Lexer> src(LexerFactory::MakeLexer(path.c_str(), MAPFILE_LEXER_FLAGS, exportOsPath));
	if (!src || !src->IsLoaded()) {
		return false;
	}

	exportEntities.DeleteContents(true);
	int exportVersion = 1;
	kaToken token;
	if (src->CheckTokenString("Version")) {
		// No header means version 1, a header without a number on its line means 0. A token that
		// isn't a number goes back to the lexer for the entity parser.
		exportVersion = 0;
		if (src->ReadTokenOnLine(&token)) {
			if (token.type == TOKEN_NUMBER) {
				exportVersion = token.GetIntValue();
			} else {
				src->UnreadToken(&token);
			}
		}
	}
	while (kaMapEntity *ent = kaMapEntity::Parse(*src, false, exportVersion)) {
		exportEntities.Append(ent);
	}

	int added = 0;
	int merged = 0;
	int notMerged = 0;
	int removed = 0;
	if (exportEntities.Num() > 0) {
		hasExport = true;
		for (int x = 0; x < exportEntities.Num(); x++) {
			kaMapEntity *exp = exportEntities[x];
			kaMapEntity *target = FindEntity(PairValue(exp->epairs, "name", ""));
			if (target == nullptr) {
				// No entity has this name, but the exported one may have been renamed, so its
				// recorded former name is tried. If that is gone from the map too, the entity is
				// counted as not merged.
				const kaKeyValue *exportName = exp->epairs.FindKey("export_name");
				if (exportName != nullptr && atoi(PairValue(exp->epairs, "original", "0")) == 0) {
					target = FindEntity(exportName->Value().c_str());
					if (target == nullptr) {
						notMerged++;
						continue;
					}
				} else {
					exp->epairs.Set("export", "2");
					exp->epairs.Set("merged", "1");
					exp->epairs.Set("original", "0");
					// Ownership passes to entities; staying in exportEntities would get it deleted
					// at the end.
					exportEntities.RemoveIndex(x);
					entities.Append(exp);
					added++;
					x--;
					continue;
				}
			}
			target->epairs.Set("export", "2");
			target->epairs.Set("merged", "1");
			for (int i = 0; i < exp->epairs.GetNumKeyVals(); i++) {
				const kaKeyValue *kv = exp->epairs.GetKeyVal(i);
				const kaStr key = kv->Key();
				const kaStr value = kv->Value();
				if (key.Cmpn("export_", 7) == 0) {
					target->epairs.Set(key.c_str(), value.c_str());
					continue;
				}
				kaStr exportKey = "export_";
				exportKey += key;
				const kaKeyValue *m = exp->epairs.FindKey(exportKey.c_str());
				const kaKeyValue *o = target->epairs.FindKey(key.c_str());
				// Here m is the value at export time, o the map's value now. With m "0 0 0" and an
				// exported "8 0 0", a map still at "0 0 0" takes "8 0 0", but one since moved to
				// "4 0 0" keeps its own. A key that m has and the map lacks stays removed.
				if (m != nullptr && o != nullptr) {
					if (m->Value().Cmp(value.c_str()) != 0 && o->Value().Cmp(m->Value().c_str()) == 0) {
						target->epairs.Set(key.c_str(), value.c_str());
					}
				} else if (m == nullptr && o == nullptr) {
					target->epairs.Set(key.c_str(), value.c_str());
				}
			}
			merged++;
		}
	}

	// An entity marked for export that nothing merged into is taken as deleted on the export side.
	// This runs even when the file held no entities. Dropping "merged" keeps the mark from
	// counting in a later merge.
	for (int e = 0; e < entities.Num(); e++) {
		kaMapEntity *ent = entities[e];
		if (atoi(PairValue(ent->epairs, "export", "0")) == 0) {
			continue;
		}
		if (atoi(PairValue(ent->epairs, "merged", "0")) == 0) {
			delete ent;
			entities.RemoveIndex(e);
			e--;
			removed++;
		} else {
			ent->epairs.Delete("merged");
		}
	}

	kaLib::Printf("Export Merge: %d added, %d merged, %d not merged, %d removed\n", added, merged, notMerged,
	              removed);
	exportEntities.DeleteContents(true);
	return true;
}
