#pragma once

#include <cstdint>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

class kaDemoFile;
class kaFile;
class kaParser;
class kaWindow;
class kaWinVar;

/*
==============================================================
	kaRegister: ties the components of one window variable to slots of the
	window's register array, so expressions can drive the variable.
==============================================================
*/
class kaRegister {
public:
	enum REGTYPE { VEC4 = 0, FLOAT, BOOL, INT, STRING, VEC2, VEC3, RECTANGLE, NUMTYPES };
	static const int REGCOUNT[NUMTYPES];

	kaRegister() = default;
	kaRegister(const char *p, int t);

	bool enabled = false;
	short type = 0;
	kaStr name;
	int regCount = 0;
	unsigned short regs[4] = {0, 0, 0, 0};
	kaWinVar *var = nullptr;

	// Copies the variable's value into its slots of registers (4096 floats).
	void SetToRegs(float *registers);
	// Copies the slots back into the variable.
	void GetFromRegs(float *registers);
	void WriteToSaveGame(kaFile *savefile);
	// Reads the record and checks it against the parsed schema before taking anything over.
	void ReadFromSaveGame(kaFile *savefile);
};

// A window's registers by name; owns them.
class kaRegisterList {
public:
	kaRegisterList();
	~kaRegisterList();
	kaRegisterList(const kaRegisterList &) = delete;
	kaRegisterList &operator=(const kaRegisterList &) = delete;

	// A register of constants; nothing when the name exists.
	void AddReg(const char *name, int type, const kaVec4 &values, kaWindow *win, kaWinVar *var);
	// A register whose components the parser reads as expressions of win.
	void AddReg(const char *name, int type, kaParser *src, kaWindow *win, kaWinVar *var);
	kaRegister *FindReg(const char *name);
	const kaRegister *FindReg(const char *name) const;
	void SetToRegs(float *registers);
	void GetFromRegs(float *registers);
	void Reset();
	void WriteToSaveGame(kaFile *savefile);
	void ReadFromSaveGame(kaFile *savefile);
	// The demo form: the registers without their variables, names as hash strings. A read
	// replaces the whole list, or leaves it as it was when the data is damaged.
	void WriteToDemoFile(kaDemoFile *f);
	void ReadFromDemoFile(kaDemoFile *f);
	int Num() const { return regs.Num(); }
	kaRegister *operator[](int index) const { return regs[index]; }

	// The bucket of a name, case-insensitive.
	static int NameHash(const char *name);

private:
	void ParseComponents(kaRegister *reg, int type, kaParser *src, kaWindow *win);

	kaList<kaRegister *> regs;
	kaHashIndex regHash;
};
