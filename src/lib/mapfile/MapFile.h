#pragma once

#include <cstdint>

#include "lib/dict/Dict.h"
#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/geometry/Surface_Patch.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "lib/text/Lexer.h"

class kaFile;
class Lexer;

/*
==============================================================
	Map source files: the authored text form of a level. A map is a list of
	entities (key/value pairs), some carrying brushes and patches. Primitive
	coordinates are held relative to their entity's origin.
==============================================================
*/

// Lexer options for map and region files: no string joining, no escapes, paths as one token.
const int MAPFILE_LEXER_FLAGS = LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES;

// The default texture axes of a plane.
void ComputeAxisBase(const kaVec3 &normal, kaVec3 &texS, kaVec3 &texT);

// The map checksum a compiled world file (.proc) carries after its version: an unsigned integer,
// as the map compiler writes it. The render world and the collision loader read the same header
// and must take and refuse the same texts; anything else, a decimal fraction included, is refused.
bool ProcFile_ReadMapChecksum(kaToken &token, unsigned int &checksum);

class kaMapPrimitive {
public:
	enum { TYPE_INVALID = -1, TYPE_BRUSH = 0, TYPE_PATCH = 1 };

	kaDict epairs;

	explicit kaMapPrimitive(int type = TYPE_INVALID) : type(type) {}
	virtual ~kaMapPrimitive() {}
	// Moves the primitive by origin; used when group entities merge into the world.
	virtual void AdjustOrigin(const kaVec3 &origin) { (void)origin; }

	int GetType() const { return type; }

protected:
	int type;
};

class kaMapBrushSide {
	friend class kaMapBrush;

public:
	kaMapBrushSide();

	const char *GetMaterial() const { return material.c_str(); }
	void SetMaterial(const char *p) { material = p; }
	const kaPlane &GetPlane() const { return plane; }
	void SetPlane(const kaPlane &p) { plane = p; }
	void SetTextureMatrix(const kaVec3 mat[2]) { texMat[0] = mat[0]; texMat[1] = mat[1]; }
	void GetTextureMatrix(kaVec3 &mat1, kaVec3 &mat2) const { mat1 = texMat[0]; mat2 = texMat[1]; }
	const kaVec3 &GetOrigin() const { return origin; }
	void SetOrigin(const kaVec3 &o) { origin = o; }
	// The two texture vectors (xyz and offset) of the side.
	void GetTextureVectors(kaVec4 v[2]) const;

	kaStr material;
	kaPlane plane;
	kaVec3 texMat[2];
	kaVec3 origin;
};

class kaMapBrush : public kaMapPrimitive {
public:
	kaMapBrush();
	~kaMapBrush() override;

	// Plane sides (newFormat) or three-point sides; called after the block's keyword.
	static kaMapBrush *Parse(Lexer &src, const kaVec3 &origin, bool newFormat = true, int version = 3);
	// Old-style brush; called after the block's first token has been put back.
	static kaMapBrush *ParseT3(Lexer &src, const kaVec3 &origin);

	int GetNumSides() const { return sides.Num(); }
	int AddSide(kaMapBrushSide *side) { return sides.Append(side); }
	kaMapBrushSide *GetSide(int i) const { return sides[i]; }

	void AdjustOrigin(const kaVec3 &origin) override;

	// Writing, checksums, editing and override files (MapFile_Write.cpp, MapFile_Edit.cpp,
	// MapFile_Override.cpp)
	bool Write(kaFile *fp, int primitiveNum, const kaVec3 &origin) const;
	unsigned int GetGeometryCRC() const;
	// End of the writer's block

	kaList<kaMapBrushSide *> sides;
};

class kaMapPatch : public kaMapPrimitive, public kaSurface_Patch {
public:
	kaMapPatch(int maxPatchWidth, int maxPatchHeight);
	~kaMapPatch() override {}

	static kaMapPatch *Parse(Lexer &src, const kaVec3 &origin, bool patchDef3 = true, int version = 3);

	const char *GetMaterial() const { return material.c_str(); }
	void SetMaterial(const char *p) { material = p; }
	int GetHorzSubdivisions() const { return horzSubdivisions; }
	int GetVertSubdivisions() const { return vertSubdivisions; }
	bool GetExplicitlySubdivided() const { return explicitSubdivisions; }
	void SetHorzSubdivisions(int n) { horzSubdivisions = n; }
	void SetVertSubdivisions(int n) { vertSubdivisions = n; }
	void SetExplicitlySubdivided(bool b) { explicitSubdivisions = b; }

	void AdjustOrigin(const kaVec3 &origin) override;

	// Writing, checksums, editing and override files (MapFile_Write.cpp, MapFile_Edit.cpp,
	// MapFile_Override.cpp)
	bool Write(kaFile *fp, int primitiveNum, const kaVec3 &origin) const;
	unsigned int GetGeometryCRC() const;
	// End of the writer's block

	kaStr material;
	int horzSubdivisions;
	int vertSubdivisions;
	bool explicitSubdivisions;
	// The entity origin was subtracted from the control vertices on reading (the entity has an
	// "origin" pair, before or after the patch, and is not the world). Only such patches get
	// their entity's origin added back when written.
	bool originSubtracted;
};

class kaMapEntity {
	friend class kaMapFile;

public:
	kaMapEntity();
	~kaMapEntity();
	kaMapEntity(const kaMapEntity &) = delete;
	kaMapEntity &operator=(const kaMapEntity &) = delete;

	// A new entity; null at the end of the input or after a reported error.
	static kaMapEntity *Parse(Lexer &src, bool worldSpawn = false, int version = 3);

	int GetNumPrimitives() const { return primitives.Num(); }
	kaMapPrimitive *GetPrimitive(int i) const { return primitives[i]; }
	void AddPrimitive(kaMapPrimitive *p) { primitives.Append(p); }

	// Writing, checksums, editing and override files (MapFile_Write.cpp, MapFile_Edit.cpp,
	// MapFile_Override.cpp)
	bool Write(kaFile *fp, int entityNum) const;
	unsigned int GetGeometryCRC() const;
	void RemovePrimitiveData();
	// End of the writer's block

	kaDict epairs;
	kaList<kaMapPrimitive *> primitives;
	bool fromEntityString;
};

class kaMapFile {
public:
	kaMapFile();
	~kaMapFile();
	kaMapFile(const kaMapFile &) = delete;
	kaMapFile &operator=(const kaMapFile &) = delete;

	// Reads the map named by filename (".reg" first unless ignoreRegion, then ".map"); true when
	// a file was read. A syntax error raises the engine's recoverable error and leaves the map
	// as it was; with errorsAsWarnings it is reported as a warning and the read fails instead.
	bool Parse(const char *filename, bool ignoreRegion = false, bool osPath = false, bool errorsAsWarnings = false);

	const char *GetName() const { return name.c_str(); }
	const char *GetFileName() const { return fileName.c_str(); }
	int GetNumEntities() const { return entities.Num(); }
	kaMapEntity *GetEntity(int i) const { return entities[i]; }
	unsigned int GetFileTime() const { return fileTime; }
	unsigned int GetGeometryCRC() const { return geometryCRC; }
	int GetVersion() const { return version; }
	bool HasPrimitiveData() const { return hasPrimitiveData; }
	bool HasExport() const { return hasExport; }
	bool HasFuncGroups() const { return hasFuncGroups; }
	bool IsResolved() const { return resolved; }

	// Writing, checksums, editing and override files (MapFile_Write.cpp, MapFile_Edit.cpp,
	// MapFile_Override.cpp)
	bool Write(const char *fileName, const char *ext, bool fromBasePath = true, bool exportOnly = false);
	bool WriteExport(const char *fileName, bool fromBasePath = true);
	bool ParseExport(const char *fileName, bool osPath = false);
	void SetGeometryCRC();
	void Resolve();
	kaMapEntity *FindEntity(const char *name) const;
	int AddEntity(kaMapEntity *mapentity);
	void RemoveEntity(kaMapEntity *mapEnt);
	void RemoveEntities(const char *classname);
	void RemoveAllEntities();
	void RemovePrimitiveData();
	bool ApplyEntityStringFiles();
	bool ParseEntityStringFile(const char *ext, bool replace, bool osPath, kaList<kaMapEntity *> &out,
	                           unsigned int &timestamp, bool &found);
	bool NeedsReload();
	// The writer's number text: ten decimals, trailing zeros and point removed (64, 0.03125, -0).
	// Returns its length.
	static int FloatToText(float value, char *out, int size);
	// End of the writer's block

	int version;
	unsigned int fileTime;
	unsigned int geometryCRC;
	kaList<kaMapEntity *> entities;
	kaStr name;
	bool hasPrimitiveData;
	kaList<kaMapEntity *> exportEntities;
	bool hasExport;
	bool hasFuncGroups;
	bool resolved;
	kaStr fileName;
	unsigned int entTime;
	unsigned int entxTime;
	bool osPath;
	bool entityStringsApplied;
	bool entReplaceActive;
	bool entxActive;
};
